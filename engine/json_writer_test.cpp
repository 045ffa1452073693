/*
 * Compares the writer's output with exact expected bytes, since consumers may depend on member
 * order, escapes and number forms. The tests go from single numbers and strings through nested
 * containers to whole records, ending with the complete state of an idle App. The last two cover
 * the opposite direction, decoding browser records from JSON, and the text form of doubles from
 * goFloatText. Tables of cases drive the tests of the plain formatting functions, so a new edge
 * case there is one more row.
 */
#include "engine/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/app.h"
#include "engine/catalogue.h"
#include "engine/records_decode.h"
#include "platform/system_info.h"

namespace tarvo {
namespace {

// The rows sit on both sides of each switch of notation: 0.000001 is fixed and 1e-7 is not, 1e20
// is written out in full and 1e21 is not. 0.1 + 0.2 shows that the digits needed to tell it from
// 0.3 are kept.
TEST(JsonNumber, ShortestExactFormWithGoStyleExponents) {
  struct Case {
    double value;
    const char* want;
  };
  for (auto [v, want] :
       {Case{60, "60"}, Case{59.94, "59.94"}, Case{0.000001, "0.000001"}, Case{1e-7, "1e-7"},
        Case{1.5e-10, "1.5e-10"}, Case{1e21, "1e+21"}, Case{123456789, "123456789"}, Case{0, "0"},
        Case{-2.5, "-2.5"}, Case{0.1 + 0.2, "0.30000000000000004"},
        Case{1e20, "100000000000000000000"}, Case{-1e-300, "-1e-300"},
        Case{1.7976931348623157e308, "1.7976931348623157e+308"}}) {
    // Needs to be fresh for each case, because appendJsonNumber adds to what is there.
    std::string out;
    ASSERT_TRUE(appendJsonNumber(out, v)) << want;
    EXPECT_EQ(out, want);
    // Compares with no tolerance, as the shortest form must still parse to the identical double.
    EXPECT_EQ(std::stod(out), v) << "reads back exactly";
  }
  std::string out;
  EXPECT_FALSE(appendJsonNumber(out, std::nan("")));
  EXPECT_FALSE(appendJsonNumber(out, std::numeric_limits<double>::infinity()));
}

TEST(JsonText, EscapesHtmlControlLineSeparatorsAndInvalidUtf8) {
  struct Case {
    std::string in;
    const char* want;
  };
  for (const auto& [in, want] : {
           Case{"plain", R"("plain")"},
           Case{"<img src=x onerror=alert(1)>&",
                R"("\u003cimg src=x onerror=alert(1)\u003e\u0026")"},
           Case{"q\"b\\", R"("q\"b\\")"},  // two-character escapes
           Case{"a\nb\tc\rd", R"("a\nb\tc\rd")"},
           Case{std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
           Case{"\u2028|\u2029", R"("\u2028|\u2029")"},
           Case{"\u25A4 \u00B0C \u2014", "\"\u25A4 \u00B0C \u2014\""},  // icons stay raw UTF-8
           Case{"bad\xff"
                "end",
                R"("bad\ufffdend")"},
           Case{"\xe2\x82", R"("\ufffd\ufffd")"},            // cut sequence
           Case{"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
           Case{"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
           Case{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
           Case{std::string("\b\f\0\x7f", 4), "\"\\b\\f\\u0000\x7f\""},  // DEL stays raw
           Case{"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},  // U+10FFFF, the last code point
           Case{"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
           Case{"\xf0\x9f\x98!", R"("\ufffd\ufffd\ufffd!")"},          // cut four-byte sequence
           Case{"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong three-byte form
           Case{"\x80\xbf\xf8", R"("\ufffd\ufffd\ufffd")"},            // no lead byte, 5-byte lead
       }) {
    std::string out;
    appendJsonString(out, in);
    EXPECT_EQ(out, want) << in;
  }
}

// Indentation follows the number of open levels: "x" lies inside the object and the array, so it
// gets four spaces, and "k" lies one level deeper with six. Containers without members close on
// the same line. The comma operator runs the calls from left to right.
TEST(JsonWriter, IndentedFormHasEmptyContainersInline) {
  JsonWriter w(true);
  w.beginObject();
  w.key("a"), w.value(int64_t{1});
  w.key("list"), w.beginArray(), w.endArray();
  w.key("dict"), w.jsonValue(Json::object());
  w.key("nested"), w.beginArray(), w.value("x"), w.beginObject(), w.key("k"), w.value(true),
      w.endObject(), w.endArray();
  w.endObject();
  // finish can only be called on an rvalue, hence the move; w is not used again.
  EXPECT_EQ(*std::move(w).finish(),
            "{\n  \"a\": 1,\n  \"list\": [],\n  \"dict\": {},\n  \"nested\": [\n    \"x\",\n"
            "    {\n      \"k\": true\n    }\n  ]\n}");
}

// The keys are given as b, Z, a, é and come out sorted by byte: Z is 0x5A, a is 0x61, and é starts
// with 0xC3, after all of ASCII. The writer does no sorting itself, so this also pins down the
// order in which Json yields its members.
TEST(JsonWriter, DictionariesInByteOrderOfKeys) {
  Json dict = {{"b", 1}, {"Z", 2.5}, {"a", Json::array({1, "x", nullptr})}, {"\xc3\xa9", false}};
  JsonWriter w;
  w.jsonValue(dict);
  EXPECT_EQ(*std::move(w).finish(), R"({"Z":2.5,"a":[1,"x",null],"b":1,"é":false})");
}

// One NaN member is enough to lose the whole record; the 0 written in its place never reaches the
// caller.
TEST(JsonWriter, NanFailsTheWholeEncoding) {
  Sample s;
  s.cpu = std::nan("");
  EXPECT_FALSE(encodeCompact(s).has_value());
}

// Pins down which members vanish when empty and which stay. Changing an optText call to a plain
// key and value, or back, breaks these exact texts.
TEST(RecordJson, OmissionRules) {
  EXPECT_EQ(*encodeCompact(metric("VRAM", "8 GB")), R"({"label":"VRAM","value":"8 GB"})");
  EXPECT_EQ(*encodeCompact(metricUnit("Single-core", "410", "Mops/s")),
            R"({"label":"Single-core","value":"410","unit":"Mops/s"})");
  EXPECT_EQ(*encodeCompact(finding("warn", "T", "D", "")),
            R"({"severity":"warn","title":"T","detail":"D"})");
  EXPECT_EQ(*encodeCompact(finding("info", "T", "D", "F")),
            R"({"severity":"info","title":"T","detail":"D","fix":"F"})");
  // Zero readings are still written; only the empty label is dropped.
  EXPECT_EQ(*encodeCompact(Sample{1.5, 0, 0, 0, 0, 0, ""}),
            R"({"t":1.5,"cpu":0,"temp":0,"disk":0,"net":0,"gpu":0})");

  // A copy, so the changes below leave the shared definitions alone. With a finish time but no
  // start time or duration, it shows that each is left out on its own account.
  Stage skipped = stageDefs()[1];
  skipped.status = "skipped";
  skipped.progress = 100;
  skipped.finishedAt = "2026-12-14T15:30:48Z";
  std::string json = *encodeCompact(skipped);
  EXPECT_NE(json.find(R"("finishedAt":"2026-12-14T15:30:48Z")"), std::string::npos);
  EXPECT_EQ(json.find("startedAt"), std::string::npos);
  EXPECT_EQ(json.find("durationMs"), std::string::npos);

  // The counterpart of the stage above: a report writes its duration even when it is 0.
  Report r;
  EXPECT_NE(encodeCompact(r)->find(R"("durationMs":0)"), std::string::npos);

  // A scan's identity closes the State; browser results carry it only when they name one.
  State state;
  state.reportPath = "r.json";
  state.scanId = "Ab-_12345678";
  // The closing brace is part of the expected ending, which proves that no member follows scanId.
  EXPECT_TRUE(encodeCompact(state)->ends_with(R"("reportPath":"r.json","scanId":"Ab-_12345678"})"));
  BrowserDisplay display;
  EXPECT_TRUE(encodeCompact(display)->ends_with(R"("visibility":""})"));
  display.scanId = "s";
  EXPECT_TRUE(encodeCompact(display)->ends_with(R"("visibility":"","scanId":"s"})"));
}

TEST(RecordJson, IdleStateGoldenBytes) {
  App app(AppConfig{});
  // Taken from the running platform and inserted as it is, so the comparison relies on a name that
  // needs no JSON escaping.
  std::string p = platformName();
  std::string want =
      R"({"status":"idle","stage":"","current":"","percent":0,"elapsedMs":0,"stages":[)"
      R"({"key":"inventory","label":"System inventory","description":"CPU, motherboard, BIOS, RAM modules, GPUs, disks, monitors, adapters, battery","icon":"▤","weight":5,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"cpu","label":"Processor","description":"Single-core and all-core throughput, then a sustained load to expose throttling","icon":"▦","weight":18,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"memory","label":"Memory","description":"Allocate, write, read and verify a large buffer; measure bandwidth and random latency","icon":"▥","weight":14,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"storage","label":"Storage","description":"Sequential and random read/write on a temporary file; SMART/reliability counters","icon":"▣","weight":20,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"gpu","label":"Graphics","description":"Adapter, driver and VRAM; WebGL shader load with frame pacing","icon":"◈","weight":12,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"network","label":"Network","description":"Adapter link, gateway latency, DNS and real download/upload throughput","icon":"⇅","weight":10,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"display","label":"Display","description":"Resolution, refresh, colour depth; frame pacing and full-screen panel patterns","icon":"▭","weight":5,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"audio","label":"Audio","description":"Output devices; left/right channel tone check","icon":"♪","weight":3,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"power","label":"Power \u0026 thermal","description":"Battery design/full charge, AC state, temperatures and stress retention","icon":"⚡","weight":5,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"security","label":"Security \u0026 OS","description":"Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates","icon":"⛨","weight":4,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]},)"
      R"({"key":"stability","label":"Stability","description":"WHEA, disk, bugcheck and critical system events from the last seven days","icon":"✚","weight":4,"status":"pending","progress":0,"score":0,"summary":"","metrics":[],"findings":[]}],)"
      R"("log":null,"samples":null,"platform":")" +
      p + R"(","admin":false})";
  EXPECT_EQ(app.snapshotJSON(), want);
}

TEST(RecordJson, BrowserRecordsDecodeLeniently) {
  // Unknown keys ignored, null keeps the member, a wrong kind is reported while the rest fill.
  auto parsed = parseJson(R"({"fps":59.5,"frames":null,"extra":1,"width":"wide","height":720,
                               "renderer":"SwiftShader","throttled":true,"scanId":"s1"})");
  ASSERT_TRUE(parsed);
  BrowserGPU g;
  // A value other than the default, so that the check below can tell a member left alone by null
  // from one reset to 0.
  g.frames = 7;
  auto err = decodeRecord(*parsed, g);
  // The optional holds an error, so having a value means a problem was found, not success.
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, "width must be a whole number");
  EXPECT_EQ(g.fps, 59.5);
  EXPECT_EQ(g.frames, 7);
  // The refused "wide" leaves the member at its default, while height, renderer and the others are
  // still filled in.
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.height, 720);
  EXPECT_EQ(g.renderer, "SwiftShader");
  EXPECT_TRUE(g.throttled);
  EXPECT_EQ(g.scanId, "s1");

  BrowserDisplay d;
  auto fraction = decodeRecord(*parseJson(R"({"colorDepth":24.5,"refreshHz":60})"), d);
  EXPECT_TRUE(fraction.has_value()) << "a fraction for an integer member is an error";
  EXPECT_EQ(d.refreshHz, 60);
  // 24.5 is refused outright and not cut down to 24, while refreshHz from the same text is kept.
  EXPECT_EQ(d.colorDepth, 0);
}

// The rows straddle both limits: 123456 has exponent 5 and stays fixed, 1000000 has 6 and does
// not; 0.0001 has -4 and stays fixed, 0.00001 has -5 and does not.
TEST(GoFloatText, MatchesPercentV) {
  struct Case {
    double v;
    const char* want;
  };
  for (auto [v, want] : {Case{1000000, "1e+06"}, Case{123456, "123456"}, Case{0.0001, "0.0001"},
                         Case{0.00001, "1e-05"}, Case{8, "8"}, Case{16.5, "16.5"},
                         Case{1234567, "1.234567e+06"}, Case{-3, "-3"}}) {
    EXPECT_EQ(goFloatText(v), want);
  }
}

}  // namespace
}  // namespace tarvo
