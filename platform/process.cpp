#include "platform/process.h"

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

std::string quoteWindowsArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    appendQuoted(out, args[i]);
  }
  return out;
}

}  // namespace tarvo
