#include "engine/options.h"

#include <algorithm>
#include <limits>

namespace tarvo {
namespace {

enum class Kind { text, integer, flag };

struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
};

// In alphabetical order, the order of the listing.
constexpr OptionDef kOptions[] = {
    {"addr", Kind::text, "local address for the scan UI"},
    {"disk-mb", Kind::integer, "temporary storage file size in MB"},
    {"memory-mb", Kind::integer, "memory buffer size in MB"},
    {"no-open", Kind::flag, "do not open a browser"},
    {"site", Kind::text, "site used for upload and network speed tests"},
    {"tests", Kind::text,
     "comma-separated tests: cpu,gpu,memory,storage,network,display,audio,power,security,"
     "stability"},
};

const OptionDef* findOption(const std::string& name) {
  for (const auto& def : kOptions)
    if (name == def.name) return &def;
  return nullptr;
}

// A text in double quotes with backslash escapes, as the listing shows string defaults.
std::string quoted(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

enum class NumberError { none, syntax, range };

// An integer in any of the forms the usage promises: decimal, "0x" hex, "0o" or leading-zero
// octal, "0b" binary, an optional sign and "_" between digits.
NumberError parseInteger(const std::string& text, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return NumberError::syntax;
  int base = 10;
  char last = '^';  // the kind of the previous character: '^' start, '0' digit, '_'
  if (text[i] == '0') {
    char p = static_cast<char>(text.size() - i >= 3 ? text[i + 1] | 0x20 : 0);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      i += 2;
    } else {
      base = 8;
      i += 1;
    }
    last = '0';
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      if (last != '0') return NumberError::syntax;
      last = '_';
      continue;
    }
    char lc = static_cast<char>(c | 0x20);
    int d = c >= '0' && c <= '9' ? c - '0' : lc >= 'a' && lc <= 'z' ? lc - 'a' + 10 : 99;
    if (d >= base) return NumberError::syntax;
    const auto b = static_cast<uint64_t>(base);
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / b)
      overflow = true;
    else
      value = value * b + static_cast<uint64_t>(d);
    last = '0';
  }
  if (last != '0') return NumberError::syntax;
  const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (overflow || value > limit) return NumberError::range;
  out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return NumberError::none;
}

std::optional<bool> parseFlagValue(const std::string& text) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == f) return false;
  return std::nullopt;
}

}  // namespace

std::string usageText(const std::string& program, const std::string& defaultSite) {
  const Options defaults;
  std::string out = "Usage of " + program + ":\n";
  for (const auto& def : kOptions) {
    std::string name = def.name;
    out += "  -" + name;
    if (def.kind == Kind::text) out += " string";
    if (def.kind == Kind::integer) out += " int";
    out += "\n    \t";
    out += def.help;
    std::string shown;
    if (name == "addr") shown = quoted(defaults.addr);
    if (name == "site" && !defaultSite.empty()) shown = quoted(defaultSite);
    if (name == "memory-mb") shown = std::to_string(defaults.memoryMB);
    if (name == "disk-mb") shown = std::to_string(defaults.diskMB);
    if (!shown.empty()) out += " (default " + shown + ")";
    out += "\n";
  }
  return out;
}

OptionsOutcome parseOptions(const std::vector<std::string>& args, const std::string& program,
                            const std::string& defaultSite) {
  Options options;
  options.site = defaultSite;
  auto problem = [&](const std::string& text) {
    OptionsOutcome o;
    o.exitStatus = 2;
    o.message = text + "\n" + usageText(program, defaultSite);
    return o;
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return problem("bad flag syntax: " + arg);
    ++i;

    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      if (name == "help" || name == "h") {
        OptionsOutcome o;
        o.exitStatus = 0;
        o.message = usageText(program, defaultSite);
        return o;
      }
      return problem("flag provided but not defined: -" + name);
    }

    if (def->kind == Kind::flag) {
      bool set = true;
      if (value) {
        auto parsed = parseFlagValue(*value);
        if (!parsed)
          return problem("invalid boolean value " + quoted(*value) + " for -" + name +
                         ": parse error");
        set = *parsed;
      }
      options.noOpen = set;
      continue;
    }

    if (!value) {
      if (i >= args.size()) return problem("flag needs an argument: -" + name);
      value = args[i++];
    }
    if (def->kind == Kind::integer) {
      int64_t number = 0;
      NumberError e = parseInteger(*value, number);
      if (e != NumberError::none)
        return problem("invalid value " + quoted(*value) + " for flag -" + name + ": " +
                       (e == NumberError::range ? "value out of range" : "parse error"));
      (name == "memory-mb" ? options.memoryMB : options.diskMB) = number;
    } else if (name == "addr") {
      options.addr = *value;
    } else if (name == "site") {
      options.site = *value;
    } else {
      options.tests = *value;
    }
  }

  OptionsOutcome o;
  o.options = std::move(options);
  o.rest.assign(args.begin() + static_cast<ptrdiff_t>(i), args.end());
  return o;
}

}  // namespace tarvo
