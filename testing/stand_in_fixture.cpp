/*
 * Turns fixture text into a record and plays back its timed part. The parser walks the text line
 * by line, keeps the directives it knows, hands the others to the caller's callback and stops at
 * the first "---". The second function uses only the stderr lines and the sleep; the body and the
 * exit status stay in the record for the caller.
 */
#include "testing/stand_in_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/text_format.h"

namespace tarvo {

Result<StandInFixture> parseStandInFixture(
    const std::string& text, const std::string& name,
    const std::function<bool(const std::string& key, const std::string& value)>& other) {
  StandInFixture f;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = trimSpace(text.substr(pos, next - pos));
    pos = next;
    if (line == "---") {
      // pos is already past the newline of the "---" line, so the body is taken whole and
      // untrimmed, and later "---" lines belong to it.
      f.body = text.substr(pos);
      break;
    }
    if (line.empty() || line[0] == '#') continue;
    // Only the first colon splits: "match: a:b" gives the key "match" and the value "a:b".
    size_t colon = line.find(':');
    if (colon == std::string::npos) return fail(name + ": not a directive: " + line);
    std::string key = line.substr(0, colon);
    std::string value = trimSpace(line.substr(colon + 1));
    if (key == "stderr") {
      f.stderrLines.push_back(value);
    } else if (key == "sleep") {
      f.sleepSeconds = std::atof(value.c_str());
    } else if (key == "exit") {
      f.exitStatus = std::atoi(value.c_str());
    } else if (!other(key, value)) {
      return fail(name + ": unknown directive: " + line);
    }
  }
  return f;
}

void writeStderrAndSleep(const StandInFixture& f) {
  for (const auto& line : f.stderrLines) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (f.sleepSeconds > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(f.sleepSeconds));
}

}  // namespace tarvo
