// What the site keeps of an uploader, and how an uploader takes a report back.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/json_writer.h"
#include "site/site_crypto.h"
#include "site/site_routes.h"
#include "site/sqlite_report_store.h"
#include "site/test_reports.h"
#include "testing/test_support.h"
#include "web/http_core.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;

constexpr char kUploader[] = "127.0.0.7";

std::string report() { return encodeCompact(testing::agentReport("privacy")).value(); }

// One upload sent from `source` (a loopback address of its own) to 127.0.0.1:port; the whole
// answer as raw bytes.
std::string uploadFrom(const char* source, uint16_t port, const std::string& body) {
  // Uses bare sockets because the source address has to be set with bind before connecting. When a
  // step fails the result is an empty string, which the caller's check of the status line then
  // rejects.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes bind pick a free one for this end.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // Limits each recv to ten seconds, so a server that stays silent ends the read loop instead of
  // hanging the test.
  timeval limit{};
  limit.tv_sec = 10;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string raw;
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    // "Connection: close" matters to the loop below, which reads until the server closes; on a
    // connection kept open it would wait for the time limit.
    std::string request =
        "POST /api/deep-reports HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // A partial send counts as a failure. MSG_NOSIGNAL turns a connection closed by the peer into
    // an error return, where SIGPIPE would end the whole test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
    }
  }
  close(fd);
  return raw;
}

// Serves the site's routes over HTTP from a new SQLite file for each test. The routes are built on
// the store and the server on the routes, so the members are declared in that order: destruction
// runs backwards, stopping with the server first and removing the folder last.
class SitePrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = SqliteReportStore::open(file_);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    auto speed = SpeedPayload::make();
    ASSERT_TRUE(speed) << speed.error().message;
    routes_ = std::make_unique<SiteRoutes>(*store_, *speed);
    // Port 0 lets the system choose a free port, which port_ picks up below, so tests can run side
    // by side.
    auto core = HttpCore::listen("127.0.0.1:0", *routes_, {});
    ASSERT_TRUE(core) << core.error().message;
    core_ = std::move(*core);
    core_->start([](const Error& e) { ADD_FAILURE() << "serving failed: " << e.message; });
    port_ = core_->port();
  }
  void TearDown() override {
    // Null when SetUp stopped at a failed assertion or when the test has already shut the server
    // down.
    if (core_) {
      EXPECT_TRUE(core_->shutdown(std::chrono::steady_clock::now() + 5s));
    }
  }
  // Uploads a report; its answer.
  json uploaded() {
    // EXPECT is used because ASSERT cannot return from a function with a result. The last argument
    // makes a malformed body give a discarded value rather than an exception.
    Answer a = testing::request(port_, "POST", "/api/deep-reports", testing::kJsonType, report());
    EXPECT_EQ(a.status, 201) << a.body;
    return json::parse(a.body, nullptr, false);
  }
  // An empty `authorization` leaves the header out altogether, a different case from "Bearer "
  // with no token after it.
  Answer remove(const std::string& id, const std::string& authorization) {
    return testing::request(
        port_, "DELETE", "/api/deep-reports/" + id,
        authorization.empty() ? "" : "Authorization: " + authorization + "\r\n");
  }

  TempFolder dir_;
  // Initialised from dir_, so it must stay declared after it.
  const std::filesystem::path file_ = dir_.path() / "site.sqlite";
  std::unique_ptr<SqliteReportStore> store_;
  std::unique_ptr<SiteRoutes> routes_;
  std::unique_ptr<HttpCore> core_;
  uint16_t port_ = 0;
};

// Searches the raw bytes of the files rather than querying the tables, since text could also
// linger in the log or in freed pages where no query would show it.
TEST_F(SitePrivacy, StoreHoldsNeitherTheAddressNorTheToken) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i) {
    std::string raw = uploadFrom(kUploader, port_, report());
    ASSERT_TRUE(raw.starts_with("HTTP/1.1 201")) << raw;
    // The 4 skips the blank line that ends the headers, leaving the JSON body.
    json answer = json::parse(raw.substr(raw.find("\r\n\r\n") + 4));
    std::string token = answer.value("deleteToken", "");
    // At six bits a character, as in base64, 21 characters carry 126 bits and 22 carry 132.
    EXPECT_GE(token.size(), 22u) << "at least 128 bits";
    tokens.push_back(token);
  }
  EXPECT_NE(tokens[0], tokens[1]);
  // Looked at while the site runs (the log and its index hold the latest writes) and again
  // once it has closed the file.
  for (bool open : {true, false}) {
    // Takes things down in order of use: the server, the routes, then the store, whose end closes
    // the file. TearDown then finds core_ empty.
    if (!open) {
      ASSERT_TRUE(core_->shutdown(std::chrono::steady_clock::now() + 5s));
      core_.reset();
      routes_.reset();
      store_.reset();
    }
    // SQLite normally folds the log into the main file and deletes both companions when the last
    // connection closes, so the second round mostly tests the main file.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::string bytes = readFileText(file_.string() + suffix);
      EXPECT_EQ(bytes.find(kUploader), std::string::npos) << suffix << " open " << open;
      for (const auto& token : tokens)
        EXPECT_EQ(bytes.find(token), std::string::npos) << suffix << " open " << open;
    }
  }
}

// Refusals must match in status, headers and body; a difference would tell a caller without the
// token whether an id exists.
TEST_F(SitePrivacy, UploaderRemovesTheReportAndOthersCannot) {
  json answer = uploaded();
  const std::string id = answer["id"].get<std::string>();
  const std::string token = answer["deleteToken"].get<std::string>();
  // Supplies a token that is genuine but belongs to another report, to show that a token is tied
  // to its own id.
  json other = uploaded();
  // The page is rendered and kept before the removal, and says it must not be cached.
  Answer page = testing::request(port_, "GET", "/r/" + id);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("cache-control"), "no-store");

  // Unknown id, another report's token, a wrong or missing token: one and the same answer.
  const std::string unknownId = "AAAAAAAAAAAAAAAAAAAA";
  // The yardstick for the refusals below: a well-formed id that no report has.
  Answer first = remove(unknownId, "Bearer " + token);
  EXPECT_EQ(first.status, 404);
  for (const auto& [target, auth] : std::vector<std::pair<std::string, std::string>>{
           {id, "Bearer " + other["deleteToken"].get<std::string>()},
           {id, "Bearer " + token.substr(1)},
           {id, "Bearer "},
           {id, ""},
           {id, "Basic " + token},
           {"not-an-id", "Bearer " + token}}) {
    Answer a = remove(target, auth);
    EXPECT_EQ(a.status, first.status) << auth;
    EXPECT_EQ(a.headers, first.headers) << auth;
    EXPECT_EQ(a.body, first.body) << auth;
  }
  // None of the refused attempts removed the report.
  EXPECT_EQ(testing::request(port_, "GET", "/r/" + id).status, 200);

  Answer removed = remove(id, "Bearer " + token);
  EXPECT_EQ(removed.status, 204);
  EXPECT_EQ(removed.body, "");
  EXPECT_EQ(testing::request(port_, "GET", "/r/" + id).status, 404);
  EXPECT_EQ(testing::request(port_, "GET", "/api/deep-reports/" + id).status, 404);
  // Repeating the removal gets the answer for an unknown id, so nothing reveals that a report once
  // stood here.
  Answer again = remove(id, "Bearer " + token);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, first.body);
  // The other report stays.
  EXPECT_EQ(testing::request(port_, "GET", "/r/" + other["id"].get<std::string>()).status, 200);
}

// Writes a file in the earlier table layout by hand, then lets SqliteReportStore::open convert it
// and checks what was dropped and what survived.
TEST(SiteStoreMigration, OldFileLosesItsAddressesAndKeepsItsReports) {
  TempFolder dir;
  const auto file = dir.path() / "site.sqlite";
  const std::string json = report();
  {
    // The table as sites kept it before reports could be deleted.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The report is pasted between single quotes as it is, so the test report must hold no single
    // quote itself.
    const std::string sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE reports (id TEXT PRIMARY KEY NOT NULL, created_at TEXT NOT NULL,"
        " client TEXT NOT NULL, json TEXT NOT NULL);"
        "INSERT INTO reports VALUES ('AAAAAAAAAAAAAAAAAAAA', '2026-12-14T15:30:48Z',"
        " '127.0.0.7', '" +
        json + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // Closing folds the log into the main file, where the next check looks for the address, and
    // leaves the file to the store.
    sqlite3_close(db);
  }
  // Shows that the search does find the address beforehand; otherwise its absence later would
  // prove nothing.
  ASSERT_NE(readFileText(file).find(kUploader), std::string::npos);

  auto store = SqliteReportStore::open(file);
  ASSERT_TRUE(store) << store.error().message;
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(readFileText(file.string() + suffix).find(kUploader), std::string::npos) << suffix;
  EXPECT_EQ(*(*store)->get("AAAAAAAAAAAAAAAAAAAA"), json);
  // Nobody holds a token for it.
  EXPECT_EQ(*(*store)->deleteHash("AAAAAAAAAAAAAAAAAAAA"), "");
  // New reports go in beside it, and opening again does nothing more.
  ASSERT_TRUE((*store)->put({.id = "BBBBBBBBBBBBBBBBBBBB",
                             .json = "{}",
                             .createdAt = "2026-12-15T00:00:00Z",
                             .deleteHash = sha256Hex("token")}));
  // Destroys the store inside the result, closing the file before it is opened a second time.
  store->reset();
  auto again = SqliteReportStore::open(file);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*(*again)->deleteHash("BBBBBBBBBBBBBBBBBBBB"), sha256Hex("token"));
  // The result wraps a bool: true when a report was removed, false for the repeat below. Likewise,
  // get on an absent report succeeds with an empty value instead of failing.
  EXPECT_TRUE(*(*again)->remove("BBBBBBBBBBBBBBBBBBBB"));
  EXPECT_FALSE(*(*again)->get("BBBBBBBBBBBBBBBBBBBB"));
  EXPECT_FALSE(*(*again)->remove("BBBBBBBBBBBBBBBBBBBB"));
}

// The second argument is only a candidate: the first one offered for a day is stored, and later
// calls for that day get it back whatever they offer.
TEST(SiteStoreSecrets, OneSecretPerDayAndOnlyTodaysIsKept) {
  TempFolder dir;
  const auto file = dir.path() / "site.sqlite";
  auto store = SqliteReportStore::open(file);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(*(*store)->daySecret("2026-12-14", "first"), "first");
  EXPECT_EQ(*(*store)->daySecret("2026-12-14", "second"), "first");
  store->reset();
  auto again = SqliteReportStore::open(file);
  EXPECT_EQ(*(*again)->daySecret("2026-12-14", "third"), "first");  // a restart keeps it
  EXPECT_EQ(*(*again)->daySecret("2026-12-15", "fourth"), "fourth");
  // Closed first so that the main file, the only one searched here, has taken in the latest
  // writes.
  again->reset();
  EXPECT_EQ(readFileText(file).find("first"), std::string::npos);  // the old day's is gone
}

// An IPv6 client commonly has a whole /64 to pick addresses from, so counting single addresses
// would let it pass the hourly limit. 2001:db8:1:2:3:4:5:6 keeps its first four groups, 64 bits,
// and becomes 2001:db8:1:2::/64. An IPv4 address written in IPv6 form counts as the plain IPv4
// one.
TEST(AddressForLimit, IPv6CountsByItsNetwork) {
  struct Case {
    const char* address;
    const char* counted;
  };
  for (auto [address, counted] :
       {Case{"127.0.0.7", "127.0.0.7"}, Case{"::ffff:192.0.2.1", "192.0.2.1"},
        Case{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        Case{"2001:db8:1:2::ffff", "2001:db8:1:2::/64"}, Case{"::1", "::/64"}, Case{"", ""}})
    EXPECT_EQ(addressForLimit(address), counted) << address;
  // Keyed hashes differ by key, and are the standard ones (RFC 4231, case 2).
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The two differ in the last character alone, so a comparison that stopped early would wrongly
  // accept them.
  EXPECT_FALSE(sameSecret("abc", "abd"));
  EXPECT_TRUE(sameSecret("abc", "abc"));
}

}  // namespace
}  // namespace tarvo
