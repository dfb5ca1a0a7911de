#include <gtest/gtest.h>

#include <string>

#include "report/amqp_url.h"
#include "report/cfx/envelope.h"
#include "report/cfx/messages.h"
#include "report/mes_messages.h"

namespace stampwright {
namespace {

using cfx::Json;

// Ids in the order they are asked for, so that envelopes can be written out by hand.
MesEndpoint Endpoint() {
  auto counter = std::make_shared<int>(0);
  MesEndpoint endpoint{"Stampwright.Station.L1-S3", [](const JournalRecord&) { return 2; }};
  endpoint.new_id = [counter] {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++*counter);
    return std::string(id);
  };
  return endpoint;
}

// The hand-written text, as one line: the order of its properties is kept.
std::string Line(const char* text) { return Json::parse(text).dump(); }

JournalRecord BurnRecord() {
  JournalRecord record;
  record.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  record.station = "L1-S3";
  record.kind = RecordKind::kBurn;
  record.mac = "02A0C5100001";
  record.chip = "PX300";
  record.module_class = "PX300 Class B";
  record.firmware_version = "3.3.6-0011";
  record.image_checksum = "0badc0de";
  record.started = 1796802012345;  // 2026-12-09T07:40:12.345Z
  return record;
}

TEST(CfxEnvelopeTest, TimeStampsAndTimeSpansAreWrittenAsTheSdkWritesThem) {
  EXPECT_EQ(cfx::FormatTimeStamp(1796802012345), "2026-12-09T07:40:12.3450000+00:00");
  EXPECT_EQ(cfx::FormatTimeStamp(1796802012000), "2026-12-09T07:40:12.0000000+00:00");
  EXPECT_EQ(cfx::FormatTimeStamp(-1), "1969-12-31T23:59:59.9990000+00:00");
  EXPECT_EQ(cfx::FormatTimeSpan(60), "00:01:00");
  EXPECT_EQ(cfx::FormatTimeSpan(3725), "01:02:05");
  EXPECT_EQ(cfx::FormatTimeSpan(90061), "1.01:01:01");
  EXPECT_EQ(cfx::Topic("CFX.Production.Assembly.UnitsPersonalized"), "CFX.Production.Assembly");
}

TEST(CfxEnvelopeTest, EndpointMessagesMatchHandWrittenEnvelopes) {
  cfx::Envelope envelope{cfx::kEndpointConnected, "f3b2c8ec-50b7-4c63-9cb3-2ed57c01880f", 1796802012345,
                         "Stampwright.Station.L1-S3", cfx::EndpointConnectedBody("Stampwright.Station.L1-S3")};
  EXPECT_EQ(cfx::EnvelopeText(envelope), Line(R"({
    "MessageName": "CFX.EndpointConnected", "Version": "2.1",
    "TimeStamp": "2026-12-09T07:40:12.3450000+00:00",
    "UniqueID": "f3b2c8ec-50b7-4c63-9cb3-2ed57c01880f", "Source": "Stampwright.Station.L1-S3",
    "Target": null, "RequestID": null,
    "MessageBody": {"CFXHandle": "Stampwright.Station.L1-S3", "RequestNetworkUri": null,
                    "RequestTargetAddress": null}})"));
  EXPECT_EQ(cfx::HeartbeatBody("H", 60).dump(),
            Line(R"({"CFXHandle": "H", "HeartbeatFrequency": "00:01:00", "ActiveFaults": null,
                     "ActiveRecipes": null})"));
  EXPECT_EQ(cfx::EndpointShuttingDownBody("H").dump(), Line(R"({"CFXHandle": "H"})"));
}

TEST(CfxEnvelopeTest, FaultsMatchHandWrittenBodies) {
  cfx::Fault fault{"731ce619-7e80-4bf0-bb82-2985a9fa7368", "ServicesFailure", "Error", "JournalUnavailable",
                   "Journal unavailable: connection refused", std::nullopt, 1796802012345};
  EXPECT_EQ(cfx::FaultOccurredBody(fault).dump(), Line(R"({"Fault": {
    "TransactionID": null, "Cause": "ServicesFailure", "Severity": "Error",
    "FaultCode": "JournalUnavailable", "FaultOccurrenceId": "731ce619-7e80-4bf0-bb82-2985a9fa7368",
    "Lane": null, "Stage": null, "SideLocation": "Unknown", "AccessType": "Unknown",
    "Description": "Journal unavailable: connection refused", "DescriptionTranslations": {},
    "OccurredAt": "2026-12-09T07:40:12.3450000+00:00", "DueDateTime": null}})"));
  fault.lane = 3;
  EXPECT_EQ(cfx::FaultOccurredBody(fault)["Fault"]["Lane"], 3);
  EXPECT_EQ(cfx::FaultClearedBody("731ce619-7e80-4bf0-bb82-2985a9fa7368").dump(),
            Line(R"({"FaultOccurrenceId": "731ce619-7e80-4bf0-bb82-2985a9fa7368", "Operator": null})"));
}

// One burn, its journal changes one by one: the four messages of its work transaction.
TEST(MesMessagesTest, ABurnsChangesMatchHandWrittenEnvelopes) {
  const MesEndpoint endpoint = Endpoint();
  JournalRecord record = BurnRecord();
  const auto started = MessagesForChange(JournalChange::kAppended, record, endpoint);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(cfx::EnvelopeText(started[0]), Line(R"({
    "MessageName": "CFX.Production.WorkStarted", "Version": "2.1",
    "TimeStamp": "2026-12-09T07:40:12.3450000+00:00",
    "UniqueID": "00000000-0000-4000-8000-000000000001", "Source": "Stampwright.Station.L1-S3",
    "Target": null, "RequestID": null,
    "MessageBody": {
      "PrimaryIdentifier": "02A0C5100001", "HermesIdentifier": null,
      "TransactionID": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "Lane": 2, "UnitCount": 1,
      "Units": [{"UnitIdentifier": "02A0C5100001", "PositionNumber": 2, "PositionName": null,
                 "X": 0.0, "Y": 0.0, "Z": null, "Rotation": 0.0, "FlipX": false, "FlipY": false,
                 "Status": "Pass"}],
      "RecipeName": null, "Revision": null, "RelevantSurface": "Unspecified",
      "WorkOrderIdentifier": null}})"));

  record.committed = record.started + 412;
  const auto personalized = MessagesForChange(JournalChange::kCommitNoted, record, endpoint);
  ASSERT_EQ(personalized.size(), 1u);
  EXPECT_EQ(cfx::EnvelopeText(personalized[0]), Line(R"({
    "MessageName": "CFX.Production.Assembly.UnitsPersonalized", "Version": "2.1",
    "TimeStamp": "2026-12-09T07:40:12.7570000+00:00",
    "UniqueID": "00000000-0000-4000-8000-000000000002", "Source": "Stampwright.Station.L1-S3",
    "Target": null, "RequestID": null,
    "MessageBody": {
      "TransactionId": "7c9e6679-7425-40de-944b-e07fc1f90ae7",
      "PersonalizedUnits": [{"UnitIdentifier": "02A0C5100001", "UnitPositionNumber": 2,
        "Characteristics": [{"Name": "MAC Address", "Value": "02-A0-C5-10-00-01"},
                            {"Name": "Chip", "Value": "PX300"},
                            {"Name": "Module Class", "Value": "PX300 Class B"},
                            {"Name": "Firmware Version", "Value": "3.3.6-0011"},
                            {"Name": "Image Checksum", "Value": "0badc0de"}]}]}})"));

  record.outcome = Outcome::kSuccess;
  record.finished = record.started + 3000;
  record.return_ms = 2588;
  record.verified = true;
  const auto ended = MessagesForChange(JournalChange::kFinished, record, endpoint);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(cfx::EnvelopeText(ended[0]), Line(R"({
    "MessageName": "CFX.Production.TestAndInspection.UnitsTested", "Version": "2.1",
    "TimeStamp": "2026-12-09T07:40:15.3450000+00:00",
    "UniqueID": "00000000-0000-4000-8000-000000000006", "Source": "Stampwright.Station.L1-S3",
    "Target": null, "RequestID": null,
    "MessageBody": {
      "TransactionId": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "TestMethod": "Automated",
      "Tester": {"OperatorIdentifier": "L1-S3", "ActorType": "Robot", "LastName": null,
                 "FirstName": null, "LoginName": null},
      "SamplingInformation": {"SamplingMethod": "NoSampling", "LotSize": null, "SampleSize": null},
      "TestedUnits": [{"UnitIdentifier": "02A0C5100001", "UnitPositionNumber": 2,
        "OverallResult": "Passed",
        "Tests": [
          {"UniqueIdentifier": "00000000-0000-4000-8000-000000000003",
           "TestName": "Return under new MAC", "TestStartTime": null, "TestEndTime": null,
           "TestConditions": [], "TestProcedure": null, "Comments": null, "Result": "Passed",
           "Error": null, "SymptomsFound": [], "DefectsFound": [],
           "Measurements": [{"$type": "CFX.Structures.NumericMeasurement, CFX",
             "MeasuredValue": {"Value": 2588.0, "ValueUnits": "ms", "ExpectedValue": null,
               "ExpectedValueUnits": null, "MinimumAcceptableValue": null,
               "MinimumAcceptableValueUnits": null, "MaximumAcceptableValue": null,
               "MaximumAcceptableValueUnits": null},
             "UniqueIdentifier": "00000000-0000-4000-8000-000000000004",
             "MeasurementName": "Return time", "TimeRecorded": null, "Sequence": 0,
             "Result": "Passed", "CRDs": null}]},
          {"UniqueIdentifier": "00000000-0000-4000-8000-000000000005",
           "TestName": "Module read-back", "TestStartTime": null, "TestEndTime": null,
           "TestConditions": [], "TestProcedure": null, "Comments": null, "Result": "Passed",
           "Error": null, "SymptomsFound": [], "DefectsFound": [], "Measurements": []}]}]}})"));
  EXPECT_EQ(cfx::EnvelopeText(ended[1]), Line(R"({
    "MessageName": "CFX.Production.WorkCompleted", "Version": "2.1",
    "TimeStamp": "2026-12-09T07:40:15.3450000+00:00",
    "UniqueID": "00000000-0000-4000-8000-000000000007", "Source": "Stampwright.Station.L1-S3",
    "Target": null, "RequestID": null,
    "MessageBody": {
      "TransactionID": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "Result": "Completed",
      "PrimaryIdentifier": "02A0C5100001", "HermesIdentifier": null, "UnitCount": 1,
      "Units": [{"UnitIdentifier": "02A0C5100001", "PositionNumber": 2, "PositionName": null,
                 "X": 0.0, "Y": 0.0, "Z": null, "Rotation": 0.0, "FlipX": false, "FlipY": false,
                 "Status": "Pass"}],
      "PerformanceImpacts": null}})"));
}

// How each kind of end reads: the work's result, the two tests, and what is not sent at all.
TEST(MesMessagesTest, OutcomesRefusalsAndFirmwareMapAsDocumented) {
  const MesEndpoint endpoint = Endpoint();
  auto ended = [&](Outcome outcome, std::optional<int64_t> return_ms, std::optional<bool> verified) {
    JournalRecord record = BurnRecord();
    record.outcome = outcome;
    record.finished = record.started + 100;
    record.return_ms = return_ms;
    record.verified = verified;
    return MessagesForChange(JournalChange::kFinished, record, endpoint);
  };
  auto tests = [](const std::vector<cfx::Envelope>& m) {
    const Json& unit = m[0].body["TestedUnits"][0];
    return unit["OverallResult"].get<std::string>() + " " + unit["Tests"][0]["Result"].get<std::string>() +
           " " + unit["Tests"][1]["Result"].get<std::string>();
  };
  auto result = [](const std::vector<cfx::Envelope>& m) { return m.back().body["Result"].get<std::string>(); };

  const auto wrong = ended(Outcome::kWrongReturn, std::nullopt, std::nullopt);
  EXPECT_EQ(tests(wrong), "Failed Failed Skipped");
  EXPECT_EQ(result(wrong), "Failed");
  EXPECT_EQ(wrong.back().body["Units"][0]["Status"], "Fail");
  EXPECT_EQ(tests(ended(Outcome::kReturnedOnOtherBay, std::nullopt, std::nullopt)),
            "Failed Failed Skipped");
  const auto unverified = ended(Outcome::kVerifyFailed, 2400, false);
  EXPECT_EQ(tests(unverified), "Failed Passed Failed");
  const auto written = ended(Outcome::kWriteFailed, std::nullopt, std::nullopt);
  EXPECT_EQ(tests(written), "Failed Skipped Skipped");
  EXPECT_TRUE(written[0].body["TestedUnits"][0]["Tests"][0]["Measurements"].empty());
  const auto interrupted = ended(Outcome::kInterrupted, std::nullopt, std::nullopt);
  EXPECT_EQ(result(interrupted), "Aborted");

  JournalRecord refused = BurnRecord();
  refused.outcome = Outcome::kDuplicateRefused;
  EXPECT_TRUE(MessagesForChange(JournalChange::kAppended, refused, endpoint).empty());
  JournalRecord scrap = BurnRecord();
  scrap.kind = RecordKind::kScrap;
  EXPECT_TRUE(MessagesForChange(JournalChange::kAppended, scrap, endpoint).empty());

  // Written late, whole: the full transaction at once, in order.
  JournalRecord late = BurnRecord();
  late.committed = late.started + 400;
  late.outcome = Outcome::kSuccess;
  late.finished = late.started + 3000;
  late.return_ms = 2600;
  std::string names;
  for (const auto& m : MessagesForChange(JournalChange::kAppended, late, endpoint)) names += m.message_name + " ";
  EXPECT_EQ(names,
            "CFX.Production.WorkStarted CFX.Production.Assembly.UnitsPersonalized "
            "CFX.Production.TestAndInspection.UnitsTested CFX.Production.WorkCompleted ");

  JournalRecord firmware = BurnRecord();
  firmware.kind = RecordKind::kFirmware;
  firmware.firmware_name = "px300-3.4.0.nvm";
  firmware.firmware_sha256 = std::string(64, 'a');
  firmware.outcome = Outcome::kFirmwareOk;
  firmware.finished = firmware.started + 9000;
  const auto upgraded = MessagesForChange(JournalChange::kFinished, firmware, endpoint);
  ASSERT_EQ(upgraded.size(), 2u);
  EXPECT_EQ(upgraded[0].message_name, cfx::kUnitsPersonalized);
  EXPECT_EQ(upgraded[0].body["PersonalizedUnits"][0]["Characteristics"].dump(),
            Line(R"([{"Name": "MAC Address", "Value": "02-A0-C5-10-00-01"},
                     {"Name": "Firmware File", "Value": "px300-3.4.0.nvm"},
                     {"Name": "Firmware SHA-256", "Value": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}])"));
  EXPECT_EQ(result(upgraded), "Completed");
  firmware.outcome = Outcome::kWriteFailed;
  EXPECT_EQ(MessagesForChange(JournalChange::kFinished, firmware, endpoint).size(), 1u);
}

TEST(AmqpUrlTest, ParsesTheAddressVerbatimAndNeverShowsThePassword) {
  std::string error;
  auto url = ParseAmqpUrl("amqp://station:p%40ss%2Fw@mes.local:5673/exchange/cfx", &error);
  ASSERT_TRUE(url) << error;
  EXPECT_EQ(url->user, "station");
  EXPECT_EQ(url->password, "p@ss/w");
  EXPECT_EQ(url->HostPort(), "mes.local:5673");
  EXPECT_EQ(url->address, "/exchange/cfx");
  url = ParseAmqpUrl("amqps://[::1]/queues/cfx", &error);
  ASSERT_TRUE(url) << error;
  EXPECT_TRUE(url->tls);
  EXPECT_EQ(url->HostPort(), "[::1]:5671");
  EXPECT_TRUE(url->user.empty());

  for (const char* bad : {"http://h/x", "amqp://h", "amqp://h/", "amqp://u:secret@h:99999/x",
                          "amqp://u:secret%4@h/x", "amqp:///x"}) {
    EXPECT_FALSE(ParseAmqpUrl(bad, &error)) << bad;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
  EXPECT_EQ(UrlWithoutPassword("amqp://station:secret@mes:5672/exchange/cfx"), "amqp://station@mes:5672/exchange/cfx");
  EXPECT_EQ(UrlWithoutPassword("amqp://station:se/cr@et@mes/x"), "amqp://station@mes/x");
  EXPECT_EQ(UrlWithoutPassword("amqp://mes/exchange/cfx"), "amqp://mes/exchange/cfx");
}

}  // namespace
}  // namespace stampwright
