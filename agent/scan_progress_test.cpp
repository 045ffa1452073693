/*
 * Feeds hand-made views to ScanProgress and compares the whole recorded output, so a surplus or
 * missing piece fails as surely as a wrong one. The two renderings are covered in turn, with and
 * without a width, and then the decoding of a State's JSON.
 */
#include "agent/scan_progress.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Stages = std::vector<ScanView::StageView>;

ScanView view(Stages stages, std::string stage = "", std::string current = "",
              int64_t percent = 0) {
  return {std::move(stage), std::move(current), percent, std::move(stages)};
}

struct Recorded {
  std::string text;
  std::function<void(const std::string&)> writer() {
    // The closure keeps a pointer to this object, so the Recorded must outlive the ScanProgress
    // that writes to it and must not move; the tests declare it first.
    return [this](const std::string& piece) { text += piece; };
  }
};

TEST(ScanProgress, PlainLinesForEachStageStartAndEnd) {
  Recorded out;
  ScanProgress progress({"inventory", "memory", "storage"}, std::nullopt, out.writer());
  const ScanView::StageView cpuSkipped{"cpu", "skipped", "Not selected for this run.", 0};
  // cpu is in the State but not among the keys run, so it prints nothing and memory is still
  // number 2 of 3.
  progress.update(
      view({{"inventory", "running", "", 0}, cpuSkipped, {"memory", "pending", "", 0}}));
  progress.update(
      view({{"inventory", "running", "", 0}, cpuSkipped, {"memory", "pending", "", 0}}));
  // The States in between were skipped: memory began and ended unseen, storage began.
  progress.update(view({{"inventory", "done", "PC \x1b[2Jname", 100},
                        cpuSkipped,
                        {"memory", "warn", "1 GB · slow", 40},
                        {"storage", "running", "", 0}}));
  // inventory's summary changes here but its status does not, so no line follows. storage was
  // already seen running, so it gets its end line alone, without a colon because the summary is
  // empty.
  progress.update(view({{"inventory", "done", "PC", 100},
                        cpuSkipped,
                        {"memory", "warn", "1 GB · slow", 40},
                        {"storage", "error", "", 0}}));
  progress.finish();
  // The escape byte comes out as a blank, which is why two blanks precede "[2Jname".
  EXPECT_EQ(out.text,
            "[1/3] inventory started\n"
            "[1/3] inventory done 100/100: PC  [2Jname\n"
            "[2/3] memory started\n"
            "[2/3] memory warn 40/100: 1 GB · slow\n"
            "[3/3] storage started\n"
            "[3/3] storage error 0/100\n");
}

TEST(ScanProgress, OneRedrawnLineOnATerminal) {
  Recorded out;
  ScanProgress progress({"cpu"}, 60, out.writer());
  progress.update(view({}, "cpu", "Measuring", 50));
  progress.update(view({}, "cpu", "Measuring", 50));  // unchanged: nothing drawn
  // A longer text is cut to the width less one column; a shorter one blanks what is left.
  progress.update(view({}, "cpu", "Sustained load ·\x07 retention", 55));
  // With no stage and no current text the line is just the bar and percentage, 22 + 5 = 27
  // columns.
  progress.update(view({}, "", "", 100));
  progress.finish();
  // The second line is cut at 59 columns, losing the "on" of "retention". The third covers the
  // remainder with 59 - 27 = 32 blanks, and finish() blanks the 27 still standing.
  EXPECT_EQ(out.text,
            "\r[##########----------]  50% cpu · Measuring"
            "\r[###########---------]  55% cpu · Sustained load ·  retenti"
            "\r[####################] 100%" +
                std::string(32, ' ') + "\r" + std::string(27, ' ') + "\r");
}

TEST(ScanProgress, ViewReadFromTheState) {
  ScanView v = scanView(R"({"status":"running","stage":"gpu","current":"Adapter","percent":12,)"
                        R"("stages":[{"key":"gpu","status":"running","score":0,"summary":""},)"
                        R"({"key":"audio","status":"pending","score":7,"summary":"x"}]})");
  EXPECT_EQ(v.stage, "gpu");
  EXPECT_EQ(v.current, "Adapter");
  EXPECT_EQ(v.percent, 12);
  ASSERT_EQ(v.stages.size(), 2u);
  EXPECT_EQ(v.stages[1].key, "audio");
  EXPECT_EQ(v.stages[1].score, 7);
  // Text that does not parse gives an empty view rather than an exception.
  EXPECT_TRUE(scanView("not json").stages.empty());
}

}  // namespace
}  // namespace tarvo
