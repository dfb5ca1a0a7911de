#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/key_derivation.h"
#include "journal/sqlite_journal.h"
#include "report/cfx/envelope.h"
#include "report/mes_listener.h"
#include "report/mes_outbox.h"
#include "report/mes_publisher.h"
#include "support/temp_dir.h"

namespace stampwright {
namespace {

using namespace std::chrono_literals;

// What a listener received, and what a publisher said of its connection, kept for the test's
// thread to wait on.
class Inbox {
 public:
  void Add(const ReceivedCfxMessage& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  void State(bool connected, const std::string& text) {
    std::lock_guard lock(mutex_);
    states_.push_back({connected, text});
    changed_.notify_all();
  }
  // Waits up to timeout for at least count messages; all received by then.
  std::vector<ReceivedCfxMessage> WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    return messages_;
  }
  // Waits up to timeout for a state whose connectedness is connected; whether one came.
  bool WaitState(bool connected, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& state : states_) {
        if (state.connected == connected) return true;
      }
      return false;
    });
  }
  std::vector<MesConnectionState> States() {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedCfxMessage> messages_;
  std::vector<MesConnectionState> states_;
};

std::string Node() {
  const char* node = std::getenv("STAMPWRIGHT_RABBITMQ_NODE");
  return node == nullptr ? std::string() : node;
}

// Runs rabbitmq_node.sh ACTION on the test's node; its exit status.
int NodeScript(const std::string& arguments) {
  const std::string command = std::string("bash ") + STAMPWRIGHT_SOURCE_DIR +
                              "/scripts/lib/rabbitmq_node.sh " + arguments + " >/dev/null";
  return std::system(command.c_str());
}

class MesBrokerTest : public InTempDir {
 protected:
  void SetUp() override {
    if (Node().empty()) GTEST_SKIP() << "no RabbitMQ node: run through scripts/lib/with_rabbitmq.sh";
    InTempDir::SetUp();
    JournalStatus status;
    journal_ = SqliteJournal::Open("journal.db", &status);
    ASSERT_TRUE(journal_) << status.error;
    MesEndpoint endpoint{"Stampwright.Station.T1", [](const JournalRecord&) { return 2; }};
    ASSERT_FALSE(AttachMesOutbox(*journal_, endpoint));
  }
  void TearDown() override {
    if (journal_) InTempDir::TearDown();
  }

  // amqp://user:password@127.0.0.1:PORT + address.
  static std::string Url(const std::string& address, const std::string& login = "guest:guest") {
    const std::string base = std::getenv("STAMPWRIGHT_AMQP_URL");  // amqp://guest:guest@...
    return "amqp://" + login + base.substr(base.find('@')) + address;
  }

  // One burn attempt through the journal: recorded, committed, back under its MAC and verified.
  void Burn(const std::string& mac, int64_t at) {
    JournalRecord record;
    record.station = "T1";
    record.mac = mac;
    record.chip = "PX300";
    record.module_class = "PX300 Class B";
    record.firmware_version = "3.3.6-0011";
    record.image_checksum = "0badc0de";
    record.started = at;
    ASSERT_TRUE(journal_->Append(record).ok());
    ASSERT_TRUE(journal_->NoteCommit(record.id, at + 400).ok());
    ASSERT_TRUE(journal_->Finish(record.id, {Outcome::kSuccess, at + 3000, 400, 2600, true, 0}).ok());
    ids_.push_back(record.id);
  }

  std::unique_ptr<SqliteJournal> journal_;
  std::vector<std::string> ids_;
};

std::string Hex(const DerivedKey& key, const char* format) {
  std::string text;
  for (uint8_t byte : key) {
    char pair[3];
    std::snprintf(pair, sizeof pair, format, byte);
    text += pair;
  }
  return text;
}

// A burn and a failed one, through the journal to the listener: every message of both work
// transactions arrives in order, each as the CFX SDK puts it on AMQP, and no key in any byte.
TEST_F(MesBrokerTest, JournalChangesArriveInOrderAsCfxAmqpMessages) {
  Inbox inbox;
  MesListener listener(Url("/exchange/amq.topic/#"), [&](const auto& m) { inbox.Add(m); },
                       [&](bool connected, const std::string& text) { inbox.State(connected, text); });
  std::string error;
  ASSERT_TRUE(listener.Start(&error)) << error;
  ASSERT_TRUE(inbox.WaitState(true, 10s)) << "the listener did not subscribe";

  Burn("02A0C5100001", 1'765'000'000'000);
  JournalRecord failed;
  failed.station = "T1";
  failed.mac = "02A0C5100002";
  failed.started = 1'765'000'010'000;
  ASSERT_TRUE(journal_->Append(failed).ok());
  ASSERT_TRUE(journal_->Finish(failed.id, {Outcome::kNoReturn, 1'765'000'020'000, 500, {}, {}, {}}).ok());
  JournalRecord refused = failed;  // nothing was sent to a unit: nothing for the MES
  refused.id.clear();
  refused.outcome = Outcome::kDuplicateRefused;
  ASSERT_TRUE(journal_->Append(refused).ok());

  std::vector<MesConnectionState> states;
  MesPublisher publisher({Url("/exchange/amq.topic"), "journal.db"},
                         [&](const MesConnectionState& state) { states.push_back(state); });
  ASSERT_TRUE(publisher.Start(&error)) << error;
  const auto received = inbox.WaitFor(7, 15s);
  ASSERT_TRUE(publisher.WaitDrained(5s));
  std::this_thread::sleep_for(300ms);  // a duplicate would come now
  publisher.Stop();
  listener.Stop();

  const std::vector<std::string> names = {
      "CFX.Production.WorkStarted", "CFX.Production.Assembly.UnitsPersonalized",
      "CFX.Production.TestAndInspection.UnitsTested", "CFX.Production.WorkCompleted",
      "CFX.Production.WorkStarted", "CFX.Production.TestAndInspection.UnitsTested",
      "CFX.Production.WorkCompleted"};
  ASSERT_EQ(received.size(), names.size());
  const std::string nmk = Hex(NetworkMembershipKey("DefaultNPW"), "%02x");
  for (size_t i = 0; i < received.size(); ++i) {
    const ReceivedCfxMessage& m = received[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(m.error.empty()) << m.error;
    const cfx::Json envelope = cfx::Json::parse(m.envelope);
    EXPECT_EQ(envelope["MessageName"], names[i]);
    EXPECT_EQ(m.message_id, envelope["UniqueID"]);
    EXPECT_EQ(m.subject, "Stampwright.Station.T1." + names[i]);
    EXPECT_EQ(m.content_type, "application/json; charset=\"utf-8\"");
    EXPECT_EQ(m.content_encoding, "");
    EXPECT_TRUE(m.durable);
    EXPECT_EQ(m.cfx_message, names[i]);
    EXPECT_EQ(m.cfx_topic, names[i].substr(0, names[i].rfind('.')));
    EXPECT_EQ(m.cfx_handle, "Stampwright.Station.T1");
    const cfx::Json& body = envelope["MessageBody"];
    const std::string transaction = body.contains("TransactionID") ? body["TransactionID"] : body["TransactionId"];
    EXPECT_EQ(transaction, i < 4 ? ids_[0] : failed.id);
    for (const std::string& secret : {nmk, Hex(NetworkMembershipKey("DefaultNPW"), "%02X"),
                                      std::string("DefaultNPW")}) {
      EXPECT_EQ(m.envelope.find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(cfx::Json::parse(received[3].envelope)["MessageBody"]["Result"], "Completed");
  EXPECT_EQ(cfx::Json::parse(received[6].envelope)["MessageBody"]["Result"], "Failed");
  ASSERT_FALSE(states.empty());
  EXPECT_TRUE(states.front().connected);
  EXPECT_EQ(states.front().text.find("guest:guest"), std::string::npos);

  MesOutboxStatus status;
  ASSERT_FALSE(ReadMesOutboxStatus("journal.db", &status));
  EXPECT_EQ(status.backlog, 0);
  EXPECT_EQ(status.last_sent_name, "CFX.Production.WorkCompleted");
}

// The broker goes away with the publisher connected; 20 burns are made meanwhile. Back, it gets
// every message once, in order.
TEST_F(MesBrokerTest, BrokerAwayWhileBurningGetsEveryMessageOnceInOrder) {
  std::string error;
  Inbox states;
  MesPublisherOptions options{Url("/queue/cfx-restart"), "journal.db"};
  options.retry = 1000ms;
  MesPublisher publisher(options, [&](const MesConnectionState& s) { states.State(s.connected, s.text); });
  ASSERT_TRUE(publisher.Start(&error)) << error;
  ASSERT_TRUE(states.WaitState(true, 10s));

  ASSERT_EQ(NodeScript("stop " + Node()), 0);
  ASSERT_TRUE(states.WaitState(false, 10s)) << "the publisher did not notice the broker leave";
  for (int i = 0; i < 20; ++i) Burn("02A0C51000" + std::to_string(10 + i), 1'765'000'000'000 + i * 10'000);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(publisher.accepted(), 0);
  ASSERT_EQ(NodeScript("start " + Node()), 0);
  ASSERT_TRUE(publisher.WaitDrained(30s)) << "backlog " << publisher.backlog();
  publisher.Stop();

  Inbox inbox;
  MesListener listener(Url("/queue/cfx-restart"), [&](const auto& m) { inbox.Add(m); });
  ASSERT_TRUE(listener.Start(&error)) << error;
  inbox.WaitFor(80, 15s);
  std::this_thread::sleep_for(500ms);  // a duplicate would come now
  const auto received = inbox.WaitFor(81, 0ms);
  listener.Stop();

  ASSERT_EQ(received.size(), 80u);
  std::set<std::string> unique_ids;
  for (size_t i = 0; i < received.size(); ++i) {
    const cfx::Json envelope = cfx::Json::parse(received[i].envelope);
    unique_ids.insert(envelope["UniqueID"].get<std::string>());
    const cfx::Json& body = envelope["MessageBody"];
    const std::string transaction = body.contains("TransactionID") ? body["TransactionID"] : body["TransactionId"];
    EXPECT_EQ(transaction, ids_[i / 4]) << "message " << i;
  }
  EXPECT_EQ(unique_ids.size(), 80u);
}

// A login the broker refuses: said once, tried again until the broker knows it, then delivered
// (gzip-encoded, as asked). The password is in no state text and in no recorded error.
TEST_F(MesBrokerTest, RefusedLoginIsSaidOnceAndRetriedUntilItWorks) {
  const std::string password = "s3cret-" + std::to_string(getpid());
  Burn("02A0C5100001", 1'765'000'000'000);
  Inbox states;
  MesPublisherOptions options{Url("/queue/cfx-login", "station:" + password), "journal.db"};
  options.retry = 500ms;
  options.gzip = true;
  MesPublisher publisher(options, [&](const MesConnectionState& s) { states.State(s.connected, s.text); });
  std::string error;
  ASSERT_TRUE(publisher.Start(&error)) << error;
  ASSERT_TRUE(states.WaitState(false, 10s));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (publisher.attempts() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_GE(publisher.attempts(), 3);
  EXPECT_EQ(states.States().size(), 1u) << "a refusal repeated is said once";
  EXPECT_EQ(publisher.accepted(), 0);

  ASSERT_EQ(NodeScript("ctl " + Node() + " add_user station " + password), 0);
  ASSERT_EQ(NodeScript("ctl " + Node() + " set_permissions -p / station '.*' '.*' '.*'"), 0);
  ASSERT_TRUE(states.WaitState(true, 15s));
  ASSERT_TRUE(publisher.WaitDrained(10s));
  publisher.Stop();

  Inbox inbox;
  MesListener listener(Url("/queue/cfx-login"), [&](const auto& m) { inbox.Add(m); });
  ASSERT_TRUE(listener.Start(&error)) << error;
  const auto received = inbox.WaitFor(4, 10s);
  listener.Stop();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].content_encoding, "gzip");
  EXPECT_EQ(cfx::Json::parse(received[0].envelope)["MessageName"], "CFX.Production.WorkStarted");

  const auto said = states.States();
  ASSERT_GE(said.size(), 2u);
  EXPECT_NE(said[0].text.find("unauthorized"), std::string::npos) << said[0].text;
  MesOutboxStatus status;
  ASSERT_FALSE(ReadMesOutboxStatus("journal.db", &status));
  EXPECT_FALSE(status.last_error.empty());
  for (const auto& state : said) EXPECT_EQ(state.text.find(password), std::string::npos) << state.text;
  EXPECT_EQ(status.last_error.find(password), std::string::npos);
}

// An address the broker does not know: never taken for connected, said once, tried again.
TEST_F(MesBrokerTest, RefusedAddressIsSaidOnceAndRetried) {
  Burn("02A0C5100001", 1'765'000'000'000);
  Inbox states;
  MesPublisherOptions options{Url("/nowhere/cfx"), "journal.db"};
  options.retry = 300ms;
  MesPublisher publisher(options, [&](const MesConnectionState& s) { states.State(s.connected, s.text); });
  std::string error;
  ASSERT_TRUE(publisher.Start(&error)) << error;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (publisher.attempts() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  publisher.Stop();
  EXPECT_GE(publisher.attempts(), 3);
  EXPECT_EQ(publisher.accepted(), 0);
  const auto said = states.States();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_FALSE(said[0].connected);
  EXPECT_NE(said[0].text.find("/nowhere/cfx"), std::string::npos) << said[0].text;
  MesOutboxStatus status;
  ASSERT_FALSE(ReadMesOutboxStatus("journal.db", &status));
  EXPECT_EQ(status.backlog, 4);
}

}  // namespace
}  // namespace stampwright
