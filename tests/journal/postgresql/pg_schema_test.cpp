#include <gtest/gtest.h>

#include <string>

#include "journal/postgresql/pg_test_database.h"

namespace stampwright {
namespace {

constexpr const char* kInsertBurn =
    "INSERT INTO stampwright.records (id, station, kind, mac, started) "
    "VALUES ($1, $2, $3, $4, now())";
constexpr const char* kClaim =
    "INSERT INTO stampwright.claims (record_id, mac, station) VALUES ($1, $2, $3)";
constexpr const char* kLease =
    "INSERT INTO stampwright.leases (station, macs, granted, until) "
    "VALUES ($1, int8range($2, $3), coalesce($4::timestamptz, now()), $5)";

const std::string kUuidA = "00000000-0000-4000-8000-00000000000a";
const std::string kUuidB = "00000000-0000-4000-8000-00000000000b";
const std::string kUuidC = "00000000-0000-4000-8000-00000000000c";

using PgSchemaTest = PgDatabaseTest;

TEST_F(PgSchemaTest, InitIsRepeatableAndRefusesANewerSchema) {
  std::string error;
  EXPECT_EQ(ReadPgSchemaVersion(owner_, &error), kPgSchemaVersion);
  ASSERT_TRUE(InitPgSchema(owner_, &error)) << error;
  EXPECT_EQ(ReadPgSchemaVersion(owner_, &error), kPgSchemaVersion);

  // A version 1 journal (outcomes without the read-back, records without the bay) with an
  // outcome in it moves forward, the old outcome keeping no read-back and its record no bay.
  ASSERT_TRUE(owner_.Exec(
      "ALTER TABLE stampwright.outcomes DROP COLUMN verified, DROP COLUMN other_bytes_changed;"
      " ALTER TABLE stampwright.records DROP COLUMN bay, DROP COLUMN printer,"
      " DROP COLUMN label_verified, DROP CONSTRAINT records_kind_check,"
      " ADD CONSTRAINT records_kind_check CHECK (kind IN ('burn', 'firmware', 'scrap', 'release'));"
      " DROP TABLE stampwright.flagged; UPDATE stampwright.schema_version SET version = 1").Ok());
  ASSERT_TRUE(Run(owner_, kInsertBurn, {kUuidA, "line-1", "burn", "02A0C5100001"}).Ok());
  ASSERT_TRUE(Run(owner_, "INSERT INTO stampwright.outcomes (record_id, outcome, finished)"
                          " VALUES ($1, 'success', now())", {kUuidA}).Ok());
  ASSERT_TRUE(InitPgSchema(owner_, &error)) << error;
  EXPECT_EQ(ReadPgSchemaVersion(owner_, &error), kPgSchemaVersion);
  PgResult old = owner_.Exec("SELECT verified IS NULL AND other_bytes_changed IS NULL AND bay IS NULL"
                             " FROM stampwright.outcomes JOIN stampwright.records ON id = record_id");
  ASSERT_TRUE(old.Ok()) << old.Error();
  EXPECT_EQ(old.Text(0, 0), "t");

  // A version 3 journal gains the bay alone; a bay is a positive number.
  ASSERT_TRUE(owner_.Exec("ALTER TABLE stampwright.records DROP COLUMN bay, DROP COLUMN printer,"
                          " DROP COLUMN label_verified, DROP CONSTRAINT records_kind_check,"
                          " ADD CONSTRAINT records_kind_check"
                          " CHECK (kind IN ('burn', 'firmware', 'scrap', 'release'));"
                          " UPDATE stampwright.schema_version SET version = 3").Ok());
  ASSERT_TRUE(InitPgSchema(owner_, &error)) << error;
  EXPECT_EQ(ReadPgSchemaVersion(owner_, &error), kPgSchemaVersion);
  constexpr const char* kInsertOnBay =
      "INSERT INTO stampwright.records (id, station, kind, mac, started, bay) "
      "VALUES ($1, 'line-1', 'burn', '02A0C5100002', now(), $2)";
  EXPECT_TRUE(Run(owner_, kInsertOnBay, {kUuidB, "2"}).Ok());
  EXPECT_EQ(Run(owner_, kInsertOnBay, {kUuidC, "0"}).SqlState(), "23514");  // check_violation
  PgResult bays = owner_.Exec("SELECT string_agg(coalesce(bay::text, '-'), ',' ORDER BY seq) FROM stampwright.records");
  ASSERT_TRUE(bays.Ok()) << bays.Error();
  EXPECT_EQ(bays.Text(0, 0), "-,2");
  // The same step takes label records, with their printer.
  EXPECT_TRUE(Run(owner_, "INSERT INTO stampwright.records (id, station, kind, mac, started, printer)"
                          " VALUES ($1, 'line-1', 'label', '02A0C5100002', now(), 'dir:labels')",
                  {kUuidC}).Ok());

  ASSERT_TRUE(owner_.Exec("UPDATE stampwright.schema_version SET version = 99").Ok());
  EXPECT_FALSE(InitPgSchema(owner_, &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
  EXPECT_EQ(ReadPgSchemaVersion(owner_, &error), 99);
}

TEST_F(PgSchemaTest, RecordsAreAppendOnlyForEveryRole) {
  PgConnection station = Connect(MakeLogin("station_a", kPgStationRole));
  PgConnection supervisor = Connect(MakeLogin("supervisor_a", kPgSupervisorRole));
  ASSERT_TRUE(station.Ok()) << station.Error();
  ASSERT_TRUE(supervisor.Ok()) << supervisor.Error();

  PgResult added = Run(station, kInsertBurn, {kUuidA, "line-1", "burn", "02A0C5100001"});
  ASSERT_TRUE(added.Ok()) << added.Error();
  // The station role has no right to change or remove anything recorded.
  PgResult update = Run(station, "UPDATE stampwright.records SET mac = '02A0C5100002'");
  EXPECT_EQ(update.SqlState(), kSqlStateInsufficientPrivilege) << update.Error();
  PgResult remove = Run(station, "DELETE FROM stampwright.records");
  EXPECT_EQ(remove.SqlState(), kSqlStateInsufficientPrivilege) << remove.Error();
  // Nor may it record a scrap or release, or lease.
  PgResult scrap = Run(station, kInsertBurn, {kUuidB, "line-1", "scrap", "02A0C5100001"});
  EXPECT_EQ(scrap.SqlState(), kSqlStateInsufficientPrivilege) << scrap.Error();
  PgResult lease = Run(station, kLease, {"line-1", "1", "5", std::nullopt, std::nullopt});
  EXPECT_EQ(lease.SqlState(), kSqlStateInsufficientPrivilege) << lease.Error();

  // The supervisor may scrap; even the schema's owner cannot change a record: the trigger refuses.
  EXPECT_TRUE(Run(supervisor, kInsertBurn, {kUuidB, "line-1", "scrap", "02A0C5100001"}).Ok());
  for (const char* change : {"UPDATE stampwright.records SET station = 'x'",
                             "DELETE FROM stampwright.records", "TRUNCATE stampwright.records CASCADE",
                             "TRUNCATE stampwright.outcomes", "TRUNCATE stampwright.commits"}) {
    PgResult refused = owner_.Exec(change);
    EXPECT_EQ(refused.SqlState(), kSqlStateRaiseException) << change << ": " << refused.Error();
  }
  PgResult count = owner_.Exec("SELECT count(*), min(mac) FROM stampwright.records");
  EXPECT_EQ(count.Integer(0, 0), 2);
  EXPECT_EQ(count.Text(0, 1), "02A0C5100001");
  // An outcome is added once, with its read-back, which nobody changes after.
  constexpr const char* kOutcome =
      "INSERT INTO stampwright.outcomes (record_id, outcome, finished, verified, other_bytes_changed)"
      " VALUES ($1, $2, now(), $3, $4)";
  EXPECT_TRUE(Run(station, kOutcome, {kUuidA, "success", "true", "3"}).Ok());
  EXPECT_EQ(Run(station, kOutcome, {kUuidA, "interrupted", std::nullopt, std::nullopt}).SqlState(),
            kSqlStateUniqueViolation);
  PgResult reverify = Run(station, "UPDATE stampwright.outcomes SET verified = false");
  EXPECT_EQ(reverify.SqlState(), kSqlStateInsufficientPrivilege) << reverify.Error();
  PgResult recount = owner_.Exec("UPDATE stampwright.outcomes SET other_bytes_changed = 0");
  EXPECT_EQ(recount.SqlState(), kSqlStateRaiseException) << recount.Error();
}

TEST_F(PgSchemaTest, OneOpenClaimPerMacAcrossTheLine) {
  PgConnection one = Connect(MakeLogin("station_b", kPgStationRole));
  PgConnection two = Connect(MakeLogin("station_c", kPgStationRole));
  const std::string mac = std::to_string(0x02A0C5100001LL);

  ASSERT_TRUE(Run(one, kClaim, {kUuidA, mac, "line-1"}).Ok());
  PgResult second = Run(two, kClaim, {kUuidB, mac, "line-2"});
  EXPECT_EQ(second.SqlState(), kSqlStateUniqueViolation) << second.Error();

  constexpr const char* kEnd =
      "UPDATE stampwright.claims SET ended = now(), outcome = $2 WHERE record_id = $1";
  ASSERT_TRUE(Run(one, kEnd, {kUuidA, "write-failed"}).Ok());
  EXPECT_TRUE(Run(two, kClaim, {kUuidB, mac, "line-2"}).Ok());

  // An ended claim stays ended, keeps its MAC and station, and is never removed.
  PgResult reopen = Run(one, "UPDATE stampwright.claims SET ended = NULL WHERE record_id = $1",
                        {kUuidA});
  EXPECT_EQ(reopen.SqlState(), kSqlStateRaiseException) << reopen.Error();
  PgResult move = Run(one, "UPDATE stampwright.claims SET station = 'x' WHERE record_id = $1",
                      {kUuidB});
  EXPECT_EQ(move.SqlState(), kSqlStateInsufficientPrivilege) << move.Error();
  PgResult remove = Run(one, "DELETE FROM stampwright.claims");
  EXPECT_EQ(remove.SqlState(), kSqlStateInsufficientPrivilege) << remove.Error();
  EXPECT_EQ(Run(one, kClaim, {kUuidC, "281474976710656", "line-1"}).Ok(), false);
}

TEST_F(PgSchemaTest, LeasesNeverOverlapWhileLive) {
  PgConnection supervisor = Connect(MakeLogin("supervisor_b", kPgSupervisorRole));
  ASSERT_TRUE(supervisor.Ok()) << supervisor.Error();

  ASSERT_TRUE(Run(supervisor, kLease, {"line-1", "100", "200", std::nullopt, std::nullopt}).Ok());
  PgResult overlap = Run(supervisor, kLease, {"line-2", "150", "250", std::nullopt, std::nullopt});
  EXPECT_EQ(overlap.SqlState(), kSqlStateExclusionViolation) << overlap.Error();
  EXPECT_TRUE(Run(supervisor, kLease, {"line-2", "200", "300", std::nullopt, std::nullopt}).Ok());

  // A lease that has ended or was revoked no longer holds its MACs.
  PgResult expired = Run(supervisor, kLease,
                         {"line-3", "1000", "1100", "2020-01-01 00:00Z", "2020-01-02 00:00Z"});
  ASSERT_TRUE(expired.Ok()) << expired.Error();
  EXPECT_TRUE(Run(supervisor, kLease, {"line-1", "1000", "1100", std::nullopt, std::nullopt}).Ok());
  ASSERT_TRUE(Run(supervisor,
                  "UPDATE stampwright.leases SET revoked = now() WHERE station = 'line-2'").Ok());
  EXPECT_TRUE(Run(supervisor, kLease, {"line-3", "250", "260", std::nullopt, std::nullopt}).Ok());

  // A revocation is final, and a lease is never moved or deleted.
  PgResult again = Run(supervisor,
                       "UPDATE stampwright.leases SET revoked = NULL WHERE station = 'line-2'");
  EXPECT_EQ(again.SqlState(), kSqlStateRaiseException) << again.Error();
  PgResult remove = Run(supervisor, "DELETE FROM stampwright.leases");
  EXPECT_EQ(remove.SqlState(), kSqlStateInsufficientPrivilege) << remove.Error();
  PgResult empty = Run(supervisor, kLease, {"line-4", "500", "500", std::nullopt, std::nullopt});
  EXPECT_FALSE(empty.Ok());
}

TEST(PgTargetTest, DescriptionsNeverShowThePassword) {
  EXPECT_EQ(DescribePgTarget("postgresql://line:s3cret@db.example:5433/journal"),
            "PostgreSQL host=db.example port=5433 dbname=journal user=line");
  EXPECT_EQ(DescribePgTarget("host=db user=line password=s3cret dbname=journal"),
            "PostgreSQL host=db dbname=journal user=line");
  EXPECT_EQ(DescribePgTarget("postgresql://line:s3cret@[::1"), "PostgreSQL (unparsable target)");

  EXPECT_TRUE(IsPgTarget("postgresql://db/journal"));
  EXPECT_TRUE(IsPgTarget("postgres://db/journal"));
  EXPECT_TRUE(IsPgTarget("host=db dbname=journal"));
  EXPECT_FALSE(IsPgTarget("journal.db"));
  EXPECT_FALSE(IsPgTarget("runs/a=b.db"));
  EXPECT_FALSE(IsPgTarget("none"));
}

TEST(PgConnectionTest, AnUnreachableServerIsAnErrorWithLibpqsMessage) {
  // Port 1 on the loopback: nothing listens there, so the refusal comes at once.
  PgConnection connection = PgConnection::Connect("host=127.0.0.1 port=1 dbname=x user=x");
  EXPECT_FALSE(connection.Ok());
  EXPECT_NE(connection.Error().find("127.0.0.1"), std::string::npos) << connection.Error();
  EXPECT_FALSE(connection.Exec("SELECT 1").Ok());
  // A malformed string is refused without libpq's words, which may quote the password.
  PgConnection malformed = PgConnection::Connect("postgresql://line:s3cr%zzet@db/journal");
  EXPECT_FALSE(malformed.Ok());
  EXPECT_EQ(malformed.Error().find("s3cr"), std::string::npos) << malformed.Error();
}

}  // namespace
}  // namespace stampwright
