#include "probes/linux/kernel_log.h"

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/read_available.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// Lines longer than this are counted by nothing: a kernel record holds at most 8 KiB.
constexpr size_t kMaxKernelLogLine = 64 * 1024;

// The leading decimal number of `text` (at most six digits), or nothing.
std::optional<int> leadingNumber(std::string_view text) {
  int value = 0;
  size_t i = 0;
  for (; i < text.size() && i < 6 && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + (text[i] - '0');
  if (i == 0) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// "name[pid]: text" or "name: text", as programs that write to the kernel log start their
// messages; nothing when the text does not start so.
std::string_view programName(std::string_view text) {
  size_t end = text.find_first_of("[: ");
  if (end == std::string_view::npos || end == 0 || text[end] == ' ') return {};
  return text.substr(0, end);
}

void tally(int pri, std::string_view text, EventTally& tally) {
  // The facility sits above the level's three bits; the kernel's own is 0, and it gives
  // messages that programs write to it the user facility at least.
  bool kernel = (pri >> 3) == 0;
  tally.add(pri & 7, kernel ? std::string_view("kernel") : programName(text), kernel, text);
}

}  // namespace

void tallyKmsgLine(std::string_view line, EventTally& t) {
  if (line.empty() || line[0] == ' ') return;
  size_t semi = line.find(';');
  if (semi == std::string_view::npos) return;
  size_t comma = line.find(',');
  auto pri = leadingNumber(line);
  if (!pri || comma == std::string_view::npos || comma > semi ||
      line.find_first_not_of("0123456789") != comma)
    return;
  tally(*pri, line.substr(semi + 1), t);
}

void DmesgJsonLines::take(std::string_view line) {
  std::string_view text = trimmed(line);
  if (text.starts_with('}')) {
    if (pri_) {
      tally(*pri_, msg_, tally_);
      sawRecord_ = true;
    }
    pri_.reset();
    msg_.clear();
  } else if (text.starts_with("\"pri\":")) {
    pri_ = leadingNumber(trimmed(text.substr(6)));
  } else if (text.starts_with("\"msg\":")) {
    std::string_view value = trimmed(text.substr(6));
    if (value.ends_with(',')) value.remove_suffix(1);
    auto decoded = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    msg_ = decoded.is_string() ? decoded.get<std::string>() : std::string();
  } else if (firstNotice_.empty() && !text.empty() && !text.starts_with('"') &&
             !text.starts_with('{') && !text.starts_with(']')) {
    firstNotice_ = std::string(text.substr(0, 300));
  }
}

std::expected<KernelLogRead, std::string> readKernelLog(const std::filesystem::path& root,
                                                        std::chrono::milliseconds limit,
                                                        EventTally& t) {
  const auto deadline = Clock::now() + limit;
  LineSplitter lines(kMaxKernelLogLine);
  auto onLine = [&](std::string_view line, bool cut) {
    if (!cut) tallyKmsgLine(line, t);
  };
  auto kmsg = readAvailable(root / "dev/kmsg", deadline,
                            [&](std::string_view chunk) { lines.feed(chunk, onLine); });
  if (kmsg) {
    lines.finish(onLine);
    return KernelLogRead{.partial = Clock::now() >= deadline};
  }

  // Where /dev/kmsg cannot be opened, dmesg may still read the ring through syslog(2).
  DmesgJsonLines dmesg(t);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  ProcessEnd end =
      streamProcessLines(std::max(left, std::chrono::milliseconds(0)), "dmesg", {"--json"},
                         kMaxKernelLogLine, [&](std::string_view line, bool cut) {
                           if (!cut) dmesg.take(line);
                         });
  if (dmesg.sawRecord() && (!end.error || end.timedOut))
    return KernelLogRead{.partial = end.timedOut};
  // "open /dev/kmsg: Permission denied": the system's words are what tells the user something.
  const std::string& openError = kmsg.error().message;
  size_t colon = openError.rfind(": ");
  std::string why = "kernel log: /dev/kmsg: " +
                    (colon == std::string::npos ? openError : openError.substr(colon + 2)) +
                    "; dmesg: " + (end.error ? end.error->message : "no records");
  std::string_view notice = dmesg.firstNotice();
  if (notice.starts_with("dmesg: ")) notice.remove_prefix(7);
  if (!notice.empty()) why += ": " + std::string(notice);
  return std::unexpected(why);
}

}  // namespace tarvo
