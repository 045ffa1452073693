/*
 * Pins the accept and refuse rules of the URL helpers by calling them on literal text. The two
 * address checks run through tables of input and expected verdict, so a new edge case is one more
 * row. The parsing helpers are compared with exact results, including the empty ones. The tests
 * share no state and can run in any order.
 */
#include "web/url_text.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Names must match as a whole: "127.0.0.1.evil.example" begins like a loopback address yet is
// refused. The rows with an empty addrHost show that a missing host is refused even though it
// equals the bound one.
TEST(UrlText, HostCheckAdmitsOnlyLoopbackNames) {
  struct Case {
    const char* host;
    const char* addrHost;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1:12399", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.8.9.10:80", "127.0.0.1", true},
      {"localhost:12399", "127.0.0.1", true},
      {"LocalHost", "127.0.0.1", true},
      {"localhost.:1", "127.0.0.1", true},
      {"[::1]:12399", "127.0.0.1", true},
      {"[0:0:0:0:0:0:0:1]", "127.0.0.1", true},
      {"scanbox:8080", "scanbox", true},  // the host the agent was told to bind
      {"[fe80::1]:80", "fe80::1", true},
      {"evil.example", "127.0.0.1", false},
      {"evil.example:12399", "127.0.0.1", false},
      {"localhost.evil.example", "127.0.0.1", false},
      {"127.0.0.1.evil.example", "127.0.0.1", false},
      {"192.0.2.1", "127.0.0.1", false},
      {"127.0.0.01", "127.0.0.1", false},
      {"127.0.0.1:80x", "127.0.0.1", false},
      {"127.0.0.1:1:2", "127.0.0.1", false},
      {"::1", "127.0.0.1", false},  // an IPv6 host needs its brackets
      {"[::2]", "127.0.0.1", false},
      {"[]", "", false},
      {"", "", false},
      {":80", "", false},
      {"198.51.100.5:12399", "127.0.0.1", false},
      {"0.0.0.0:12399", "127.0.0.1", false},
  };
  // EXPECT_EQ carries on after a mismatch, and the streamed host tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(hostAllowed(c.host, c.addrHost), c.want) << c.host;
}

// Unlike in a Host header, the port is required here. 65535 passes and 65536 does not; the
// twenty-digit port exceeds 64 bits, so it must be refused rather than wrap into range.
TEST(UrlText, ServedAddressMustBeLoopbackWithAPort) {
  struct Case {
    const char* address;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1:12399", true},
      {"127.0.0.1:0", true},
      {"127.200.3.4:65535", true},
      {"localhost:8080", true},
      {"LOCALHOST:1", true},
      {"[::1]:80", true},
      {"[0:0:0:0:0:0:0:1]:80", true},
      {"0.0.0.0:80", false},
      {":99999", false},
      {":80", false},  // no host: every interface
      {"192.0.2.1:80", false},
      {"[::]:80", false},
      {"[fe80::1]:80", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:99999999999999999999", false},
      {"127.0.0.1:", false},
      {"127.0.0.1", false},
      {"127.0.0.1:-1", false},
      {"127.0.0.1:http", false},
      {"::1:80", false},
      {"[::1]", false},
      {"[::1]80", false},
      {"localhost.evil.example:80", false},
      {"127.0.0.1.evil.example:80", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(loopbackAddress(c.address), c.want) << c.address;
}

TEST(UrlText, PathsAndQueries) {
  EXPECT_EQ(targetPath("/api/state?x=1"), "/api/state");
  EXPECT_EQ(targetPath("/api/%73tate"), "/api/state");
  EXPECT_EQ(targetPath("http://127.0.0.1:1/healthz?a"), "/healthz");
  EXPECT_EQ(targetPath("*"), "");
  // One broken escape empties the whole path; no partly decoded text comes back.
  EXPECT_EQ(targetPath("/bad%zz"), "");

  // The first of two "tests" pairs wins, and its %2C becomes a comma.
  EXPECT_EQ(queryValue("/api/start?tests=cpu%2Cgpu&tests=memory", "tests"), "cpu,gpu");
  EXPECT_EQ(queryValue("/api/start?a=1&tests=cpu+gpu", "tests"), "cpu gpu");
  EXPECT_EQ(queryValue("/api/start?tests=%zz&tests=disk", "tests"), "disk");
  // A name without "=" counts as present with an empty value, distinct from the nullopt of an
  // absent one.
  EXPECT_EQ(queryValue("/api/start?tests", "tests"), "");
  EXPECT_EQ(queryValue("/api/start", "tests"), std::nullopt);
  EXPECT_EQ(queryValue("/api/start?test=cpu", "tests"), std::nullopt);
}

TEST(UrlText, AddressesAndOrigins) {
  EXPECT_EQ(addressHost("127.0.0.1:12399"), "127.0.0.1");
  EXPECT_EQ(addressHost("[::1]:80"), "::1");
  EXPECT_EQ(addressHost(":80"), "");
  EXPECT_EQ(urlOrigin("https://tarvopc.example"), "https://tarvopc.example");
  // Scheme and host compare in lower case, and the port stays.
  EXPECT_EQ(urlOrigin("https://Site.Example:8443/base/?q#f"), "https://site.example:8443");
  EXPECT_EQ(urlOrigin("https://user@site.example/x"), "https://site.example");
  EXPECT_EQ(urlOrigin("site.example"), "");
  EXPECT_EQ(urlHost("https://site.example:8443/x"), "site.example");
}

}  // namespace
}  // namespace tarvo
