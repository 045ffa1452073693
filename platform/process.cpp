/*
 * Builds on streamProcess to collect or split a child's output, and writes Windows command lines.
 * runProcess gathers the chunks into one string, while streamProcessLines feeds them to a
 * LineSplitter. The splitter carries an unfinished line from one chunk to the next, so finish must
 * follow the last feed to deliver what remains.
 */
#include "platform/process.h"

#include "base/text_format.h"

namespace tarvo {
namespace {

void appendQuoted(std::string& out, const std::string& arg) {
  if (arg.empty()) {
    out += "\"\"";
    return;
  }
  bool quote = arg.find_first_of(" \t") != std::string::npos;
  if (quote) out += '"';
  size_t slashes = 0;  // backslashes seen directly before the current character
  // Each character is copied as it comes, so only the extra backslashes are added ahead of a
  // quote. For a\"b one backslash is already out and two more follow, giving a\\\"b.
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      // Backslashes before a quote are doubled, and the quote itself gets one more.
      if (c == '"') out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out += c;
  }
  // The closing quote must not be escaped by the argument's own trailing backslashes.
  if (quote) {
    out.append(slashes, '\\');
    out += '"';
  }
}

}  // namespace

ProcessOutput runProcess(std::chrono::milliseconds limit, const std::string& program,
                         const std::vector<std::string>& args) {
  std::string bytes;
  ProcessEnd end =
      streamProcess(limit, program, args, [&](std::string_view chunk) { bytes.append(chunk); });
  if (end.timedOut) return {{}, std::move(end.error)};
  return {trimSpace(bytes), std::move(end.error)};
}

void LineSplitter::feed(std::string_view chunk, const OutputLines& onLine) {
  while (!chunk.empty()) {
    size_t eol = chunk.find('\n');
    std::string_view piece = chunk.substr(0, eol);
    any_ = true;
    if (!cut_) {
      // With a maximum of 4, "abc" followed by "de" keeps "abcd" and sets cut_; a line of exactly
      // 4 bytes is not cut.
      if (partial_.size() + piece.size() > maxLine_) {
        partial_.append(piece.substr(0, maxLine_ - partial_.size()));
        cut_ = true;
      } else {
        partial_.append(piece);
      }
    }
    // No line break yet: the piece stays in partial_ for the next chunk.
    if (eol == std::string_view::npos) return;
    onLine(partial_, cut_);
    partial_.clear();
    cut_ = any_ = false;
    chunk.remove_prefix(eol + 1);
  }
}

void LineSplitter::finish(const OutputLines& onLine) {
  // After a final line break any_ is false, so no extra empty line is reported.
  if (any_) onLine(partial_, cut_);
  partial_.clear();
  cut_ = any_ = false;
}

ProcessEnd streamProcessLines(std::chrono::milliseconds limit, const std::string& program,
                              const std::vector<std::string>& args, size_t maxLine,
                              const OutputLines& onLine) {
  LineSplitter lines(maxLine);
  ProcessEnd end = streamProcess(limit, program, args,
                                 [&](std::string_view chunk) { lines.feed(chunk, onLine); });
  if (!end.timedOut) lines.finish(onLine);
  return end;
}

std::string quoteWindowsArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    appendQuoted(out, args[i]);
  }
  return out;
}

}  // namespace tarvo
