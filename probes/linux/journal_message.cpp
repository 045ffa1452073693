#include "probes/linux/journal_message.h"

#include <string>

#include "base/text_format.h"

namespace tarvo {
namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether `line` holds one of `words` starting at or after `from`.
bool wordFrom(std::string_view line, size_t from, std::initializer_list<std::string_view> words) {
  if (from > line.size()) return false;
  for (std::string_view w : words)
    if (line.find(w, from) != std::string_view::npos) return true;
  return false;
}

// "ata<digits>[.<digits>]:" after a word boundary, then "error" or "failed" later on the line.
// Of all ports on the line the first one needs the least of the rest, so the latest place a
// word may start is found once.
bool ataFault(std::string_view line) {
  size_t lastWord = std::string_view::npos;
  for (std::string_view w : {"error", "failed"}) {
    size_t at = line.rfind(w);
    if (at != std::string_view::npos && (lastWord == std::string_view::npos || at > lastWord))
      lastWord = at;
  }
  if (lastWord == std::string_view::npos) return false;
  for (size_t at = line.find("ata"); at != std::string_view::npos; at = line.find("ata", at + 1)) {
    if (at > 0 && isWordChar(line[at - 1])) continue;
    size_t i = at + 3;
    size_t digits = i;
    while (i < line.size() && isDigit(line[i])) ++i;
    if (i == digits) continue;
    if (i + 1 < line.size() && line[i] == '.' && isDigit(line[i + 1])) {
      i += 2;
      while (i < line.size() && isDigit(line[i])) ++i;
    }
    if (i < line.size() && line[i] == ':') return lastWord > i;
  }
  return false;
}

// The disk patterns that span words, within one line (lower-cased).
bool diskFaultOnLine(std::string_view line) {
  if (ataFault(line)) return true;
  if (size_t at = line.find("nvme"); at != std::string_view::npos)
    if (wordFrom(line, at + 4, {"timeout", "error"})) return true;
  if (size_t at = line.find("xfs "); at != std::string_view::npos)
    if (wordFrom(line, at + 4, {"error", "corrupt"})) return true;
  return false;
}

}  // namespace

JournalMessageKinds classifyJournalMessage(std::string_view message) {
  JournalMessageKinds kinds;
  const std::string lower = asciiLower(message);
  const std::string_view text(lower);

  kinds.machineCheck = contains(text, "mce:") || contains(text, "machine check") ||
                       contains(text, "hardware error") || contains(text, "edac");

  kinds.diskError = contains(text, "i/o error") || contains(text, "blk_update_request") ||
                    contains(text, "critical medium error") || contains(text, "ext4-fs error") ||
                    contains(text, "btrfs error") || contains(text, "btrfs critical");
  for (size_t start = 0; !kinds.diskError && start <= text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    kinds.diskError = diskFaultOnLine(text.substr(start, end - start));
    start = end + 1;
  }

  kinds.kernelCrash = contains(message, "Kernel panic") || contains(message, "Oops") ||
                      contains(message, "BUG:") || contains(message, "kernel BUG at") ||
                      contains(message, "general protection fault");
  kinds.oomKill = contains(message, "Killed process");
  return kinds;
}

}  // namespace tarvo
