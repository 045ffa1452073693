// Running the site in public, through the real program on loopback: retention, the store's
// cap, trusted proxies, backups, the access log, readiness and metrics.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "engine/json_writer.h"
#include "platform/process.h"
#include "site/access_log.h"
#include "site/pg_connection.h"
#include "site/postgres_report_store.h"
#include "site/postgres_test_server.h"
#include "site/proxy_trust.h"
#include "site/test_reports.h"
#include "testing/test_support.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;

void writeFile(const std::filesystem::path& file, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // the caller goes on to wait for the site to notice it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string report(const std::string& summary) {
  return encodeCompact(testing::agentReport(summary)).value();
}

Answer uploadReport(uint16_t port, const std::string& body) {
  return testing::request(port, "POST", "/api/deep-reports", testing::kJsonType, body);
}

// Waits up to 5 s for `done`; whether it came.
template <typename Check>
bool eventually(Check done) {
  // The check runs before the first sleep, so a condition that already holds costs nothing. A
  // hundred sleeps of 50 ms make the 5 s; the time the check itself takes comes on top. It is
  // called repeatedly, so it must bear being repeated.
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The tarvo-site program started with `args` and extra environment variables; its standard
// output and error go to files. Stopped with SIGTERM when the object goes.
class SiteProcess {
 public:
  // Forks, points the child's output at files, and waits in the parent until the start-up line
  // tells which port the system picked. When that line does not come in time port() stays 0, which
  // is why tests assert on it before sending requests.
  SiteProcess(const std::filesystem::path& dir, std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> env = {})
      : out_(dir / ("out-" + std::to_string(++starts_))),
        err_(dir / ("err-" + std::to_string(starts_))) {
    // The program's path becomes args[0], which serves both as the file to execute and as the
    // child's argv[0]. The fixed -addr stands before the caller's own arguments.
    args.insert(args.begin(), {TARVO_SITE_PATH, "-addr", "127.0.0.1:0"});
    pid_ = fork();
    if (pid_ == 0) {
      // The child leaves with _exit, not exit, so that it does not run the test program's exit
      // handlers or flush stdio buffers copied by the fork. 126 means the output files could not
      // be opened, 127 that the program could not be executed.
      if (!freopen(out_.c_str(), "w", stdout) || !freopen(err_.c_str(), "w", stderr)) _exit(126);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      // execv wants an array of pointers ended by a null one. The pointers refer into the strings
      // of args, which must stay unchanged until the call.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The check also stores what it finds, so port_ holds the number from the last try.
    eventually([&] { return (port_ = portAfter("tarvo-site on http://127.0.0.1:")) != 0; });
    // Looked up once, without waiting, so the metrics line has to be in the output by the time the
    // main one is. Without a metrics line this is 0.
    metricsPort_ = portAfter("tarvo-site metrics on http://127.0.0.1:");
  }
  ~SiteProcess() { stop(); }
  // Asks the program to end and waits until it has, so that its files can be opened by the next
  // one. May be called more than once: the destructor calls it again after a test did.
  void stop() {
    // Also covers a failed fork. Without this test kill would be given -1, which signals all
    // processes the user is permitted to signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  uint16_t port() const { return port_; }
  uint16_t metricsPort() const { return metricsPort_; }
  std::string output() const { return readFileText(out_); }
  std::string errors() const { return readFileText(err_); }

 private:
  // The number right after the marker in the standard output written so far, or 0 while the marker
  // is not there. stoi stops at the first character that is no digit, so the rest of the output
  // does no harm.
  uint16_t portAfter(const std::string& marker) const {
    std::string out = output();
    size_t at = out.find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<uint16_t>(std::stoi(out.substr(at + marker.size())));
  }

  // Counted over the whole test program, so two sites started in one folder write to files of
  // their own.
  static inline int starts_ = 0;
  // out_ must stay declared before err_: its initializer raises starts_ and that of err_ reads the
  // raised value, so the first process gets out-1 and err-1.
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  uint16_t port_ = 0, metricsPort_ = 0;
};

// One request sent from `source` (a loopback address of its own) to 127.0.0.1:port; its status,
// 0 when no answer came.
int statusFrom(const char* source, uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the system picks one; only the source address is fixed. That
  // address is what the site sees as the peer.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // Limits how long one recv waits, so a site that does not answer ends the reading loop instead
  // of hanging the test.
  timeval limit{};
  limit.tv_sec = 10;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string raw;
  // The steps are chained so that the first failure skips the rest, leaves raw empty and makes the
  // result 0. MSG_NOSIGNAL turns a connection closed by the peer into a failed send rather than a
  // SIGPIPE that would end the test program.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until the peer closes or the time limit strikes. The request should therefore ask for
    // the connection to be closed, or the call lasts the full 10 s.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
  }
  close(fd);
  // The prefix is nine characters long, so the three digits of the status start at index 9.
  return raw.starts_with("HTTP/1.1 ") ? std::stoi(raw.substr(9, 3)) : 0;
}

// An upload attempt that is no report (so it is quick and stores nothing) but counts against
// the upload limit all the same: 400 while admitted, 429 once the limit is reached.
int attemptFrom(const char* source, uint16_t port, const std::string& proxyHeaders) {
  // proxyHeaders is spliced in between other header lines, so it must be empty or consist of whole
  // lines, each ending in a carriage return and line feed. The body is the two characters that
  // Content-Length announces.
  return statusFrom(source, port,
                    "POST /api/deep-reports HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        proxyHeaders +
                        "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n[]");
}

// Moves the site's clock by rewriting a file and checks both ways a sweep comes about: while the
// site runs, and when it starts. With 30 days kept, the cut lies at day 1 on day 31 and at day 21
// on day 51, so the uploads of day 0 and day 20 go one at a time.
TEST(SiteOperations, OldReportsAreSweptByTheSitesClock) {
  TempFolder dir;
  const auto clock = dir.path() / "clock";
  const int64_t t0 = 1767225600;  // 2026-01-01T00:00:00Z
  const int64_t day = 86400;
  // Written before the site starts, because a missing file would read as the epoch and the first
  // report would be dated by that.
  writeFile(clock, std::to_string(t0));
  const std::vector<std::string> args = {"-db", (dir.path() / "site.sqlite").string(), "-keep-days",
                                         "30", "-quiet"};
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TARVO_TEST_CLOCK_FILE", clock.string()}};
  std::string early, later;
  {
    SiteProcess site(dir.path(), args, env);
    ASSERT_NE(site.port(), 0) << site.errors();
    Answer a = uploadReport(site.port(), report("uploaded on day 0"));
    ASSERT_EQ(a.status, 201) << a.body;
    early = json::parse(a.body)["id"].get<std::string>();
    // On day 20 the cut is ten days before the first upload, so a sweep running now removes
    // nothing.
    writeFile(clock, std::to_string(t0 + 20 * day));
    Answer b = uploadReport(site.port(), report("uploaded on day 20"));
    ASSERT_EQ(b.status, 201) << b.body;
    later = json::parse(b.body)["id"].get<std::string>();
    // Rendered and kept before the sweep: the kept page must go with the report.
    ASSERT_EQ(testing::request(site.port(), "GET", "/r/" + early).status, 200);

    // Day 31: the hourly sweep takes the first report, not the second.
    writeFile(clock, std::to_string(t0 + 31 * day));
    // The sweep looks at the clock every 100 ms here and finds far more than an hour gone, so the
    // removal comes without a real hour of waiting. It runs beside the requests, hence the
    // polling.
    EXPECT_TRUE(eventually(
        [&] { return testing::request(site.port(), "GET", "/r/" + early).status == 404; }));
    EXPECT_EQ(testing::request(site.port(), "GET", "/api/deep-reports/" + early).status, 404);
    EXPECT_EQ(testing::request(site.port(), "GET", "/r/" + later).status, 200);
  }
  // Day 51, the site stopped meanwhile: the sweep at start takes the second.
  writeFile(clock, std::to_string(t0 + 51 * day));
  // The block above has ended, so the first process is gone and this one opens the same database.
  // Its clock does not move afterwards, which leaves the sweep at start as the one that removes
  // the report.
  SiteProcess site(dir.path(), args, env);
  ASSERT_NE(site.port(), 0) << site.errors();
  EXPECT_TRUE(eventually([&] {
    return testing::request(site.port(), "GET", "/api/deep-reports/" + later).status == 404;
  }));
  // This covers the second process, as each has an error file of its own.
  EXPECT_EQ(site.errors(), "");
}

// Zero days must mean no limit. Taken as an age it would put the cut at the present moment, and
// the report would be gone after the first sweep.
TEST(SiteOperations, KeepDaysZeroKeepsEverything) {
  TempFolder dir;
  const auto clock = dir.path() / "clock";
  writeFile(clock, "1767225600");
  const std::vector<std::string> args = {"-db", (dir.path() / "site.sqlite").string(), "-keep-days",
                                         "0", "-quiet"};
  std::string id;
  {
    SiteProcess site(dir.path(), args, {{"TARVO_TEST_CLOCK_FILE", clock.string()}});
    Answer a = uploadReport(site.port(), report("kept for ever"));
    ASSERT_EQ(a.status, 201) << a.body;
    id = json::parse(a.body)["id"].get<std::string>();
  }
  // The clock jumps 4000 days while no site is running, so a sweep at start would already find the
  // report long past its time.
  writeFile(clock, std::to_string(1767225600 + 4000LL * 86400));
  SiteProcess site(dir.path(), args, {{"TARVO_TEST_CLOCK_FILE", clock.string()}});
  std::this_thread::sleep_for(300ms);  // three looks of the sweep, were there one
  EXPECT_EQ(testing::request(site.port(), "GET", "/api/deep-reports/" + id).status, 200);
}

TEST(SiteOperations, StorePastItsCapRefusesUploadsUntilThereIsRoom) {
  TempFolder dir;
  SiteProcess site(dir.path(),
                   {"-db", (dir.path() / "site.sqlite").string(), "-max-db-mb", "1", "-quiet"});
  ASSERT_NE(site.port(), 0) << site.errors();
  // Reports of 300 KB each (trailing blanks are still JSON): the fourth or so takes the store
  // past 1 MiB.
  std::vector<json> stored;
  Answer refused;
  // Eight tries are an upper limit that keeps a cap without effect from looping for ever; refused
  // then keeps its initial state and the checks below fail.
  for (int i = 0; i < 8; ++i) {
    Answer a =
        uploadReport(site.port(), report("cap " + std::to_string(i)) + std::string(300'000, ' '));
    if (a.status != 201) {
      refused = a;
      break;
    }
    stored.push_back(json::parse(a.body));
  }
  // Three reports hold 900,000 blanks, under the 1,048,576 bytes of the cap; four hold 1,200,000,
  // over it. The range of 3 to 5 leaves room for what the database adds and for when it grows.
  ASSERT_GE(stored.size(), 3u) << refused.status << " " << refused.body;
  ASSERT_LE(stored.size(), 5u);
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(refused.body, "the report store is full\n");
  // A small report is refused as well: what counts is the size of the store, not that of the
  // upload.
  EXPECT_EQ(uploadReport(site.port(), report("small")).status, 507);
  // Said once, not once per refusal.
  std::string errors = site.errors();
  // Two uploads were refused by now, so one line break in the error file shows that the second
  // refusal added no message.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("tarvo-site: the report store is full: "), std::string::npos) << errors;
  // Reading goes on, and a removal makes room at once.
  const std::string id = stored.back()["id"].get<std::string>();
  EXPECT_EQ(testing::request(site.port(), "GET", "/r/" + id).status, 200);
  // The token handed out with the upload is what permits the removal, so the whole answer of each
  // upload was kept, not just its id.
  Answer removed = testing::request(
      site.port(), "DELETE", "/api/deep-reports/" + id,
      "Authorization: Bearer " + stored.back()["deleteToken"].get<std::string>() + "\r\n");
  ASSERT_EQ(removed.status, 204);
  EXPECT_EQ(uploadReport(site.port(), report("after a removal")).status, 201);
}

TEST(SiteOperations, OnlyTrustedProxiesNameTheClient) {
  TempFolder dir;
  SiteProcess site(dir.path(), {"-db", (dir.path() / "site.sqlite").string(), "-quiet",
                                "-trust-proxy", "127.0.0.2/32,::1"});
  ASSERT_NE(site.port(), 0) << site.errors();
  const uint16_t port = site.port();
  const std::string client = "X-Forwarded-For: 198.51.100.1\r\n";

  // Through the trusted proxy, 198.51.100.1 uses up its 30 uploads of the hour...
  for (int i = 0; i < 30; ++i) ASSERT_EQ(attemptFrom("127.0.0.2", port, client), 400) << i;
  // This is the 31st attempt, one past the limit, and it makes the client a marker for the cases
  // below: 429 tells that a request was counted against it, 400 that it was counted against
  // somebody else.
  EXPECT_EQ(attemptFrom("127.0.0.2", port, client), 429);
  struct Case {
    const char* headers;
    int want;
  };
  // A list of hops is read from its end, where the proxy adds the address it saw. An entry in
  // front of the client's is therefore ignored, and a trusted hop behind it is stepped over. The
  // cases that want 400 name a client with uploads left in the header that decides.
  for (auto [headers, want] : {
           // ...however the proxy names it, and whatever the client put in front;
           Case{"X-Forwarded-For: 203.0.113.9, 198.51.100.1\r\n", 429},
           Case{"X-Forwarded-For: 203.0.113.9\r\nX-Forwarded-For: 198.51.100.1\r\n", 429},
           Case{"X-Forwarded-For: 198.51.100.1, 127.0.0.2\r\n", 429},
           Case{"Forwarded: for=198.51.100.1\r\n", 429},
           Case{"Forwarded: for=\"198.51.100.1:4711\";proto=https\r\n", 429},
           Case{"Forwarded: for=203.0.113.9, for=198.51.100.1;by=127.0.0.2\r\n", 429},
           // Forwarded wins over X-Forwarded-For when both are sent.
           Case{"Forwarded: for=198.51.100.1\r\nX-Forwarded-For: 198.51.100.2\r\n", 429},
           // while other clients behind it still have theirs.
           Case{"X-Forwarded-For: 198.51.100.2\r\n", 400},
           Case{"Forwarded: for=\"[2001:db8::1]:4711\"\r\n", 400},
           Case{"Forwarded: for=198.51.100.3\r\nX-Forwarded-For: 198.51.100.1\r\n", 400},
       })
    EXPECT_EQ(attemptFrom("127.0.0.2", port, headers), want) << headers;

  // An untrusted source is counted by its own address whatever it claims.
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(attemptFrom("127.0.0.3", port,
                          "X-Forwarded-For: 203.0.113." + std::to_string(i) +
                              "\r\nForwarded: for=203.0.113." + std::to_string(i) + "\r\n"),
              400)
        << i;
  // Thirty requests with thirty different claimed clients have been admitted. Had the claims been
  // believed, this new one would be admitted too; 429 shows they were all counted against the one
  // source address.
  EXPECT_EQ(attemptFrom("127.0.0.3", port, "X-Forwarded-For: 203.0.113.200\r\n"), 429);
  EXPECT_EQ(attemptFrom("127.0.0.3", port, ""), 429);
  // The trusted proxy's own uploads (no header) are its own.
  EXPECT_EQ(attemptFrom("127.0.0.2", port, ""), 400);
}

// Tests the choice of client address directly, without a running site, for header forms that are
// awkward to send through it.
TEST(ProxyTrust, WalksBackPastTrustedHops) {
  // The list mixes blocks with a prefix length, a bare address that stands for itself alone, and
  // commas with and without a blank after them.
  auto blocks = parseTrustedProxies("10.0.0.0/8, 192.0.2.1,2001:db8::/32");
  ASSERT_TRUE(blocks) << blocks.error().message;
  ProxyTrust trust(*blocks);
  struct Case {
    // peer is the address the connection comes from, forwarded and forwardedFor are the values of
    // the two headers, with an empty text for a header not sent, and want is the client expected.
    const char *peer, *forwarded, *forwardedFor, *want;
  };
  // The walk starts at the last hop and stops at the first one outside the trusted blocks. When it
  // meets a hop that is no address, the peer is the answer, and a Forwarded header without a
  // usable address does not fall back to X-Forwarded-For. Ports, brackets and quotes are stripped,
  // and a comma inside quotes does not separate hops.
  for (auto [peer, forwarded, forwardedFor, want] : {
           Case{"203.0.113.5", "", "198.51.100.1", "203.0.113.5"},  // untrusted peer
           Case{"10.1.2.3", "", "", "10.1.2.3"},                    // no header
           Case{"10.1.2.3", "", "198.51.100.1", "198.51.100.1"},
           Case{"10.1.2.3", "", " 1.1.1.1 ,198.51.100.1 , 10.9.9.9", "198.51.100.1"},
           Case{"10.1.2.3", "", "10.0.0.7, 10.0.0.8", "10.0.0.7"},  // all trusted: the first
           Case{"10.1.2.3", "", "unknown, 10.0.0.8", "10.1.2.3"},
           Case{"10.1.2.3", "", "198.51.100.1:8080", "198.51.100.1"},
           Case{"192.0.2.1", "For=\"[2001:db9::1]:80\", for=192.0.2.1", "", "2001:db9::1"},
           Case{"192.0.2.1", "for=_hidden", "198.51.100.1", "192.0.2.1"},
           Case{"192.0.2.1", "proto=https;by=x", "198.51.100.1", "192.0.2.1"},
           Case{"192.0.2.2", "", "198.51.100.1", "192.0.2.2"},  // a block of one
           Case{"2001:db8::5", "", "::ffff:198.51.100.1", "198.51.100.1"},
           Case{"10.1.2.3", "for=\"a,b\";x=\"q\\\"\", for=198.51.100.4", "", "198.51.100.4"},
       })
    EXPECT_EQ(trust.clientAddress(peer, forwarded, forwardedFor), want)
        << peer << " | " << forwarded << " | " << forwardedFor;
  // Built without a list, it does not trust even loopback.
  EXPECT_FALSE(ProxyTrust().trusts("127.0.0.1"));
  // In order: a prefix too long for IPv4, a host name, a prefix length left empty, one too long
  // for IPv6, and empty entries at the end. One bad entry refuses the list as a whole.
  for (const char* bad : {"10.0.0.0/33", "host.example", "10.0.0.0/", "::/129", "1.2.3.4,,"})
    EXPECT_FALSE(parseTrustedProxies(bad)) << bad;
  // An empty list is valid, unlike an empty entry in a list: it means no proxies.
  EXPECT_TRUE(parseTrustedProxies(""));
}

// Runs the backup as a second process on the live database while twenty threads upload, then opens
// the copy twice: with SQLite itself to check its contents, and with the site to show that it can
// be served.
TEST(SiteOperations, BackupDuringUploadsHoldsEveryAcknowledgedReport) {
  TempFolder dir;
  const auto db = dir.path() / "site.sqlite";
  const auto copy = dir.path() / "backup.sqlite";
  SiteProcess site(dir.path(), {"-db", db.string(), "-quiet"});
  ASSERT_NE(site.port(), 0) << site.errors();

  std::mutex mu;
  std::vector<std::string> acknowledged;  // guarded by mu
  std::atomic<int> failures{0};
  std::vector<std::thread> uploaders;
  for (int i = 0; i < 20; ++i)
    uploaders.emplace_back([&, i] {
      // Each thread repeats a letter of its own 50,000 times, so the reports differ and are large
      // enough to keep the store writing.
      Answer a = uploadReport(site.port(), report(std::string(50'000, static_cast<char>('a' + i))));
      if (a.status != 201) {
        // Failures are counted here and checked by the main thread after the join, since the
        // answer of a failed upload has no id to parse.
        ++failures;
        return;
      }
      std::lock_guard lock(mu);
      acknowledged.push_back(json::parse(a.body)["id"].get<std::string>());
    });
  // Some are in, most are still arriving.
  eventually([&] {
    std::lock_guard lock(mu);
    return acknowledged.size() >= 3;
  });
  std::vector<std::string> before;
  {
    std::lock_guard lock(mu);
    // Taken before the backup starts, so these reports must be in the copy. Those acknowledged
    // later may or may not have made it and are not asked for.
    before = acknowledged;
  }
  ProcessOutput backup =
      runProcess(30s, TARVO_SITE_PATH, {"-db", db.string(), "-backup", copy.string()});
  // Joined before the first ASSERT below. A failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  for (auto& t : uploaders) t.join();
  ASSERT_FALSE(backup.error) << backup.error->message << ": " << backup.output;
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(acknowledged.size(), 20u);
  ASSERT_FALSE(before.empty());
  // The finished copy has to stand alone: no partial file left under the working name, and no
  // write-ahead log that would have to travel with it.
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".partial"));
  EXPECT_FALSE(std::filesystem::exists(copy.string() + "-wal"));

  sqlite3* opened = nullptr;
  // Opened read-only, so that the checks cannot change the copy they judge.
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(opened, sqlite3_close);
  // Runs a query and collects the first column as text. The set drops order and duplicates, which
  // the checks do not need. The statement must be finalized, or sqlite3_close would refuse to
  // close the connection.
  auto column = [&](const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(opened, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    std::set<std::string> values;
    while (sqlite3_step(statement) == SQLITE_ROW)
      values.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return values;
  };
  // SQLite answers with the single row "ok" when it finds nothing wrong, and with a row per
  // problem otherwise.
  EXPECT_EQ(column("PRAGMA integrity_check"), std::set<std::string>{"ok"});
  const std::set<std::string> ids = column("SELECT id FROM reports");
  for (const auto& id : before) EXPECT_TRUE(ids.contains(id)) << id;

  // The copy is a store the site opens.
  site.stop();
  SiteProcess restored(dir.path(), {"-db", copy.string(), "-quiet"});
  EXPECT_EQ(testing::request(restored.port(), "GET", "/r/" + before.front()).status, 200);
}

// Uses a file as a switch for failing writes and follows /readyz through ready, not ready and
// ready again in one running process.
TEST(SiteOperations, ReadinessFollowsTheStoresWrites) {
  TempFolder dir;
  const auto fault = dir.path() / "fault";
  SiteProcess site(dir.path(), {"-db", (dir.path() / "site.sqlite").string(), "-quiet"},
                   {{"TARVO_TEST_STORE_FAULT", fault.string()}});
  ASSERT_NE(site.port(), 0) << site.errors();
  Answer ready = testing::request(site.port(), "GET", "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready");

  // An empty file is enough: its presence turns the fault on, and removing it below turns it off.
  writeFile(fault, "");
  Answer notReady = testing::request(site.port(), "GET", "/readyz");
  EXPECT_EQ(notReady.status, 503);
  EXPECT_EQ(notReady.body, "not ready: the report store cannot be written\n");
  // Uploads agree with /readyz while writes fail, so a balancer that follows readiness keeps them
  // away from a site that would refuse them.
  EXPECT_EQ(uploadReport(site.port(), report("refused")).status, 503);
  // Liveness is not readiness.
  EXPECT_EQ(testing::request(site.port(), "GET", "/healthz").status, 200);
  EXPECT_NE(site.errors().find("injected fault: writes are refused"), std::string::npos)
      << site.errors();

  std::filesystem::remove(fault);
  // The first request after the removal must succeed, without waiting: readiness is judged anew
  // and not held over from the failure.
  EXPECT_EQ(testing::request(site.port(), "GET", "/readyz").status, 200);
  EXPECT_EQ(uploadReport(site.port(), report("after the fault")).status, 201);
  // -quiet: nothing but the start-up line on standard output.
  std::string out = site.output();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// The metrics text as Debian's Prometheus client library parses it: one line per sample,
// "name{label=value,...} value", labels sorted.
std::vector<std::string> parsedMetrics(const std::filesystem::path& file) {
  // The type of the family is printed in front of each sample, and values go through float, so a
  // count of 2 appears as 2.0. Text that the parser rejects makes Python exit with an error, which
  // the check below reports along with the traceback.
  ProcessOutput parsed =
      runProcess(30s, "/usr/bin/python3",
                 {"-c",
                  "import sys\n"
                  "from prometheus_client.parser import text_string_to_metric_families\n"
                  "text = open(sys.argv[1]).read()\n"
                  "for family in text_string_to_metric_families(text):\n"
                  "  for s in family.samples:\n"
                  "    labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
                  "    print(family.type, s.name + '{' + labels + '}', repr(float(s.value)))\n",
                  file.string()});
  // EXPECT and not ASSERT, since ASSERT may be used only in functions that return void.
  EXPECT_FALSE(parsed.error) << parsed.error->message << ": " << parsed.output;
  std::vector<std::string> lines;
  std::istringstream in(parsed.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sends a fixed series of six requests and then checks them in the access log and in the metrics.
// A request added to the site's main port changes the counts in both parts.
TEST(SiteOperations, AccessLogMetricsAndPublicAddress) {
  TempFolder dir;
  // Without -quiet, so the access log goes to standard output. The public address ends in a slash,
  // which must not be doubled in the links checked below.
  SiteProcess site(dir.path(), {"-db", (dir.path() / "site.sqlite").string(), "-metrics-addr",
                                "127.0.0.1:0", "-public-url", "https://reports.example.org/"});
  ASSERT_NE(site.port(), 0) << site.errors();
  ASSERT_NE(site.metricsPort(), 0) << site.output();

  // The public address, never the Host a client sent, makes the absolute links.
  const std::string body = report("metrics");
  // The false Host goes out with the upload and again with the index page; the public address must
  // win in the JSON, the Location header and the HTML.
  Answer created =
      testing::request(site.port(), "POST", "/api/deep-reports",
                       std::string("Host: evil.example\r\n") + testing::kJsonType, body);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = json::parse(created.body)["id"].get<std::string>();
  EXPECT_EQ(json::parse(created.body)["url"], "https://reports.example.org/r/" + id);
  EXPECT_EQ(created.header("location"), "https://reports.example.org/r/" + id);
  Answer index = testing::request(site.port(), "GET", "/", "Host: evil.example\r\n");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("Upload"), std::string::npos);
  EXPECT_NE(index.body.find("https://reports.example.org/api/deep-reports/ID"), std::string::npos);
  EXPECT_EQ(index.body.find("evil.example"), std::string::npos);
  EXPECT_EQ(testing::request(site.port(), "GET", "/r/" + id).status, 200);
  EXPECT_EQ(testing::request(site.port(), "HEAD", "/r/" + id).status, 200);
  // The query is there for the log check further down, which expects the path without it.
  Answer missing = testing::request(site.port(), "GET", "/no/such/page?x=1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(missing.body.find("<h1>Not found</h1>"), std::string::npos);
  // The metrics are on their own listener only.
  EXPECT_EQ(testing::request(site.port(), "GET", "/metrics").status, 404);

  // Access log: one line per answer in the documented form, ids cut to 4 characters.
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ [A-Z]+ \S+ \d{3} \d+ \d+)");
  std::vector<std::string> logged;
  // A client can have its answer before the log line is written, so the output is polled. It is
  // read whole on each try, hence the clear; the start-up lines are told apart by their prefix.
  ASSERT_TRUE(eventually([&] {
    logged.clear();
    std::istringstream out(site.output());
    for (std::string l; std::getline(out, l);)
      if (!l.starts_with("tarvo-site ")) logged.push_back(l);
    return logged.size() >= 6;
  })) << site.output();
  // The wait ends at six or more; this rules out more. The six are the upload, the index, GET and
  // HEAD of the report, the missing page and /metrics on the main port.
  EXPECT_EQ(logged.size(), 6u) << site.output();
  for (const auto& l : logged) EXPECT_TRUE(std::regex_match(l, form)) << l;
  auto loggedWith = [&](const std::string& fragment) {
    return std::count_if(logged.begin(), logged.end(), [&](const std::string& l) {
      return l.find(fragment) != std::string::npos;
    });
  };
  const std::string shortId = id.substr(0, 4);
  // The fragments begin after the time and, where they give a size, end before the duration, the
  // two parts that change from run to run.
  EXPECT_EQ(loggedWith(" POST /api/deep-reports 201 " + std::to_string(created.body.size()) + " "),
            1);
  EXPECT_EQ(loggedWith(" GET /r/" + shortId + " 200 "), 1);
  // HEAD has the status of the GET but sends no body, so it is logged with 0 bytes.
  EXPECT_EQ(loggedWith(" HEAD /r/" + shortId + " 200 0 "), 1);
  EXPECT_EQ(loggedWith(" GET /no/such/page 404 "), 1);
  const std::string out = site.output();
  EXPECT_EQ(out.find(id), std::string::npos) << "a whole id is in the log";
  EXPECT_EQ(out.find("evil.example"), std::string::npos);

  // /metrics, read by the Prometheus client library's own parser.
  Answer metrics = testing::request(site.metricsPort(), "GET", "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  writeFile(dir.path() / "metrics.txt", metrics.body);
  const std::vector<std::string> samples = parsedMetrics(dir.path() / "metrics.txt");
  auto has = [&](const std::string& sample) {
    return std::find(samples.begin(), samples.end(), sample) != samples.end();
  };
  // The route of a report has 2 for its GET and HEAD, and "other" has 2 for the missing page and
  // the refused /metrics. With one upload and one index page that makes 6, the count of the
  // histogram. The scrape itself, on the metrics port, is not among them.
  for (const std::string& want : std::vector<std::string>{
           "counter tarvo_site_requests_total{route=/api/deep-reports,status=201} 1.0",
           "counter tarvo_site_requests_total{route=/,status=200} 1.0",
           "counter tarvo_site_requests_total{route=/r/{id},status=200} 2.0",
           "counter tarvo_site_requests_total{route=other,status=404} 2.0",
           "counter tarvo_site_upload_bytes_total{} " + std::to_string(body.size()) + ".0",
           "gauge tarvo_site_stored_reports{} 1.0",
           "counter tarvo_site_store_errors_total{} 0.0",
           "histogram tarvo_site_request_duration_seconds_count{} 6.0",
           "histogram tarvo_site_request_duration_seconds_bucket{le=+Inf} 6.0",
       })
    EXPECT_TRUE(has(want)) << want << "\n" << metrics.body;
}

TEST(AccessLog, PathsAreCutAndEscaped) {
  struct Case {
    const char *target, *want;
  };
  // Escapes are decoded before an id is cut, so %41 counts as the one letter A. Elsewhere blanks,
  // line breaks and percent signs come out escaped, so a path cannot break the one-line form.
  // Queries are dropped, and an id of fewer than four characters stays as it is.
  for (auto [target, want] : {
           Case{"/r/AbCdEfGhIjKlMnOpQrSt", "/r/AbCd"},
           Case{"/api/deep-reports/AbCdEfGhIjKlMnOpQrSt?x=1", "/api/deep-reports/AbCd"},
           Case{"/r/%41bCdEf", "/r/AbCd"},
           Case{"/api/speed?bytes=5", "/api/speed"},
           Case{"/a%20b%0Ac%25", "/a%20b%0Ac%25"},
           Case{"/r/ab", "/r/ab"},
       })
    EXPECT_EQ(loggedPath(target), want) << target;
  // 501 characters go in and 200 come out, so a long path cannot swell the log.
  EXPECT_EQ(loggedPath("/" + std::string(500, 'x')).size(), 200u);
  HttpRequest refused;  // refused before it had a method or target
  // The missing method and target become dashes, which keeps the number of columns, and 1500
  // microseconds are cut, not rounded, to 1 ms.
  EXPECT_EQ(accessLogLine(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)),
                          refused, {.status = 431, .bytes = 12, .took = 1500us}),
            "2026-01-01T00:00:00Z - - 431 12 1");
}

// Two instances on one PostgreSQL database, as behind a proxy: uploads alternate between them,
// the hourly limit counts both, a delete through one is seen by the other, and old reports are
// swept once.
TEST(PostgresSite, TwoInstancesShareOneStore) {
  TempFolder dir;
  const auto clock = dir.path() / "clock";
  const int64_t t0 = 1767225600;  // 2026-01-01T00:00:00Z
  const int64_t day = 86400;
  // Both instances read this one file, so they agree on the time as two machines with set clocks
  // would.
  writeFile(clock, std::to_string(t0));
  const std::vector<std::string> args = {"-db",
                                         testing::freshPostgresUri(),
                                         "-keep-days",
                                         "30",
                                         "-uploads-per-hour",
                                         "3",
                                         "-db-conns",
                                         "2",
                                         "-quiet"};
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TARVO_TEST_CLOCK_FILE", clock.string()}};
  // Both get the same arguments, and so the same database. The ports differ because each asks the
  // system for one.
  SiteProcess a(dir.path(), args, env), b(dir.path(), args, env);
  ASSERT_NE(a.port(), 0) << a.errors();
  ASSERT_NE(b.port(), 0) << b.errors();
  SiteProcess* sites[] = {&a, &b};

  Answer old = uploadReport(a.port(), report("uploaded on day 0"));
  ASSERT_EQ(old.status, 201) << old.body;
  const std::string oldId = json::parse(old.body)["id"].get<std::string>();
  // Day 20: the first upload has left the hour; three more, alternating, fill it.
  writeFile(clock, std::to_string(t0 + 20 * day));
  std::vector<json> kept;
  for (int i = 0; i < 3; ++i) {
    // The index runs 1, 0, 1: b takes uploads 0 and 2, a takes upload 1.
    Answer up = uploadReport(sites[(i + 1) % 2]->port(), report("upload " + std::to_string(i)));
    ASSERT_EQ(up.status, 201) << up.body;
    kept.push_back(json::parse(up.body));
  }
  // Neither instance has taken three uploads in this hour itself: a has one, b two. A refusal from
  // both shows that the limit is counted in the shared database.
  EXPECT_EQ(uploadReport(a.port(), report("one too many")).status, 429);
  EXPECT_EQ(uploadReport(b.port(), report("one too many")).status, 429);

  // Each report is read through the instance that did not take it.
  for (int i = 0; i < 3; ++i) {
    const std::string id = kept[i]["id"].get<std::string>();
    // The index runs 0, 1, 0, the reverse of the one used for uploading.
    EXPECT_EQ(testing::request(sites[i % 2]->port(), "GET", "/r/" + id).status, 200) << i;
  }
  // Removed through b, its page (already kept by a) is gone from a at once.
  const std::string gone = kept[1]["id"].get<std::string>();
  EXPECT_EQ(testing::request(
                b.port(), "DELETE", "/api/deep-reports/" + gone,
                "Authorization: Bearer " + kept[1]["deleteToken"].get<std::string>() + "\r\n")
                .status,
            204);
  // Asked of a, which had no part in the removal, so the answer has to come from the state of the
  // shared store.
  EXPECT_EQ(testing::request(a.port(), "GET", "/r/" + gone).status, 404);
  EXPECT_EQ(testing::request(a.port(), "GET", "/api/deep-reports/" + gone).status, 404);

  // Day 31: the hourly sweep of one instance takes the first report for both.
  ASSERT_EQ(testing::request(b.port(), "GET", "/r/" + oldId).status, 200);
  // As in the SQLite test, the cut is now day 1: the upload of day 0 goes and the three of day 20
  // stay.
  writeFile(clock, std::to_string(t0 + 31 * day));
  for (SiteProcess* site : sites)
    EXPECT_TRUE(eventually(
        [&] { return testing::request(site->port(), "GET", "/r/" + oldId).status == 404; }));
  EXPECT_EQ(testing::request(a.port(), "GET", "/r/" + kept[0]["id"].get<std::string>()).status,
            200);
  // Both instances sweep the same rows at about the same time, and neither may report an error
  // over it.
  EXPECT_EQ(a.errors() + b.errors(), "");
}

// The server stopped and started again while uploads go on: while it is gone uploads and views
// answer 503 and /readyz too, a site started meanwhile exits 1 with a dated error, and once it
// is back the site serves again by itself. Every upload answered 201 is readable afterwards,
// and every report stored is whole.
TEST(PostgresSite, ServerStoppedAndStartedDuringUploads) {
  TempFolder dir;
  const std::string uri = testing::freshPostgresUri();
  // The limit is set far above what the threads can send, so that no 429 gets among the statuses
  // compared at the end.
  SiteProcess site(dir.path(), {"-db", uri, "-uploads-per-hour", "100000", "-quiet"});
  ASSERT_NE(site.port(), 0) << site.errors();
  const std::string firstBody = report("before the stop");
  Answer first = uploadReport(site.port(), firstBody);
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string firstId = json::parse(first.body)["id"].get<std::string>();

  std::mutex mu;
  // sent starts with the first report because the final check goes through all rows of the table,
  // and that one is among them.
  std::set<std::string> acknowledged, sent = {firstBody};  // guarded by mu
  std::set<int> statuses;                                  // guarded by mu
  std::atomic<bool> stop{false};
  std::vector<std::thread> uploaders;
  for (int t = 0; t < 4; ++t)
    uploaders.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        // The thread's letter and the running number make each body different, so a stored row can
        // be matched to one upload.
        const std::string body =
            report(std::string(20'000, static_cast<char>('a' + t)) + std::to_string(i));
        Answer a = uploadReport(site.port(), body);
        std::lock_guard lock(mu);
        statuses.insert(a.status);
        // Recorded whatever the answer was, since a report may turn out to be stored although its
        // upload was not acknowledged.
        sent.insert(body);
        if (a.status == 201) acknowledged.insert(json::parse(a.body)["id"].get<std::string>());
      }
    });
  auto uploaded = [&] {
    std::lock_guard lock(mu);
    return acknowledged.size();
  };
  // Makes sure the stop falls into running traffic, with some reports already stored.
  EXPECT_TRUE(eventually([&] { return uploaded() >= 5; }));
  ASSERT_TRUE(testing::stopTestPostgres());

  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return statuses.contains(503);
  }));
  // This report was acknowledged before the stop, so 503 and not 404 is right: the store cannot be
  // asked, which does not mean the report is gone.
  Answer view = testing::request(site.port(), "GET", "/r/" + firstId);
  EXPECT_EQ(view.status, 503);
  EXPECT_EQ(view.body, "the report store is unavailable\n");
  EXPECT_EQ(testing::request(site.port(), "GET", "/readyz").status, 503);
  // A second site is started while the server is down. It must give up by itself, with a dated
  // line that says what it could not open, and not wait for the server.
  ProcessOutput refused = runProcess(30s, TARVO_SITE_PATH, {"-db", uri, "-addr", "127.0.0.1:0"});
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(std::regex_search(
      refused.output,
      std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d open postgresql:///postgres: connect: )")))
      << refused.output;

  ASSERT_TRUE(testing::startTestPostgres());
  // Counted from here, because the uploads acknowledged before the stop would otherwise satisfy
  // the check at once. The same running site must take five more.
  const size_t before = uploaded();
  EXPECT_TRUE(eventually([&] { return uploaded() >= before + 5; }));
  // Each thread completes the upload it is in and then leaves its loop. After the joins the sets
  // are read without the lock, as nobody else uses them.
  stop = true;
  for (auto& t : uploaders) t.join();
  EXPECT_EQ(testing::request(site.port(), "GET", "/readyz").status, 200);
  // Both must have occurred and nothing else: no other error status, and no 0 or the like from a
  // dropped connection.
  EXPECT_EQ(statuses, (std::set<int>{201, 503}));

  for (const std::string& id : acknowledged)
    EXPECT_EQ(testing::request(site.port(), "GET", "/api/deep-reports/" + id).status, 200) << id;
  // Whatever is stored, acknowledged or not, is one whole upload.
  auto store = PostgresReportStore::open(uri, 1);
  ASSERT_TRUE(store) << store.error().message;
  // A plain connection, so that the rows are seen as stored and not as the site would present
  // them.
  auto conn = PgConnection::connect(uri);
  ASSERT_TRUE(conn);
  auto rows = conn->exec("SELECT json FROM reports");
  ASSERT_TRUE(rows);
  // The one added is the first report, which is not in acknowledged. There may be more rows than
  // that, from uploads stored without being acknowledged.
  EXPECT_GE(static_cast<size_t>(rows->rows()), acknowledged.size() + 1);
  for (int row = 0; row < rows->rows(); ++row) {
    // A NULL becomes an empty text, which was not sent by anybody and so fails the check. A row
    // cut short fails it too, as whole texts are compared.
    const std::string stored = rows->value(row, 0).value_or("");
    EXPECT_TRUE(sent.contains(stored)) << row;
  }
  EXPECT_NE(site.errors().find("the report store is unavailable"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
