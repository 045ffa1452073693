#include "probes/windows/powershell.h"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace tarvo {

// A record shaped like the collectors' records, with pre-filled defaults.
struct ProbeDisk {
  // "Unknown" and -1 differ from an empty text and zero, so a field that was left alone can be
  // told from one that was filled with an empty value.
  std::string name = "Unknown";
  int64_t size = -1;
  double temp = 0;
  bool healthy = false;
  std::vector<std::string> tags;
};

// The JsonRecord concept finds this overload by argument-dependent lookup, so it has to stay in
// the namespace of ProbeDisk. Without it psJSON would not accept the type and the tests would not
// compile.
void decodeFields(FieldDecoder& d, ProbeDisk& disk) {
  d.field("name", disk.name);
  d.field("size", disk.size);
  d.field("temp", disk.temp);
  d.field("healthy", disk.healthy);
  d.field("tags", disk.tags);
}

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One stand-in answering the script "query" with `fixture` (directives, "---", body).
struct Answer {
  FakePowerShell fake;
  explicit Answer(const std::string& fixture) {
    // The fixture supplies its own "---" before any body; what stands ahead of that line is read
    // as directives, such as "exit: 2".
    fake.addFixture("answer", "match: query\n" + fixture);
  }
};

// Reading error() of a result that succeeded is undefined, so success gets a text of its own.
std::string messageOf(const Result<void>& r) { return r ? "(no error)" : r.error().message; }

TEST(Ps, PassesTheArgumentsInOrderWithThePreludes) {
  // The comparison at the end builds its expectation from the same constant and would follow any
  // edit to the prelude. The fixed length makes such an edit show up here.
  EXPECT_EQ(kQuietPrelude.size(), 83u);
  Answer answer("echo: argv\n");
  // The script gathers what command-line quoting can damage: line breaks, quotes, backslashes
  // directly before a quote, and a trailing space and tab. The "# query" comment is there only so
  // that the fixture matches.
  const std::string script =
      "Get-CimInstance Win32_DiskDrive | # query\n  Select-Object Model, \"Size\" |\n"
      "  ConvertTo-Json -Compress  \\\"x\\\\\" \t";
  std::vector<std::string> args;
  ASSERT_TRUE(psJSON(script, args)) << messageOf(psJSON(script, args));
  EXPECT_EQ(args, (std::vector<std::string>{
                      "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                      std::string(kQuietPrelude) + std::string(kUtf8Prelude) + script}));
}

TEST(PsJSON, FillsARecordLeniently) {
  Answer answer(R"(---
{"name": "Samsung SSD", "size": 512110190592, "temp": null, "extra": [1, 2], "tags": ["nvme"]}
)");
  ProbeDisk disk;
  // A value other than the default of 0 shows that null keeps what the caller had put there, not
  // merely the default.
  disk.temp = 41.5;
  auto r = psJSON("query", disk);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(disk.name, "Samsung SSD");
  // The size does not fit in 32 bits, so a narrower conversion on the way would be seen.
  EXPECT_EQ(disk.size, 512110190592);
  EXPECT_EQ(disk.temp, 41.5);  // null leaves the field
  EXPECT_FALSE(disk.healthy);  // missing key keeps the default
  EXPECT_EQ(disk.tags, std::vector<std::string>{"nvme"});
}

TEST(PsJSON, SkipsAByteOrderMark) {
  Answer answer("---\n\xEF\xBB\xBF{\"name\":\"Samsung SSD\",\"size\":512110190592}\r\n");
  ProbeDisk disk;
  auto r = psJSON("query", disk);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(disk.name, "Samsung SSD");
  EXPECT_EQ(disk.size, 512110190592);
}

TEST(PsJSON, AWronglyTypedFieldIsReportedWhileTheOthersAreFilled) {
  Answer answer(R"(---
{"name": 7, "size": 100, "temp": "hot", "healthy": true}
)");
  ProbeDisk disk;
  auto r = psJSON("query", disk);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("PowerShell JSON: ")) << r.error().message;
  // Two fields have the wrong kind, and the message names the first of them. The quoted output
  // follows directly, hence the "{".
  EXPECT_TRUE(r.error().message.starts_with("PowerShell JSON: name must be text: {"))
      << r.error().message;
  EXPECT_EQ(disk.name, "Unknown");
  EXPECT_EQ(disk.size, 100);
  EXPECT_EQ(disk.temp, 0);
  // This key comes after the wrongly typed ones, so its value shows that decoding went on past the
  // errors.
  EXPECT_TRUE(disk.healthy);
}

// The text has to parse as a whole before any field is decoded, so even the complete "name" and
// "size" pairs are not taken over.
TEST(PsJSON, InvalidSyntaxLeavesTheTargetUntouched) {
  Answer answer("---\n{\"name\": \"half\", \"size\": 5,\n");
  ProbeDisk disk;
  auto r = psJSON("query", disk);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("PowerShell JSON: ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(": {\"name\": \"half\", \"size\": 5,"))
      << r.error().message;
  EXPECT_EQ(disk.name, "Unknown");
  EXPECT_EQ(disk.size, -1);
}

// Standard error is merged into the output, so a warning ahead of valid JSON makes the whole text
// unparseable. Quoting that text in the message is what lets a reader see the cause.
TEST(PsJSON, StandardErrorBeforeTheJsonFailsTheDecodeAndIsQuoted) {
  Answer answer("stderr: WARNING: the disk is slow to answer\n---\n{\"name\": \"x\"}\n");
  ProbeDisk disk;
  auto r = psJSON("query", disk);
  ASSERT_FALSE(r);
  std::string message = r.error().message;
  // The line break after the warning may arrive as CRLF; without the carriage returns one expected
  // text fits either form.
  message.erase(std::remove(message.begin(), message.end(), '\r'), message.end());
  EXPECT_TRUE(message.starts_with("PowerShell JSON: ")) << message;
  EXPECT_TRUE(message.ends_with(": WARNING: the disk is slow to answer\n{\"name\": \"x\"}"))
      << message;
  EXPECT_EQ(disk.name, "Unknown");
}

TEST(PsJSON, ADecodeFailureQuotesTheFirst200Characters) {
  // 1,000 two-byte characters: the cut counts characters and never splits one.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "é";
  Answer answer("---\n" + text + "\n");
  ProbeDisk disk;
  auto r = psJSON("query", disk);
  ASSERT_FALSE(r);
  const std::string& message = r.error().message;
  // 200 characters of two bytes each make 400 bytes.
  EXPECT_TRUE(message.ends_with(": " + text.substr(0, 400))) << message;
  // One more character before those 400 bytes would mean a cut at 201. Together with the check
  // above this pins the cut to exactly 200.
  EXPECT_FALSE(message.ends_with("é" + text.substr(0, 400))) << message;
}

// The exit status matters only when nothing was printed, because outputToDecode returns the run's
// error only for empty text.
TEST(PsJSON, JsonPrintedBeforeAFailedExitCountsAsSuccess) {
  Answer answer("exit: 1\n---\n{\"name\": \"still read\"}\n");
  ProbeDisk disk;
  auto r = psJSON("query", disk);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(disk.name, "still read");
}

TEST(PsJSON, OutcomesWithoutOutput) {
  struct Case {
    std::string fixture;
    std::string want;
  };
  // These errors arise before any decoding, so they carry no "PowerShell JSON" prefix and read the
  // same from psJSON and psJSONArray.
  for (const auto& [fixture, want] : {
           Case{"", "empty PowerShell output"}, Case{"---\n \r\n\t\n", "empty PowerShell output"},
           Case{"exit: 2\n", "exit status 2"},
           Case{"---\n\xEF\xBB\xBF\r\n", "empty PowerShell output"},  // a byte-order mark alone
       }) {
    Answer answer(fixture);
    ProbeDisk disk;
    EXPECT_EQ(messageOf(psJSON("query", disk)), want) << fixture;
    std::vector<ProbeDisk> list;
    EXPECT_EQ(messageOf(psJSONArray("query", list)), want) << fixture;
  }
}

TEST(PsJSON, ATimeOutIsReturnedUnchanged) {
  Answer answer("sleep: 60\n---\n{}\n");
  ProbeDisk disk;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(messageOf(psJSON("query", disk, 1s)), "powershell.exe timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(PsJSON, DecodesADictionaryWithDoubles) {
  Answer answer(R"(---
{"Manufacturer": "Contoso", "Cores": 8, "Speed": 3.5, "Ids": [1, 2], "Board": {"Rev": 2}, "Gone": null}
)");
  // The key set beforehand shows that decoding merges into an existing dictionary instead of
  // replacing it.
  json system = json::object({{"kept", "yes"}});
  auto r = psJSON("query", system);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(system["kept"], "yes");
  EXPECT_EQ(system["Manufacturer"], "Contoso");
  EXPECT_TRUE(system["Cores"].is_number_float());
  EXPECT_EQ(toInt(jsonAt(system, "Cores")), 8);
  EXPECT_TRUE(system["Ids"][0].is_number_float());
  EXPECT_TRUE(system["Board"]["Rev"].is_number_float());
  // The contains() test has to come first, because indexing a missing key would add it as null and
  // the check would pass by itself. Unlike a record field, a dictionary takes a null over.
  EXPECT_TRUE(system.contains("Gone") && system["Gone"].is_null());
}

TEST(PsJSON, ADictionaryTakesOnlyAnObject) {
  Answer answer("---\n[1, 2]\n");
  json target = json::object({{"kept", 1}});
  // The kind of the value is checked before the dictionary is touched, so a refused list leaves
  // the earlier key in place.
  EXPECT_FALSE(psJSON("query", target));
  EXPECT_EQ(target, json::object({{"kept", 1}}));
}

TEST(PsJSONArray, WrapsABareObjectAndDecodesLists) {
  struct Case {
    std::string output;
    std::vector<std::string> names;
  };
  for (const auto& [output, names] : {
           Case{R"({"name": "only"})", {"only"}},
           Case{"  {\"name\": \"padded\"}\n", {"padded"}},
           Case{"[]", {}},
           Case{R"([{"name": "a"}, {"size": 1}])", {"a", "Unknown"}},
           // A console set to UTF-8 with a signature starts the output with a byte-order mark.
           Case{"\xEF\xBB\xBF{\"name\":\"after a mark\"}\r\n", {"after a mark"}},
           Case{"\xEF\xBB\xBF [{\"name\":\"a\"}]", {"a"}},
       }) {
    Answer answer("---\n" + output);
    // The old entry has to be gone from every result, even for "[]": a decoded list replaces the
    // target's contents and is not appended to them.
    std::vector<ProbeDisk> disks(1);
    disks[0].name = "previous";
    auto r = psJSONArray("query", disks);
    ASSERT_TRUE(r) << output << ": " << r.error().message;
    std::vector<std::string> got;
    for (const auto& d : disks) got.push_back(d.name);
    EXPECT_EQ(got, names) << output;
  }
}

TEST(PsJSONArray, FailuresQuoteTheWrappedText) {
  Answer answer("---\n{\"name\": 5}\n");
  std::vector<ProbeDisk> disks;
  auto r = psJSONArray("query", disks);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("PowerShell JSON array: ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(": [{\"name\": 5}]")) << r.error().message;
  // A bad element does not empty the list: the entry stays with its defaults although the call
  // fails, so a caller that ignores the error still sees it.
  ASSERT_EQ(disks.size(), 1u);  // the wrongly typed field alone is left out
  EXPECT_EQ(disks[0].name, "Unknown");
}

// Only output starting with "{" is wrapped. A bare text is not turned into a one-element list; it
// is refused before the target changes.
TEST(PsJSONArray, OutputThatIsNoListLeavesTheListAlone) {
  Answer answer("---\n\"one\"\n");
  std::vector<std::string> list{"kept"};
  auto r = psJSONArray("query", list);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.ends_with(": \"one\"")) << r.error().message;
  EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

// Decoding copies and walks the parsed value recursively; output nested tens of thousands of
// levels deep once ran the decoder off the end of the stack. The limit keeps it far away.
TEST(PsJSON, OutputNestedBeyondTheLimitIsRefusedUnparsed) {
  struct Case {
    size_t depth;
    bool decodes;
  };
  // The text puts depth - 1 brackets around an innermost list, so 511 + 1 gives the 512 levels
  // that still decode and 512 + 1 the 513 that do not. If the "[{" inside the text counted, the
  // first case would be refused as well.
  for (auto [depth, decodes] : {Case{512, true}, Case{513, false}}) {
    // Brackets inside a text do not count.
    std::string text = std::string(depth - 1, '[') + R"(["[{"])" + std::string(depth - 1, ']');
    std::vector<json> list{"kept"};
    ProcessOutput run{.output = text, .error = std::nullopt};
    auto r = detail::decodeOutput(run, list, /*asList=*/true);
    EXPECT_EQ(r.has_value(), decodes) << depth << ": " << messageOf(r);
    if (decodes) {
      ASSERT_EQ(list.size(), 1u);
      // The outermost list becomes the target itself, so its single element is the next list down.
      EXPECT_TRUE(list[0].is_array()) << depth;
    } else {
      EXPECT_TRUE(
          messageOf(r).starts_with("PowerShell JSON array: nested more than 512 levels deep: ["))
          << messageOf(r).substr(0, 80);
      EXPECT_TRUE(list == std::vector<json>{"kept"}) << depth;  // too deep to print
    }
  }
}

TEST(IsAdmin, TrueOnlyForATrueAnswer) {
  struct Case {
    std::string fixture;
    bool want;
  };
  // Letter case and surrounding white space do not matter, but the answer must be that one word. A
  // failed exit turns even "True" into no, whereas psJSON would still accept what was printed.
  for (const auto& [fixture, want] : {
           Case{"---\nTrue", true},
           Case{"---\ntrue\n", true},
           Case{"---\nTRUE\r\n", true},
           Case{"---\nFalse\n", false},
           Case{"", false},
           Case{"exit: 1\n---\nTrue\n", false},
           Case{"---\nTrue but more\n", false},
       }) {
    FakePowerShell fake;
    fake.addFixture(
        "admin",
        "match: IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)\n" + fixture);
    // The check runs without the quiet prelude; a prelude would meet this answer instead.
    fake.addFixture(
        "with-prelude",
        "match: SilentlyContinue\nmatch: IsInRole([Security.Principal.WindowsBuiltInRole]"
        "::Administrator)\n---\nFalse\n");
    EXPECT_EQ(isAdmin(), want) << fixture;
  }
}

TEST(IsAdmin, FalseWhenTheCheckTimesOut) {
  FakePowerShell fake;
  // The answer would be "True" if the check waited for it, so a false result can only come from
  // the limit.
  fake.addFixture("admin", "match: IsInRole\nsleep: 60\n---\nTrue\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(isAdmin(1s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(IsAdmin, SharedFixtureAnswers) {
  FakePowerShell fake(/*shared=*/true);
  // No fixture is added here; the shared set supplies the answer, and the check runs with its
  // default limit.
  EXPECT_TRUE(isAdmin());
}

TEST(Converters, LooselyTypedValues) {
  json values = json::parse(R"({
    "padded": " 12.5 ", "word": "abc", "yes": true, "eight": 8, "fraction": 8.9,
    "negative": -8.9, "plus": "+3", "exp": "1e3", "null": null, "list": [1, "a"],
    "object": {"a": 1}, "empty": "", "big": 1e300, "huge": "1e999"
  })");
  struct Case {
    const char* key;
    double asFloat;
    int64_t asInt;
  };
  // Texts holding a number are parsed after trimming, and whole numbers are cut toward zero, so
  // -8.9 gives -8. The number 1e300 is capped at the largest int64_t, while the text "1e999"
  // exceeds a double and counts as 0, like booleans, lists and objects. "absent" is not among the
  // values and stands for a missing key.
  for (const auto& [key, asFloat, asInt] : {
           Case{"padded", 12.5, 12},
           Case{"word", 0, 0},
           Case{"yes", 0, 0},
           Case{"eight", 8, 8},
           Case{"fraction", 8.9, 8},
           Case{"negative", -8.9, -8},
           Case{"plus", 3, 3},
           Case{"exp", 1000, 1000},
           Case{"null", 0, 0},
           Case{"absent", 0, 0},
           Case{"list", 0, 0},
           Case{"object", 0, 0},
           Case{"empty", 0, 0},
           Case{"big", 1e300, std::numeric_limits<int64_t>::max()},
           Case{"huge", 0, 0},
       }) {
    EXPECT_EQ(toFloat(jsonAt(values, key)), asFloat) << key;
    EXPECT_EQ(toInt(jsonAt(values, key)), asInt) << key;
  }
  EXPECT_EQ(toFloat(nullptr), 0);

  // Elements keep their own kinds, here a number and a text. Anything that is not a list gives an
  // empty result, not a list of one.
  EXPECT_EQ(toSlice(jsonAt(values, "list")), (std::vector<json>{json(1), json("a")}));
  for (const char* key : {"absent", "null", "object", "word", "eight"})
    EXPECT_TRUE(toSlice(jsonAt(values, key)).empty()) << key;
  // Looking up a key in something other than an object gives a null pointer, which the converters
  // accept, so lookups and conversions can be chained without checks between them.
  EXPECT_EQ(jsonAt(json::array(), "x"), nullptr);
}

}  // namespace
}  // namespace tarvo
