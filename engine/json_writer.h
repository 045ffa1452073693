#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/records.h"

namespace tarvo {

// Writes JSON in the agent's exact output form: members in the order they are written, texts
// escaped as standard JSON plus <, >, & and U+2028/U+2029, invalid UTF-8 as U+FFFD, numbers in
// their shortest exact form. Compact, or indented by two spaces per level. A NaN or an
// infinity marks the output as failed.
class JsonWriter {
 public:
  explicit JsonWriter(bool indented = false) : indented_(indented) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(int64_t number);
  void value(int number) { value(static_cast<int64_t>(number)); }
  void value(double number);
  void value(bool flag);
  void null();
  void jsonValue(const Json& json);
  void value(const std::string& text) { value(std::string_view(text)); }

  // The finished text, or an error when a number could not be written.
  [[nodiscard]] Result<std::string> finish() &&;

 private:
  void beforeValue();
  void closeLevel(char bracket);
  void newline(size_t depth);

  struct Level {
    bool object;
    size_t count;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool indented_;
  bool afterKey_ = false;
  bool failed_ = false;
};

// Appends `text` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text);
// Appends a double in its shortest exact form; false for NaN and infinities.
bool appendJsonNumber(std::string& out, double number);

// The records in their JSON form.
void writeJson(JsonWriter& w, const LogEntry& e);
void writeJson(JsonWriter& w, const Metric& m);
void writeJson(JsonWriter& w, const Finding& f);
void writeJson(JsonWriter& w, const Score& s);
void writeJson(JsonWriter& w, const Sample& s);
void writeJson(JsonWriter& w, const Stage& s);
void writeJson(JsonWriter& w, const Report& r);
void writeJson(JsonWriter& w, const State& s);
void writeJson(JsonWriter& w, const BrowserGPU& g);
void writeJson(JsonWriter& w, const BrowserDisplay& d);
void writeJson(JsonWriter& w, const BrowserAudio& a);

// Compact form (the State on the event stream and /api/state).
template <typename T>
[[nodiscard]] Result<std::string> encodeCompact(const T& record) {
  JsonWriter w(false);
  writeJson(w, record);
  return std::move(w).finish();
}

// Two-space indented form (the report file).
template <typename T>
[[nodiscard]] Result<std::string> encodeIndented(const T& record) {
  JsonWriter w(true);
  writeJson(w, record);
  return std::move(w).finish();
}

}  // namespace tarvo

namespace tarvo {

// A double as Go's %v prints it: shortest digits, exponent form ("1e+06", "1e-05") when the
// decimal exponent is below -4 or 6 and up.
std::string goFloatText(double number);

}  // namespace tarvo
