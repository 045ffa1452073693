/*
 * Checks the security scoring rules against hand-made readings, so the results do not depend on
 * the machine that runs the tests. secure() supplies an all-good reading, and the table test
 * changes one field of it per row; two other tests start from a default-constructed reading. The
 * last test goes through stageSecurity with a lambda as the query, which also covers the metrics
 * and the progress message. The platform wording comes from windowsWords(), so the expected texts
 * must follow that set.
 */
#include "stages/security.h"

#include <gtest/gtest.h>

#include "stages/stage_testing.h"

namespace tarvo {
namespace {

// Every probe read and good.
SecurityInfo secure() {
  // pendingReboot keeps its default, which has to be false for the 95 points expected of this
  // reading. latestUpdate and osBuild are displayed but earn no points.
  SecurityInfo s;
  s.secureBoot = "On";
  s.tpm = "Present, ready=True";
  s.defender = "Real-time=True, antivirus=True";
  s.firewall = "Domain=True, Private=True, Public=True";
  s.bitLocker = "On";
  s.latestUpdate = "KB5031354 10/11/2023 00:00:00";
  s.osBuild = "Microsoft Windows 11 Pro 10.0.22631 22631";
  return s;
}

// kSecureBoot repeats a literal in securityResult; the other three titles come from
// windowsWords(). A change of wording there has to be made here as well.
const std::string kSecureBoot = "Secure Boot is off";
const std::string kRealTime = "Real-time protection is off";
const std::string kFirewall = "A firewall profile is off";
const std::string kReboot = "A reboot is pending";

// The unchanged reading scores 60 + 10 + 10 + 10 + 5 = 95, so each row's distance from 95 is the
// effect of its one field. Real-time protection off gives 75, since it loses the 10 points and
// pays 10 more, while "Unknown" only loses them and gives 85. Three disabled firewall profiles
// cost the same as one.
TEST(SecurityResult, PointsPerCheck) {
  using Titles = std::vector<std::string>;
  using Field = std::string SecurityInfo::*;
  struct Case {
    Field field;  // changed from the all-good machine
    std::string value;
    int64_t want;
    Titles findings;
  };
  for (const auto& c : std::vector<Case>{
           {&SecurityInfo::osBuild, "unchanged", 95, {}},
           {&SecurityInfo::secureBoot, "Off", 70, {kSecureBoot}},
           {&SecurityInfo::secureBoot, "off", 70, {kSecureBoot}},
           {&SecurityInfo::secureBoot, "ON", 95, {}},
           {&SecurityInfo::secureBoot, "Unsupported", 85, {}},
           {&SecurityInfo::tpm, "Present, ready=False", 95, {}},
           {&SecurityInfo::tpm, "Not present", 85, {}},
           {&SecurityInfo::defender, "Real-time=False, antivirus=True", 75, {kRealTime}},
           {&SecurityInfo::defender, "Unknown", 85, {}},
           {&SecurityInfo::firewall, "Domain=True, Private=False, Public=True", 75, {kFirewall}},
           {&SecurityInfo::firewall, "Domain=False, Private=False, Public=False", 75, {kFirewall}},
           {&SecurityInfo::firewall, "Unknown", 85, {}},
           {&SecurityInfo::bitLocker, "Off", 90, {}},
           {&SecurityInfo::bitLocker, "Unknown", 90, {}},
           {&SecurityInfo::bitLocker, "1", 95, {}},  // the protection status as a number
       }) {
    // A fresh copy for each row keeps one row's change from leaking into the next.
    SecurityInfo info = secure();
    // Member access binds tighter than .*, so c.field is read first and then applied to info.
    info.*c.field = c.value;
    auto r = securityResult(info, windowsWords().security);
    EXPECT_EQ(r.score, c.want) << c.value;
    EXPECT_EQ(titles(*r.findings), c.findings) << c.value;
  }
}

TEST(SecurityResult, UnreadableMachine) {
  // The defaults read as "Unknown", which no check matches, so the score stays at its starting 50
  // and nothing is reported.
  SecurityInfo unknown;
  auto r = securityResult(unknown, windowsWords().security);
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(r.score, 50);
  EXPECT_TRUE(r.findings->empty());
  EXPECT_EQ(r.summary, "Secure Boot Unknown · TPM Unknown · firewall Unknown");

  // The same reading with only the flag raised: 50 − 5 = 45, and the reboot finding stands alone.
  unknown.pendingReboot = true;
  r = securityResult(unknown, windowsWords().security);
  EXPECT_EQ(r.score, 45);
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding(
                "info", kReboot, "Windows has updates or servicing work waiting for a restart.",
                "Restart when convenient so the changes take effect.")}));
}

TEST(SecurityResult, EveryProblemAtOnce) {
  // tpm and bitLocker keep their defaults and add nothing, which makes this the lowest score the
  // table of points can give.
  SecurityInfo s;
  s.secureBoot = "Off";
  s.defender = "Real-time=False, antivirus=False";
  s.firewall = "Domain=True, Private=True, Public=False";
  s.pendingReboot = true;
  auto r = securityResult(s, windowsWords().security);
  EXPECT_EQ(r.score, 10);  // 35 − 10 − 10 − 5
  // Vector equality is sensitive to order, so this also fixes the order of the findings: that of
  // the checks in securityResult.
  EXPECT_EQ(
      *r.findings,
      (std::vector<Finding>{
          finding("warn", kSecureBoot, "Secure Boot is disabled, so boot-time tampering is easier.",
                  "Enable Secure Boot in the firmware if the OS supports it."),
          finding("warn", kRealTime, "Microsoft Defender real-time protection is disabled.",
                  "Turn real-time protection back on, or confirm another antivirus is "
                  "active."),
          finding("warn", kFirewall, "At least one Windows firewall profile is disabled.",
                  "Enable the firewall for Domain, Private and Public profiles."),
          finding("info", kReboot, "Windows has updates or servicing work waiting for a restart.",
                  "Restart when convenient so the changes take effect."),
      }));
}

TEST(StageSecurity, ShowsTheReadingsAsMetrics) {
  App app(AppConfig{});
  SecurityStageOptions o;
  o.words = windowsWords().security;
  o.security = [] {
    SecurityInfo s = secure();
    s.pendingReboot = true;
    return s;
  };
  // A default-constructed token has no stop state, so it can never ask for a stop.
  auto r = stageSecurity(app, std::stop_token{}, o);
  // ASSERT ends the test here on an error, before r is dereferenced below.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->metrics, (std::vector<Metric>{
                             metric("Secure Boot", "On"),
                             metric("TPM", "Present, ready=True"),
                             metric("Defender", "Real-time=True, antivirus=True"),
                             metric("Firewall", "Domain=True, Private=True, Public=True"),
                             metric("BitLocker", "On"),
                             metric("Pending reboot", "Yes"),
                             metric("Latest update", "KB5031354 10/11/2023 00:00:00"),
                             metric("OS build", "Microsoft Windows 11 Pro 10.0.22631 22631"),
                         }));
  EXPECT_EQ(r->summary,
            "Secure Boot On · TPM Present, ready=True · firewall Domain=True, Private=True, "
            "Public=True");
  // The all-good 95 less 5 for the pending reboot.
  EXPECT_EQ(r->score, 90);
  EXPECT_EQ(
      logMessages(app),
      (std::vector<std::string>{"Checking Secure Boot, TPM, Defender, firewall and encryption"}));
}

}  // namespace
}  // namespace tarvo
