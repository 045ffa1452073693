#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The parts of a State that progress shows.
struct ScanView {
  struct StageView {
    std::string key, status, summary;
    int64_t score = 0;
  };
  std::string stage;    // the running stage's key, "" between stages
  std::string current;  // what it does now
  int64_t percent = 0;
  std::vector<StageView> stages;
};

// Reads the view from a serialised State; an empty view when the text is not a State.
ScanView scanView(const std::string& stateJSON);

// Writes a scan's progress for a person or a log, from the States it is given in order (a
// reader that skips States loses nothing: each is compared with the last one seen).
//  - On a terminal: one line, redrawn in place with a carriage return, holding a bar, the
//    percentage, the running stage and its current text, cut to the terminal's width;
//    finish() blanks it, so that what is printed next starts on a clean line.
//  - Otherwise: one line per stage start and end, numbered among the stages the scan runs,
//    with the end's status, score and summary; no control characters at all.
// Machine texts pass through printable(). Used from one thread.
class ScanProgress {
 public:
  // `ran`: the keys of the stages the scan runs, in order. `columns`: the terminal's width, or
  // none when the output is not a terminal. `write` receives every piece of output.
  ScanProgress(std::vector<std::string> ran, std::optional<int> columns,
               std::function<void(const std::string&)> write);

  void update(const ScanView& view);
  void finish();

 private:
  void updateLines(const ScanView& view);
  void redraw(const ScanView& view);

  const std::vector<std::string> ran_;
  const std::optional<int> columns_;
  const std::function<void(const std::string&)> write_;
  std::map<std::string, std::string> statusSeen_;  // key -> last status shown
  std::string drawn_;                              // the terminal line as last drawn
};

}  // namespace tarvo
