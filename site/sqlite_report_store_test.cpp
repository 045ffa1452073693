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
    auto store = SqliteReportStore::open(file);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE((*store)->put(report("AAAA", tricky)));
    ASSERT_TRUE((*store)->put(report("BBBB", "{}")));
    // A taken id is refused, never overwritten.
    EXPECT_FALSE((*store)->put(report("AAAA", "{\"other\":1}")));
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
