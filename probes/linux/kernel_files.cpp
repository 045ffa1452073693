/*
 * Reads small kernel text files below a chosen root and picks values out of them. readKernelFile
 * does the reading; readKernelLine keeps its first line and passes it through cleanText, and
 * readKernelNumber parses that line. textLines, keyValue and colonValue work on text the caller
 * already holds, and firmwareText adds a placeholder check to cleanText. Failures to open or read
 * come back as an empty optional or list.
 */
#include "probes/linux/kernel_files.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "base/text_format.h"

namespace tarvo {
namespace {

// `rel` must not start with a slash: joining an absolute path discards `root`, and the read would
// leave the fixture tree.
std::filesystem::path under(const std::filesystem::path& root, std::string_view rel) {
  return root / std::filesystem::path(rel);
}

// No line feed here, since callers split the text at line feeds before trimming.
bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Returns a view into the same characters, valid only as long as the caller's text.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isLineSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isLineSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> readKernelFile(const std::filesystem::path& root, std::string_view rel,
                                          size_t limit) {
  std::error_code ec;
  auto path = under(root, rel);
  // Tested before opening, because on Linux a stream can open a folder and fail only when it
  // reads. For a missing path this is false, and the open below fails instead.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[4096];
  // The last, short block sets the stream's fail state yet still has bytes, so gcount decides
  // whether to append and the state is looked at only afterwards.
  while (text.size() < limit && in.read(buf, sizeof buf).gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  // A read error (EIO, EACCES on some sysfs attributes) is as good as no file.
  if (in.bad()) return std::nullopt;
  // Blocks are added whole and may overshoot: with a limit of 5000 the text grows to 8192 and is
  // cut here. The caller is not told of the cut.
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::optional<std::string> readKernelLine(const std::filesystem::path& root, std::string_view rel) {
  auto text = readKernelFile(root, rel, 64 * 1024);
  if (!text) return std::nullopt;
  std::string_view first(*text);
  // Without a line feed the whole text is the line. An empty file gives an empty string, which is
  // not the same as nothing.
  first = first.substr(0, first.find('\n'));
  return cleanText(first);
}

std::optional<double> readKernelNumber(const std::filesystem::path& root, std::string_view rel) {
  auto line = readKernelLine(root, rel);
  if (!line || line->empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), value);
  // The number must fill the line, so "42 kB" gives nothing instead of 42.
  if (ec != std::errc{} || end != line->data() + line->size()) return std::nullopt;
  return value;
}

std::vector<std::string> kernelFolderEntries(const std::filesystem::path& root,
                                             std::string_view rel) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms make a missing folder an empty list instead of an exception. If the
  // listing fails midway, the names found so far are kept.
  std::filesystem::directory_iterator it(under(root, rel), ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting makes results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> kernelLinkTarget(const std::filesystem::path& root,
                                            std::string_view rel) {
  std::error_code ec;
  // Reads only the link itself, so the target need not exist, and a relative target stays
  // relative.
  auto target = std::filesystem::read_symlink(under(root, rel), ec);
  if (ec) return std::nullopt;
  return target.generic_string();
}

// "a\n\nb\n" gives "a", "" and "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> textLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto eol = text.find('\n');
    out.push_back(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
  }
  return out;
}

std::optional<std::string> keyValue(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = trimmed(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // The length test comes first so that the index stays in range. Demanding "=" right after the
    // key keeps NAME from matching "NAME_EXTRA=x".
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    // At least two characters, so that a lone quote mark is not taken for both its opening and
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
      // os-release allows the shell's backslash escapes inside double quotes.
      std::string out;
      for (size_t i = 0; i < value.size(); ++i) {
        // Skips the backslash and keeps the character after it; a backslash at the very end has
        // none and stays.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> colonValue(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Splits at the first colon, so a value may hold colons itself: "a: b:c" gives "b:c" for the
    // key "a".
    auto colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != key) continue;
    return std::string(trimmed(line.substr(colon + 1)));
  }
  return std::nullopt;
}

std::string cleanText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Compared as unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and
    // be dropped as control characters.
    if (u < 0x20 && c != '\t') continue;
    out += c == '\t' ? ' ' : c;
  }
  // Trimmed last, because dropped control characters and converted tabs can leave blanks at the
  // ends.
  return trimSpace(out);
}

std::string firmwareText(std::string_view text) {
  std::string clean = cleanText(text);
  // Compared without case and blanks at the ends; these are the texts of board makers'
  // templates, not of any real product.
  static constexpr std::string_view kPlaceholders[] = {
      "to be filled by o.e.m.",
      "to be filled by o.e.m",
      "default string",
      "system product name",
      "system manufacturer",
      "system version",
      "o.e.m.",
      "oem",
      "not specified",
      "not applicable",
      "none",
      "n/a",
      "type1productconfigid",
      "0123456789",
      "x.x",
      "unknown",
  };
  // Only whole texts are compared, so "Default string product" survives. Entries in the table must
  // be lower case to match, while the result keeps its own case.
  const std::string lower = asciiLower(clean);
  for (auto placeholder : kPlaceholders)
    if (lower == placeholder) return {};
  return clean;
}

}  // namespace tarvo
