/*
 * Pins down the command-line contract of parseOptions, parseScanOptions and usageText. The cases
 * compare whole messages, exit statuses and parsed values, so a changed word in the listing or in
 * a problem text fails here. They rest on one rule: an outcome either holds options, or holds none
 * and carries status 0 for help or 2 for a problem. The Options group covers the agent's own
 * arguments. The ScanOptions group covers those after "scan", which start from an already filled
 * Options.
 */
#include "engine/options.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

constexpr const char* kSite = "https://tarvopc.example";

// Parses with a fixed program name and site and no address check, so any -addr text is accepted
// here. Cases about the check call parseOptions directly.
OptionsOutcome parse(std::vector<std::string> args) { return parseOptions(args, "agent", kSite); }

// Compares the listing byte for byte, including the tab before each description. String defaults
// are quoted and integer defaults are not, while a flag or a string with an empty default shows
// none.
TEST(Options, ListingIsExact) {
  EXPECT_EQ(usageText("./tarvo-deep-scan", kSite),
            "Usage of ./tarvo-deep-scan:\n"
            "  -addr string\n"
            "    \tlocal address for the scan UI (default \"127.0.0.1:12399\")\n"
            "  -disk-mb int\n"
            "    \ttemporary storage file size in MB (default 256)\n"
            "  -memory-mb int\n"
            "    \tmemory buffer size in MB (default 256)\n"
            "  -no-open\n"
            "    \tdo not open a browser\n"
            "  -site string\n"
            "    \tsite used for upload and network speed tests (default "
            "\"https://tarvopc.example\")\n"
            "  -tests string\n"
            "    \tcomma-separated tests: "
            "cpu,gpu,memory,storage,network,display,audio,power,security,stability\n"
            "Commands: scan, history, version (run 'tarvo-deep-scan COMMAND -h')\n");
  // A build without a default site shows none; quotes in a default are escaped.
  EXPECT_NE(usageText("a", "").find("speed tests\n"), std::string::npos);
  // The site x"y must appear as "x\"y", so that a quote inside a default cannot be read as its
  // end.
  EXPECT_NE(usageText("a", "x\"y").find("(default \"x\\\"y\")"), std::string::npos);
}

// Options itself leaves the site empty, so the value expected here can only come from the
// defaultSite argument.
TEST(Options, DefaultsWhenNothingIsGiven) {
  OptionsOutcome o = parse({});
  ASSERT_TRUE(o.options);
  EXPECT_EQ(o.options->addr, "127.0.0.1:12399");
  EXPECT_EQ(o.options->site, kSite);
  EXPECT_EQ(o.options->memoryMB, 256);
  EXPECT_EQ(o.options->diskMB, 256);
  EXPECT_FALSE(o.options->noOpen);
  EXPECT_EQ(o.options->tests, "");
}

// Mixes one and two dashes with both ways of giving a value. 0x40 is read as hexadecimal, giving
// 64, and "-5" after --disk-mb is its value although it starts with a dash.
TEST(Options, AcceptedForms) {
  OptionsOutcome o =
      parse({"-addr", "127.0.0.1:0", "--site=http://127.0.0.1:9/x", "-memory-mb=0x40", "--disk-mb",
             "-5", "-no-open", "-tests=cpu, gpu", "rest", "-addr=x"});
  // ASSERT leaves the test on failure, which keeps the lines below from dereferencing an empty
  // optional.
  ASSERT_TRUE(o.options) << o.message;
  EXPECT_EQ(o.options->addr, "127.0.0.1:0");
  EXPECT_EQ(o.options->site, "http://127.0.0.1:9/x");
  EXPECT_EQ(o.options->memoryMB, 64);
  EXPECT_EQ(o.options->diskMB, -5);
  EXPECT_TRUE(o.options->noOpen);
  EXPECT_EQ(o.options->tests, "cpu, gpu");
  // Parsing stopped at the first non-option; what follows is left alone.
  EXPECT_EQ(o.rest, (std::vector<std::string>{"rest", "-addr=x"}));

  // "--" ends the options; a lone "-" is not an option.
  EXPECT_EQ(parse({"--", "-addr", "x"}).rest, (std::vector<std::string>{"-addr", "x"}));
  // Unlike "--", which is consumed, the lone "-" stays as the first of the remaining arguments.
  EXPECT_EQ(parse({"-", "-addr"}).rest, (std::vector<std::string>{"-", "-addr"}));
  // An empty value is a value.
  EXPECT_EQ(parse({"-tests="}).options->tests, "");
}

// The accepted spellings include 1, 0, T and False besides true and false. Each is attached with
// "=", the only way to give a flag a value.
TEST(Options, FlagValues) {
  struct Case {
    const char* arg;
    bool want;
  };
  for (auto [arg, want] :
       {Case{"-no-open=true", true}, Case{"-no-open=1", true}, Case{"--no-open=T", true},
        Case{"-no-open=false", false}, Case{"-no-open=0", false}, Case{"-no-open=False", false}}) {
    OptionsOutcome o = parse({arg});
    ASSERT_TRUE(o.options) << arg;
    EXPECT_EQ(o.options->noOpen, want) << arg;
  }
  // A flag never takes the next argument as its value.
  EXPECT_EQ(parse({"-no-open", "false"}).rest, std::vector<std::string>{"false"});
}

// The prefix picks the base: 010 is octal 8, 0o17 is 15, 0b101 is 5 and 0X1f is 31. A single
// underscore may separate digits or follow the prefix. The last two values are the ends of the
// int64_t range, which must parse without overflow.
TEST(Options, IntegerForms) {
  struct Case {
    const char* text;
    int64_t want;
  };
  for (auto [text, want] :
       {Case{"512", 512}, Case{"+7", 7}, Case{"-0", 0}, Case{"0", 0}, Case{"010", 8},
        Case{"0o17", 15}, Case{"0b101", 5}, Case{"0X1f", 31}, Case{"1_000", 1000},
        Case{"0x_1F", 31}, Case{"9223372036854775807", INT64_MAX},
        Case{"-9223372036854775808", INT64_MIN}}) {
    // The number is passed as a separate argument, so "-0" and the lowest int64_t also show that a
    // leading dash does not turn a value into an option.
    OptionsOutcome o = parse({"-memory-mb", text});
    ASSERT_TRUE(o.options) << text << ": " << o.message;
    EXPECT_EQ(o.options->memoryMB, want) << text;
  }
}

// Each problem text is followed by a newline and the full listing, and no options are returned.
TEST(Options, ProblemsEndWithStatusTwoAndTheListing) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  // Twenty nines exceed the int64_t maximum of about 9.2e18, which is reported as out of range,
  // apart from text that is no integer at all. "09" fails because the leading 0 selects octal,
  // which has no digit 9. An unknown option is named with one dash and without its value, so
  // --port=1 is reported as -port.
  const Case cases[] = {
      {{"-memory-mb=abc"}, "invalid value \"abc\" for flag -memory-mb: parse error"},
      {{"-disk-mb", "1.5"}, "invalid value \"1.5\" for flag -disk-mb: parse error"},
      {{"-disk-mb", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -disk-mb: value out of range"},
      {{"-memory-mb", ""}, "invalid value \"\" for flag -memory-mb: parse error"},
      {{"-memory-mb", "1__0"}, "invalid value \"1__0\" for flag -memory-mb: parse error"},
      {{"-memory-mb", "0x"}, "invalid value \"0x\" for flag -memory-mb: parse error"},
      {{"-memory-mb", "09"}, "invalid value \"09\" for flag -memory-mb: parse error"},
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"--port=1"}, "flag provided but not defined: -port"},
      {{"-addr"}, "flag needs an argument: -addr"},
      {{"-no-open=yes"}, "invalid boolean value \"yes\" for -no-open: parse error"},
      {{"---addr"}, "bad flag syntax: ---addr"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    OptionsOutcome o = parse(c.args);
    EXPECT_FALSE(o.options) << c.problem;
    EXPECT_EQ(o.exitStatus, 2) << c.problem;
    EXPECT_EQ(o.message, std::string(c.problem) + "\n" + usageText("agent", kSite));
  }
}

// The check only answers yes or no; the reason in the message is the parser's own fixed wording.
TEST(Options, AddressCheckRefusesWithTheListing) {
  // Accepts a single made-up address and so would refuse the built-in default. That makes the
  // later parse without arguments proof that the default bypasses the check.
  AddressCheck onlyGood = [](const std::string& addr) { return addr == "good:1"; };
  OptionsOutcome bad = parseOptions({"-addr", "0.0.0.0:80"}, "agent", kSite, onlyGood);
  EXPECT_FALSE(bad.options);
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.message,
            "invalid value \"0.0.0.0:80\" for flag -addr: must be a loopback address (127.0.0.1, "
            "[::1] or localhost) with a port from 0 to 65535\n" +
                usageText("agent", kSite));
  // The value is quoted as every other refused value is.
  EXPECT_TRUE(parseOptions({"-addr=a\"b"}, "agent", kSite, onlyGood)
                  .message.starts_with("invalid value \"a\\\"b\" for flag -addr: "));
  // The default is not checked; a given good value is taken.
  EXPECT_TRUE(parseOptions({}, "agent", kSite, onlyGood).options);
  EXPECT_EQ(parseOptions({"-addr=good:1"}, "agent", kSite, onlyGood).options->addr, "good:1");
}

// Help ends parsing at once: the unknown -bogus after it is not reported, and the status is 0
// instead of 2. The flag before it does not matter either.
TEST(Options, HelpPrintsTheListingWithStatusZero) {
  for (const char* arg : {"-h", "-help", "--help", "--h"}) {
    OptionsOutcome o = parse({"-no-open", arg, "-bogus"});
    EXPECT_FALSE(o.options) << arg;
    EXPECT_EQ(o.exitStatus, 0) << arg;
    EXPECT_EQ(o.message, usageText("agent", kSite)) << arg;
  }
}

// Settings not given after "scan" keep the agent's values, and those given replace them one by
// one: in the second parse the memory size stays 64 while the disk size becomes 8.
TEST(ScanOptions, StartFromTheAgentsOwnAndTakeTheirOwn) {
  Options agent;
  agent.site = kSite;
  agent.memoryMB = 64;
  agent.tests = "cpu";
  ScanOptionsOutcome o = parseScanOptions({}, "agent", agent);
  ASSERT_TRUE(o.options) << o.message;
  EXPECT_EQ(o.options->site, kSite);
  EXPECT_EQ(o.options->memoryMB, 64);
  EXPECT_EQ(o.options->diskMB, 256);
  EXPECT_EQ(o.options->tests, "cpu");
  EXPECT_FALSE(o.options->json || o.options->upload);
  EXPECT_EQ(o.options->out, "");

  // The test list is accepted in upper case, with a space and with a trailing comma, and is kept
  // as typed, not normalised.
  o = parseScanOptions({"-json", "--upload", "-out=r.json", "-disk-mb", "8", "-tests",
                        "GPU, audio,", "-site", "http://127.0.0.1:9"},
                       "agent", agent);
  ASSERT_TRUE(o.options) << o.message;
  EXPECT_TRUE(o.options->json && o.options->upload);
  EXPECT_EQ(o.options->out, "r.json");
  EXPECT_EQ(o.options->diskMB, 8);
  EXPECT_EQ(o.options->memoryMB, 64);
  EXPECT_EQ(o.options->tests, "GPU, audio,");
  EXPECT_EQ(o.options->site, "http://127.0.0.1:9");
}

// The scan listing names the command after the program, has its own set of options and ends
// without the line of commands. Its site default is the one held by the agent's options.
TEST(ScanOptions, ListingAndProblems) {
  Options agent;
  agent.site = kSite;
  ScanOptionsOutcome help = parseScanOptions({"-h"}, "./tarvo-deep-scan", agent);
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.message,
            "Usage of ./tarvo-deep-scan scan:\n"
            "  -disk-mb int\n"
            "    \ttemporary storage file size in MB (default 256)\n"
            "  -json\n"
            "    \tprint the saved report's JSON instead of the summary\n"
            "  -memory-mb int\n"
            "    \tmemory buffer size in MB (default 256)\n"
            "  -out string\n"
            "    \talso write the report to this file\n"
            "  -site string\n"
            "    \tsite used for upload and network speed tests (default "
            "\"https://tarvopc.example\")\n"
            "  -tests string\n"
            "    \tcomma-separated tests: "
            "cpu,gpu,memory,storage,network,display,audio,power,security,stability\n"
            "  -upload\n"
            "    \tupload the finished report to the site and print its address\n");

  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // -addr belongs to the agent alone, so it is unknown here. -json takes no separate value, which
  // leaves "now" over as an unexpected argument. For a bad test list the message quotes the whole
  // value and then names the one unknown entry.
  const Case cases[] = {
      {{"-addr", "x"}, "flag provided but not defined: -addr"},
      {{"-json", "now"}, "unexpected argument \"now\""},
      {{"-tests", "cpu,memroy"},
       "invalid value \"cpu,memroy\" for flag -tests: unknown test \"memroy\""},
      {{"-memory-mb", "many"}, "invalid value \"many\" for flag -memory-mb: parse error"},
  };
  for (const auto& c : cases) {
    ScanOptionsOutcome o = parseScanOptions(c.args, "./tarvo-deep-scan", agent);
    EXPECT_FALSE(o.options) << c.problem;
    EXPECT_EQ(o.exitStatus, 2) << c.problem;
    // The help text obtained above serves as the expected listing, so help and problems must print
    // the same one.
    EXPECT_EQ(o.message, c.problem + "\n" + help.message);
  }
  // A misspelt test given before the word is caught the same way.
  agent.tests = "gpx";
  // No scan argument is given, so status 2 can only come from checking the inherited test list.
  EXPECT_EQ(parseScanOptions({}, "a", agent).exitStatus, 2);
}

}  // namespace
}  // namespace tarvo
