// The store suite, run against every kind of store: an SQLite file and a PostgreSQL database
// (the server scripts/test-postgres runs). Then what only one kind has.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "site/pg_connection.h"
#include "site/postgres_report_store.h"
#include "site/postgres_test_server.h"
#include "site/report_store_open.h"
#include "site/sqlite_report_store.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

StoredReport report(std::string id, std::string json) {
  return {.id = std::move(id),
          .json = std::move(json),
          .createdAt = "2026-12-14T15:30:48Z",
          .deleteHash = std::string(64, 'a')};
}

// One kind of store: where it lives for a test, as the site's -db names it.
struct StoreKind {
  std::string name;
  std::function<std::string(const TempFolder&)> location;
};

// Names the kind in test names and messages.
void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

class ReportStoreSuite : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override { db_ = GetParam().location(dir_); }
  // The store opened anew, as a restarted site (or another instance) opens it.
  std::unique_ptr<ReportStore> open() {
    auto store = openReportStore(db_, 2);
    EXPECT_TRUE(store) << store.error().message;
    return store ? std::move(*store) : nullptr;
  }
  TempFolder dir_;
  std::string db_;
};

TEST_P(ReportStoreSuite, StoresVerbatimAndSurvivesReopening) {
  // Text that would break SQL pasted together from input is stored as it came.
  const std::string tricky = R"({"version":1,"stages":[],"os":"x'); DROP TABLE reports;--ü"})";
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(report("AAAA", tricky)));
    ASSERT_TRUE(store->put(report("BBBB", "{}")));
    // A taken id is refused, never overwritten.
    EXPECT_FALSE(store->put(report("AAAA", "{\"other\":1}")));
    auto missing = store->get("CCCC");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(*store->get("AAAA' OR '1'='1"));
  }
  auto again = open();
  ASSERT_TRUE(again);
  auto got = again->get("AAAA");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, tricky);
  EXPECT_EQ(*again->get("BBBB"), "{}");
  EXPECT_EQ(*again->deleteHash("BBBB"), std::string(64, 'a'));
  EXPECT_FALSE(*again->deleteHash("CCCC"));
  EXPECT_TRUE(again->remove("BBBB").value());
  EXPECT_FALSE(again->remove("BBBB").value());
  EXPECT_FALSE(*again->get("BBBB"));
}

TEST_P(ReportStoreSuite, OldReportsGoInBatchesOldestFirst) {
  auto store = open();
  ASSERT_TRUE(store);
  // Uploaded out of order; two of the five are young enough to stay.
  const std::pair<const char*, const char*> rows[] = {{"CCCC", "2026-03-01T00:00:00Z"},
                                                      {"AAAA", "2026-01-01T00:00:00Z"},
                                                      {"EEEE", "2026-12-01T00:00:00Z"},
                                                      {"BBBB", "2026-02-01T00:00:00Z"},
                                                      {"DDDD", "2026-06-01T00:00:00Z"}};
  for (auto [id, at] : rows) {
    StoredReport r = report(id, std::string(20000, 'x'));
    r.createdAt = at;
    ASSERT_TRUE(store->put(r));
  }
  const uint64_t full = store->usedBytes().value();
  EXPECT_EQ(store->reportCount().value(), 5u);
  using Ids = std::vector<std::string>;
  EXPECT_EQ(store->removeOlderThan("2026-06-01T00:00:00Z", 2).value(), (Ids{"AAAA", "BBBB"}));
  EXPECT_EQ(store->removeOlderThan("2026-06-01T00:00:00Z", 2).value(), (Ids{"CCCC"}));
  EXPECT_EQ(store->removeOlderThan("2026-06-01T00:00:00Z", 2).value(), Ids{});
  EXPECT_FALSE(*store->get("AAAA"));
  EXPECT_TRUE(*store->get("DDDD"));
  EXPECT_EQ(store->reportCount().value(), 2u);
  // Removed reports free their room at once.
  EXPECT_LT(store->usedBytes().value() + 50000, full);
  EXPECT_TRUE(store->checkRead());
  EXPECT_TRUE(store->checkWrite());
  EXPECT_TRUE(store->checkWrite());
}

TEST_P(ReportStoreSuite, DaySecretIsKeptForItsDayOnly) {
  auto store = open();
  ASSERT_TRUE(store);
  const std::string first(32, '\0');  // random bytes may be anything, zeros included
  EXPECT_EQ(store->daySecret("2026-12-14", first).value(), first);
  // A second instance on the same store gets the secret kept, not its own.
  EXPECT_EQ(open()->daySecret("2026-12-14", "other").value(), first);
  // A new day replaces it, and the old day's secret is gone for good.
  EXPECT_EQ(store->daySecret("2026-12-15", "next").value(), "next");
  EXPECT_EQ(store->daySecret("2026-12-14", "again").value(), "again");
}

TEST_P(ReportStoreSuite, UploadsAreCountedInASlidingWindowPerClient) {
  auto store = open();
  ASSERT_TRUE(store);
  constexpr int64_t kMinute = 60'000, kHour = 60 * kMinute;
  const int64_t t0 = 1'800'000'000'000;
  auto admit = [&](const std::string& client, int64_t at) {
    return store->admitUpload(client, at, 3, kHour).value();
  };
  // Three within the hour pass; the fourth is refused until the first leaves the window.
  EXPECT_TRUE(admit("client-a", t0).admitted);
  EXPECT_TRUE(admit("client-a", t0 + 10 * kMinute).admitted);
  // Counted in the store: another instance on it sees the same count.
  EXPECT_TRUE(open()->admitUpload("client-a", t0 + 20 * kMinute, 3, kHour).value().admitted);
  auto refused = admit("client-a", t0 + 30 * kMinute);
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.retryAfterSeconds, 30 * 60);
  // Another client has a count of its own.
  EXPECT_TRUE(admit("client-b", t0 + 30 * kMinute).admitted);
  // Refusals do not count: once the first upload is an hour old, exactly one more fits.
  EXPECT_FALSE(admit("client-a", t0 + 60 * kMinute - 1000).admitted);
  EXPECT_TRUE(admit("client-a", t0 + 60 * kMinute).admitted);
  EXPECT_FALSE(admit("client-a", t0 + 61 * kMinute).admitted);
  // Far later the client starts afresh.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(admit("client-a", t0 + 5 * kHour).admitted) << i;
  EXPECT_FALSE(admit("client-a", t0 + 5 * kHour).admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ReportStoreSuite,
    ::testing::Values(
        StoreKind{"Sqlite",
                  [](const TempFolder& dir) { return (dir.path() / "site.sqlite").string(); }},
        StoreKind{"Postgres", [](const TempFolder&) { return testing::freshPostgresUri(); }}),
    [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; });

TEST(SqliteReportStore, FileIsInWalModeAndCommitsAreVisibleAtOnce) {
  TempFolder dir;
  const auto file = dir.path() / "nested" / "site.sqlite";  // the folder is made on first use
  auto store = SqliteReportStore::open(file);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE((*store)->put(report("AAAA", "{}")));

  // Another connection, as a second process would have, sees the mode, the version and the
  // committed row while the store is still open.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto single = [db](const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(single("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(single("PRAGMA user_version"), std::to_string(kStoreSchemaVersion));
  EXPECT_EQ(single("SELECT count(*) FROM reports"), "1");
  sqlite3_close(db);
}

TEST(SqliteReportStore, UnusableFileIsAnError) {
  TempFolder dir;
  {
    std::ofstream junk(dir.path() / "junk.sqlite");
    junk << "this is not a database file, and long enough to be read as a header......";
  }
  for (const auto& file : {dir.path(), dir.path() / "junk.sqlite"}) {
    auto store = SqliteReportStore::open(file);
    ASSERT_FALSE(store) << file;
    EXPECT_TRUE(store.error().message.starts_with("open " + file.string() + ": "))
        << store.error().message;
  }
  // A file of a newer program's schema is left alone.
  const auto newer = dir.path() / "newer.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto store = SqliteReportStore::open(newer);
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().message.find("schema version 99"), std::string::npos);
}

TEST(PostgresReportStore, SchemaIsVersionedAndANewerOneRefused) {
  const std::string uri = testing::freshPostgresUri();
  ASSERT_TRUE(PostgresReportStore::open(uri, 1));
  ASSERT_TRUE(PostgresReportStore::open(uri, 1));  // a second start finds it ready
  auto conn = PgConnection::connect(uri);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->exec("SELECT version FROM schema_version")->value(0, 0),
            std::to_string(kStoreSchemaVersion));
  ASSERT_TRUE(conn->exec("UPDATE schema_version SET version = 99"));
  auto store = PostgresReportStore::open(uri, 1);
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().message.find("schema version 99"), std::string::npos);
}

TEST(PostgresReportStore, UnreachableServerIsAnErrorThatHidesThePassword) {
  TempFolder dir;
  auto store = PostgresReportStore::open(
      "postgresql://tarvo:hunter2@/site?host=" + dir.path().string() + "&connect_timeout=2", 1);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().message.starts_with("open postgresql:///site: connect: "))
      << store.error().message;
  EXPECT_EQ(store.error().message.find("hunter2"), std::string::npos);
}

TEST(PostgresReportStore, MigrationFromSqliteCopiesEachReportOnce) {
  TempFolder dir;
  const auto file = (dir.path() / "site.sqlite").string();
  {
    auto sqlite = SqliteReportStore::open(file);
    ASSERT_TRUE(sqlite);
    for (int i = 0; i < 120; ++i) {  // more than one page of the copy
      StoredReport r = report("R" + std::to_string(1000 + i), "{\"n\":" + std::to_string(i) + "}");
      r.deleteHash = std::string(64, static_cast<char>('a' + i % 6));
      ASSERT_TRUE((*sqlite)->put(r));
    }
  }
  const std::string uri = testing::freshPostgresUri();
  auto first = migrateToPostgres(file, uri);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->copied, 120u);
  auto second = migrateToPostgres(file, uri);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->copied, 0u);
  EXPECT_EQ(second->present, 120u);
  auto pg = PostgresReportStore::open(uri, 1);
  ASSERT_TRUE(pg);
  EXPECT_EQ((*pg)->reportCount().value(), 120u);
  EXPECT_EQ(*(*pg)->get("R1007"), "{\"n\":7}");
  EXPECT_EQ(*(*pg)->deleteHash("R1007"), std::string(64, 'b'));
  EXPECT_FALSE(migrateToPostgres((dir.path() / "none.sqlite").string(), uri));
}

}  // namespace
}  // namespace tarvo
