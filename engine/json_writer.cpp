/*
 * Builds JSON text by appending to one string. Begin, key and value calls pass through
 * beforeValue, which uses the stack of open levels to place commas and, in the indented form, line
 * breaks. The writeJson overloads turn records into such calls in a fixed member order, going
 * through writeList for vectors of records. A double that JSON cannot hold sets a flag that finish
 * turns into an error, so the text counts only once finish has succeeded. goFloatText stands apart
 * and formats a double without the writer.
 */
#include "engine/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"

namespace tarvo {

void JsonWriter::newline(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Runs once before each key and each value. A value right after its key only clears afterKey_, so
// a member is counted once, by its key, and gets no comma between key and value. Outside any level
// nothing is written.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  // The depth is the number of open levels, so a member of the outermost object is indented by two
  // spaces and one level further in by four.
  if (indented_) newline(levels_.size());
}

void JsonWriter::beginObject() {
  // Must come before the push: the comma and the count belong to the enclosing level, not to the
  // one being opened.
  beforeValue();
  out_ += '{';
  levels_.push_back({true, 0});
}

// Needs an open level, since back() on an empty vector is undefined. The count is read before the
// pop, and the line break after it uses the parent's depth, which lines the bracket up with the
// line that opened it. With no members the bracket follows at once, as in "{}".
void JsonWriter::closeLevel(char bracket) {
  size_t count = levels_.back().count;
  levels_.pop_back();
  if (indented_ && count > 0) newline(levels_.size());
  out_ += bracket;
}

void JsonWriter::endObject() { closeLevel('}'); }

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({false, 0});
}

void JsonWriter::endArray() { closeLevel(']'); }

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += indented_ ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::value(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
}

void JsonWriter::value(int64_t number) {
  beforeValue();
  // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion always fits
  // and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, end);
}

void JsonWriter::value(double number) {
  beforeValue();
  if (!appendJsonNumber(out_, number)) {
    // The 0 keeps the text well formed while writing goes on; failed_ is never cleared, so finish
    // reports the error however much follows.
    failed_ = true;
    out_ += '0';
  }
}

void JsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

// Walks the tree recursively through the same public calls, so commas and indentation continue
// from wherever the writer stands. Members come out in the order items() yields them.
void JsonWriter::jsonValue(const Json& json) {
  switch (json.type()) {
    case Json::value_t::object:
      beginObject();
      for (const auto& [k, v] : json.items()) {
        key(k);
        jsonValue(v);
      }
      endObject();
      break;
    case Json::value_t::array:
      beginArray();
      for (const auto& v : json) jsonValue(v);
      endArray();
      break;
    case Json::value_t::string:
      value(std::string_view(json.get_ref<const std::string&>()));
      break;
    case Json::value_t::boolean:
      value(json.get<bool>());
      break;
    case Json::value_t::number_integer:
      value(json.get<int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      // Written by hand because value(int64_t) would turn numbers above 9223372036854775807
      // negative; this path therefore has to call beforeValue itself.
      beforeValue();
      out_ += std::to_string(json.get<uint64_t>());
      break;
    }
    case Json::value_t::number_float:
      value(json.get<double>());
      break;
    // JSON null lands here, as does any kind without a case above.
    default:
      null();
      break;
  }
}

// Moves the text out, so the writer is spent afterwards. Open levels are not looked at: each begin
// must already have had its end.
Result<std::string> JsonWriter::finish() && {
  if (failed_) return fail("json: unsupported value: NaN or infinity");
  return std::move(out_);
}

// On false nothing has been appended. Fixed notation is kept for magnitudes from 1e-6 up to but
// not including 1e21, which bounds its length well within the buffer; 1e300 in fixed form would
// need 301 digits.
bool appendJsonNumber(std::string& out, double number) {
  if (!std::isfinite(number)) return false;
  char buf[64];
  double abs = std::fabs(number);
  // Zero is excluded because it is below 1e-6 and would otherwise come out as "0e+00".
  bool exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, number,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  if (exponent) {
    // "1e-07" -> "1e-7": a negative exponent loses its leading zero.
    size_t e = text.find('e');
    // For "1e-07" e is 1, so "1e-" and then "7" are appended. "1e-300" has a 3 after the sign and
    // stays whole, and positive exponents start at 21, so they have no leading zero.
    if (e != std::string_view::npos && e + 3 < text.size() && text[e + 1] == '-' &&
        text[e + 2] == '0') {
      out.append(text.substr(0, e + 2));
      out.append(text.substr(e + 3));
      return true;
    }
  }
  out.append(text);
  return true;
}

namespace {

// How each ASCII byte goes into a JSON text: 0 as it is, the letter of its two-character escape
// ('n' for a line feed), or 'u' for the \u00XX form. The \u00XX form covers the other control
// bytes and <, > and &, so that a text is also safe inside an HTML script element.
constexpr std::array<char, 128> kAsciiEscape = [] {
  std::array<char, 128> table{};
  // Fills all control bytes first; the assignments below then replace some with their short
  // letters, so the order matters.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['<'] = table['>'] = table['&'] = 'u';
  table['"'] = '"', table['\\'] = '\\', table['\n'] = 'n', table['\r'] = 'r';
  table['\t'] = 't', table['\b'] = 'b', table['\f'] = 'f';
  return table;
}();

// c must be below 0x80, the size of the table; appendJsonString checks this before calling.
void appendAscii(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char kind = kAsciiEscape[c];
  if (kind == 0) {
    out += static_cast<char>(c);
    return;
  }
  out += '\\';
  out += kind;
  if (kind == 'u') out += {'0', '0', kHex[c >> 4], kHex[c & 0xF]};
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Utf8Sequence seq = decodeUtf8(s, i);
    if (seq.length == 0) {
      out += "\\ufffd";  // for each invalid byte on its own
      // Steps over just one byte; with the length left at 0 the loop would never advance.
      seq.length = 1;
    } else if (seq.codePoint < 0x80) {
      appendAscii(out, static_cast<unsigned char>(seq.codePoint));
    } else if (seq.codePoint == 0x2028 || seq.codePoint == 0x2029) {
      // Line ends in JavaScript, though not in JSON.
      out += seq.codePoint == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      // Other valid sequences are copied byte for byte, so non-ASCII text stays raw UTF-8.
      out.append(s.substr(i, seq.length));
    }
    i += seq.length;
  }
  out += '"';
}

namespace {

// Picks the writeJson overload by element type; an empty vector gives "[]", not null.
template <typename T>
void writeList(JsonWriter& w, const std::vector<T>& items) {
  w.beginArray();
  for (const auto& item : items) writeJson(w, item);
  w.endArray();
}

// Leaves out key and value together when the text is empty, so readers must treat a missing member
// as empty.
void optText(JsonWriter& w, const char* key, const std::string& text) {
  if (text.empty()) return;
  w.key(key);
  w.value(text);
}

}  // namespace

void writeJson(JsonWriter& w, const LogEntry& e) {
  w.beginObject();
  w.key("at"), w.value(e.at);
  w.key("level"), w.value(e.level);
  w.key("message"), w.value(e.message);
  w.endObject();
}

void writeJson(JsonWriter& w, const Metric& m) {
  w.beginObject();
  w.key("label"), w.value(m.label);
  w.key("value"), w.value(m.value);
  optText(w, "unit", m.unit);
  optText(w, "state", m.state);
  w.endObject();
}

void writeJson(JsonWriter& w, const Finding& f) {
  w.beginObject();
  w.key("severity"), w.value(f.severity);
  w.key("title"), w.value(f.title);
  w.key("detail"), w.value(f.detail);
  optText(w, "fix", f.fix);
  w.endObject();
}

void writeJson(JsonWriter& w, const Score& s) {
  w.beginObject();
  w.key("percent"), w.value(s.percent);
  w.key("grade"), w.value(s.grade);
  w.key("verdict"), w.value(s.verdict);
  w.key("pass"), w.value(s.pass);
  w.endObject();
}

void writeJson(JsonWriter& w, const Sample& s) {
  w.beginObject();
  w.key("t"), w.value(s.t);
  w.key("cpu"), w.value(s.cpu);
  w.key("temp"), w.value(s.temp);
  w.key("disk"), w.value(s.disk);
  w.key("net"), w.value(s.net);
  w.key("gpu"), w.value(s.gpu);
  optText(w, "label", s.label);
  w.endObject();
}

void writeJson(JsonWriter& w, const Stage& s) {
  w.beginObject();
  w.key("key"), w.value(s.key);
  w.key("label"), w.value(s.label);
  w.key("description"), w.value(s.description);
  w.key("icon"), w.value(s.icon);
  w.key("weight"), w.value(s.weight);
  w.key("status"), w.value(s.status);
  w.key("progress"), w.value(s.progress);
  w.key("score"), w.value(s.score);
  w.key("summary"), w.value(s.summary);
  w.key("metrics"), writeList(w, s.metrics);
  w.key("findings"), writeList(w, s.findings);
  optText(w, "startedAt", s.startedAt);
  optText(w, "finishedAt", s.finishedAt);
  // The comma operator keeps both calls under the one if. As two statements, the value would be
  // written without a key whenever the duration is 0.
  if (s.durationMs != 0) w.key("durationMs"), w.value(s.durationMs);
  w.endObject();
}

void writeJson(JsonWriter& w, const Report& r) {
  w.beginObject();
  w.key("version"), w.value(r.version);
  w.key("id"), w.value(r.id);
  w.key("createdAt"), w.value(r.createdAt);
  // Written even when 0, unlike the duration of a stage.
  w.key("durationMs"), w.value(r.durationMs);
  w.key("platform"), w.value(r.platform);
  w.key("hostname"), w.value(r.hostname);
  w.key("os"), w.value(r.os);
  w.key("admin"), w.value(r.admin);
  w.key("overall"), writeJson(w, r.overall);
  w.key("stages"), writeList(w, r.stages);
  w.key("system");
  // Anything but an object, null included, is written as {}, so readers can rely on finding an
  // object here and under "environment".
  if (r.system.is_object())
    w.jsonValue(r.system);
  else
    w.jsonValue(Json::object());
  w.key("findings"), writeList(w, r.findings);
  w.key("samples"), writeList(w, r.samples);
  w.key("environment");
  if (r.environment.is_object())
    w.jsonValue(r.environment);
  else
    w.jsonValue(Json::object());
  w.endObject();
}

void writeJson(JsonWriter& w, const State& s) {
  w.beginObject();
  optText(w, "startedAt", s.startedAt);
  optText(w, "finishedAt", s.finishedAt);
  w.key("status"), w.value(s.status);
  w.key("stage"), w.value(s.stage);
  w.key("current"), w.value(s.current);
  w.key("percent"), w.value(s.percent);
  w.key("elapsedMs"), w.value(s.elapsedMs);
  w.key("stages"), writeList(w, s.stages);
  w.key("log");
  // An unset log becomes null while a set but empty one becomes []; samples follow the same rule.
  if (s.log)
    writeList(w, *s.log);
  else
    w.null();
  w.key("samples");
  if (s.samples)
    writeList(w, *s.samples);
  else
    w.null();
  if (s.report) w.key("report"), writeJson(w, *s.report);
  optText(w, "error", s.error);
  w.key("platform"), w.value(s.platform);
  w.key("admin"), w.value(s.admin);
  optText(w, "uploadUrl", s.uploadUrl);
  optText(w, "reportPath", s.reportPath);
  optText(w, "scanId", s.scanId);
  w.endObject();
}

void writeJson(JsonWriter& w, const BrowserGPU& g) {
  w.beginObject();
  w.key("fps"), w.value(g.fps);
  w.key("presentFps"), w.value(g.presentFps);
  w.key("frames"), w.value(g.frames);
  w.key("seconds"), w.value(g.seconds);
  w.key("wallSeconds"), w.value(g.wallSeconds);
  w.key("frameMs"), w.value(g.frameMs);
  w.key("renderer"), w.value(g.renderer);
  w.key("vendor"), w.value(g.vendor);
  w.key("jitterMs"), w.value(g.jitterMs);
  w.key("p95Ms"), w.value(g.p95Ms);
  w.key("width"), w.value(g.width);
  w.key("height"), w.value(g.height);
  w.key("shaderIterations"), w.value(g.shaderIterations);
  w.key("drawCalls"), w.value(g.drawCalls);
  w.key("throttled"), w.value(g.throttled);
  w.key("visibility"), w.value(g.visibility);
  w.key("confidence"), w.value(g.confidence);
  // Present even when empty, whereas State leaves an empty error out.
  w.key("error"), w.value(g.error);
  optText(w, "scanId", g.scanId);
  w.endObject();
}

void writeJson(JsonWriter& w, const BrowserDisplay& d) {
  w.beginObject();
  w.key("width"), w.value(d.width);
  w.key("height"), w.value(d.height);
  w.key("pixelRatio"), w.value(d.pixelRatio);
  w.key("refreshHz"), w.value(d.refreshHz);
  w.key("fps"), w.value(d.fps);
  w.key("jitterMs"), w.value(d.jitterMs);
  w.key("colorDepth"), w.value(d.colorDepth);
  w.key("measured"), w.value(d.measured);
  w.key("visibility"), w.value(d.visibility);
  optText(w, "scanId", d.scanId);
  w.endObject();
}

void writeJson(JsonWriter& w, const BrowserAudio& a) {
  w.beginObject();
  w.key("heard"), w.value(a.heard);
  w.key("device"), w.value(a.device);
  w.key("comment"), w.value(a.comment);
  w.endObject();
}

}  // namespace tarvo

namespace tarvo {

// Formats in scientific form first to learn the decimal exponent, then chooses: 123456 gives
// "1.23456e+05", exponent 5, and is redone as "123456"; 1234567 has exponent 6 and stays
// "1.234567e+06". The limits differ from those of appendJsonNumber, which writes 1000000 in full.
std::string goFloatText(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  if (number == 0) return std::signbit(number) ? "-0" : "0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  std::string sci(buf, end);
  // Reads what follows the 'e', sign included: "+06" becomes 6 and "-05" becomes -5.
  int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exponent < -4 || exponent >= 6) return sci;
  // buf can be reused because sci holds its own copy of the first result.
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed);
  return std::string(buf, fend);
}

}  // namespace tarvo
