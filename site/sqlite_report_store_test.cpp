/*
 * Drives the SQLite store through its public calls against real files, in a temporary folder that
 * each test makes for itself. Two tests look past the object that wrote: one destroys the store
 * and opens the file again, the other reads it through a separate SQLite connection. The rest
 * cover removal by age and files that cannot be opened. Where a test goes on to use the store,
 * open() is checked with ASSERT first, as every later call goes through its value.
 */
#include "site/sqlite_report_store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/test_support.h"

namespace tarvo {
namespace {

StoredReport report(std::string id, std::string json) {
  return {.id = std::move(id),
          .json = std::move(json),
          .createdAt = "2026-12-14T15:30:48Z",
          .deleteHash = std::string(64, 'a')};
}

TEST(SqliteReportStore, StoresVerbatimAndSurvivesReopening) {
  TempFolder dir;
  const auto file = dir.path() / "nested" / "site.sqlite";  // the folder is made on first use
  // Text that would break SQL pasted together from input is stored as it came.
  const std::string tricky = R"({"version":1,"stages":[],"os":"x'); DROP TABLE reports;--"})";
  {
    // The block destroys the first store before the file is opened again, so what is read below
    // comes from the file and not from that connection.
    auto store = SqliteReportStore::open(file);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE((*store)->put(report("AAAA", tricky)));
    ASSERT_TRUE((*store)->put(report("BBBB", "{}")));
    // A taken id is refused, never overwritten.
    EXPECT_FALSE((*store)->put(report("AAAA", "{\"other\":1}")));
    // The outer Result tells whether the query ran, the inner optional whether the id exists: a
    // missing report is a success that holds nothing.
    auto missing = (*store)->get("CCCC");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(*(*store)->get("AAAA' OR '1'='1"));
  }
  auto again = SqliteReportStore::open(file);
  ASSERT_TRUE(again) << again.error().message;
  auto got = (*again)->get("AAAA");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, tricky);
  EXPECT_EQ(*(*again)->get("BBBB"), "{}");
}

TEST(SqliteReportStore, FileIsInWalModeAndCommitsAreVisibleAtOnce) {
  TempFolder dir;
  const auto file = dir.path() / "site.sqlite";
  auto store = SqliteReportStore::open(file);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE((*store)->put(report("AAAA", "{}")));

  // Another connection, as a second process would have, sees the mode and the committed row
  // while the store is still open.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Gives the first column of the first row, or an empty string when the query fails, which then
  // shows as a mismatch. The statement is finalised on both paths, since sqlite3_close refuses a
  // connection with open statements.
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
  EXPECT_EQ(single("SELECT count(*) FROM reports"), "1");
  sqlite3_close(db);
}

TEST(SqliteReportStore, OldReportsGoInBatchesOldestFirst) {
  TempFolder dir;
  auto store = SqliteReportStore::open(dir.path() / "site.sqlite");
  ASSERT_TRUE(store) << store.error().message;
  // Uploaded out of order; two of the five are young enough to stay.
  const std::pair<const char*, const char*> rows[] = {{"CCCC", "2026-03-01T00:00:00Z"},
                                                      {"AAAA", "2026-01-01T00:00:00Z"},
                                                      {"EEEE", "2026-12-01T00:00:00Z"},
                                                      {"BBBB", "2026-02-01T00:00:00Z"},
                                                      {"DDDD", "2026-06-01T00:00:00Z"}};
  for (auto [id, at] : rows) {
    StoredReport r = report(id, std::string(20000, 'x'));
    r.createdAt = at;
    ASSERT_TRUE((*store)->put(r));
  }
  // Three of the five reports go below, 60000 bytes of text, so asking for more than 50000 bytes
  // freed leaves some room for partly filled pages.
  const uint64_t full = (*store)->usedBytes().value();
  EXPECT_EQ((*store)->reportCount().value(), 5u);
  using Ids = std::vector<std::string>;
  // The cut-off itself is excluded: DDDD, created exactly then, stays. With a limit of 2 the three
  // older ones take two calls, and an empty list says that none is left.
  EXPECT_EQ((*store)->removeOlderThan("2026-06-01T00:00:00Z", 2).value(), (Ids{"AAAA", "BBBB"}));
  EXPECT_EQ((*store)->removeOlderThan("2026-06-01T00:00:00Z", 2).value(), (Ids{"CCCC"}));
  EXPECT_EQ((*store)->removeOlderThan("2026-06-01T00:00:00Z", 2).value(), Ids{});
  EXPECT_FALSE(*(*store)->get("AAAA"));
  EXPECT_TRUE(*(*store)->get("DDDD"));
  EXPECT_EQ((*store)->reportCount().value(), 2u);
  // Removed reports free their room at once, although the file keeps its size.
  EXPECT_LT((*store)->usedBytes().value() + 50000, full);
  EXPECT_TRUE((*store)->checkRead());
  EXPECT_TRUE((*store)->checkWrite());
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
}

}  // namespace
}  // namespace tarvo
