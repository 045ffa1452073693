/*
 * Decodes a State's JSON into a ScanView and turns successive views into text handed to the write
 * callback. Whether a width was given decides between the two renderings. Both remember what they
 * showed last, statusSeen_ for log lines and drawn_ for the terminal line, and write on a
 * difference. finish() comes after the last update() and matters to the terminal rendering alone.
 */
#include "agent/scan_progress.h"

#include <algorithm>

#include "agent/console_text.h"
#include "base/json_decode.h"
#include "base/text_format.h"

namespace tarvo {
namespace {

constexpr size_t kBarWidth = 20;

// Any other word, known or not, counts as not ended, so updateLines() prints no end line for it.
bool isFinal(const std::string& status) {
  return status == "done" || status == "warn" || status == "error" || status == "skipped";
}

std::string textOf(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The number must be stored as an integer: 12 reads as 12, while 12.5, "12" or a missing key reads
// as 0.
int64_t integerOf(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

ScanView scanView(const std::string& stateJSON) {
  ScanView view;
  auto state = parseJson(stateJSON);
  if (!state || !state->is_object()) return view;
  view.stage = textOf(*state, "stage");
  view.current = textOf(*state, "current");
  view.percent = integerOf(*state, "percent");
  auto stages = state->find("stages");
  if (stages == state->end() || !stages->is_array()) return view;
  for (const auto& s : *stages) {
    if (!s.is_object()) continue;
    view.stages.push_back(
        {textOf(s, "key"), textOf(s, "status"), textOf(s, "summary"), integerOf(s, "score")});
  }
  return view;
}

ScanProgress::ScanProgress(std::vector<std::string> ran, std::optional<int> columns,
                           std::function<void(const std::string&)> write)
    : ran_(std::move(ran)), columns_(columns), write_(std::move(write)) {}

void ScanProgress::update(const ScanView& view) {
  if (columns_)
    redraw(view);
  else
    updateLines(view);
}

void ScanProgress::updateLines(const ScanView& view) {
  for (const auto& stage : view.stages) {
    // The number comes from the place in ran_, not in the State: the second of three keys prints
    // "[2/3] ". Stages outside ran_ are passed over and use up no number.
    auto at = std::find(ran_.begin(), ran_.end(), stage.key);
    if (at == ran_.end()) continue;
    std::string& seen = statusSeen_[stage.key];
    // A first sight starts from "pending", so a stage that has not begun prints nothing.
    if (seen.empty()) seen = "pending";
    if (stage.status == seen) continue;
    const std::string number =
        format("[%d/%d] ", static_cast<int>(at - ran_.begin()) + 1, static_cast<int>(ran_.size()));
    const std::string key = printable(stage.key);
    // A stage that began and ended between two States seen is shown starting all the same.
    if (seen == "pending") write_(number + key + " started\n");
    // A change from one final status to another, such as done to warn, prints no second end line.
    if (isFinal(stage.status) && !isFinal(seen)) {
      std::string line = number + key + " " + printable(stage.status) +
                         format(" %lld/100", static_cast<long long>(stage.score));
      if (!stage.summary.empty()) line += ": " + printable(stage.summary);
      write_(line + "\n");
    }
    seen = stage.status;
  }
}

void ScanProgress::redraw(const ScanView& view) {
  // The clamp keeps filled within kBarWidth; otherwise the unsigned subtraction below could wrap.
  // At 55 percent, 55 * 20 / 100 gives 11 '#' and 9 '-'.
  const int64_t percent = std::clamp<int64_t>(view.percent, 0, 100);
  const auto filled = static_cast<size_t>(percent) * kBarWidth / 100;
  std::string line = "[";
  line.append(filled, '#').append(kBarWidth - filled, '-').append("]");
  line += format(" %3lld%%", static_cast<long long>(percent));
  if (!view.stage.empty()) line.append(" ").append(printable(view.stage));
  if (!view.current.empty()) line.append(" · ").append(printable(view.current));
  // The last column stays free: writing into it makes some terminals wrap at once.
  const size_t width = static_cast<size_t>(std::max(*columns_ - 1, 1));
  // The cut comes before the comparison, so a change beyond the edge causes no redraw.
  line = utf8Prefix(line, width);
  if (line == drawn_) return;
  const size_t before = columnsOf(drawn_), now = columnsOf(line);
  std::string piece = "\r";
  piece += line;
  // The carriage return erases nothing, so a shorter line must cover the old tail: going from 59
  // columns to 27 adds 32 blanks. drawn_ is kept without them.
  if (before > now) piece.append(before - now, ' ');
  write_(piece);
  drawn_ = std::move(line);
}

void ScanProgress::finish() {
  if (!columns_ || drawn_.empty()) return;
  std::string blank = "\r";
  blank.append(columnsOf(drawn_), ' ').append("\r");
  write_(blank);
  // Forgetting the line makes a second finish() silent and lets a later update() draw afresh.
  drawn_.clear();
}

}  // namespace tarvo
