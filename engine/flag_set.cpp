/*
 * Parses command-line options into variables owned by the caller and builds the usage text.
 * Options are registered first, each with a pointer to its variable, whose value at that moment is
 * the default shown; the variables must therefore outlive parse. parse then walks the arguments
 * once, writes each value as it goes and stops at the first error, so values from earlier
 * arguments stay written. Its Outcome says whether to run, or with which status and message to
 * exit.
 */
#include "engine/flag_set.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace tarvo {
namespace {

// A text in double quotes with backslash escapes, as the listing shows string defaults.
std::string quotedText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, because a negative char would pass the test for control characters and index kHex
  // out of range. Bytes from 0x80 up are copied as they are, which keeps UTF-8 text readable.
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
        // The two halves of the byte pick the digits: 0x1b gives "\x1b".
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

// An integer in any of these forms: decimal, "0x" hex, "0o" or leading-zero
// octal, "0b" binary, an optional sign and "_" between digits.
NumberError parseInteger(const std::string& text, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return NumberError::syntax;
  int base = 10;
  char last = '^';  // the kind of the previous character: '^' start, '0' digit, '_'
  if (text[i] == '0') {
    // A prefix counts only if something follows it. A bare "0x" is thus read as octal and fails at
    // the "x". Setting bit 0x20 makes the letter lower case, so "0X1F" works too.
    char p = static_cast<char>(text.size() - i >= 3 ? text[i + 1] | 0x20 : 0);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      i += 2;
    } else {
      base = 8;
      i += 1;
    }
    // The leading zero or prefix counts as a digit. This allows "0x_1f" and lets a plain "0",
    // which has nothing left for the loop, pass the final check.
    last = '0';
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // Rejects "_1" and "1__0"; the check after the loop catches "1_".
      if (last != '0') return NumberError::syntax;
      last = '_';
      continue;
    }
    char lc = static_cast<char>(c | 0x20);
    // Letters give 10 to 35 and other characters 99, so one comparison with the base rejects both
    // wrong digits and foreign characters.
    int d = c >= '0' && c <= '9' ? c - '0' : lc >= 'a' && lc <= 'z' ? lc - 'a' + 10 : 99;
    if (d >= base) return NumberError::syntax;
    const auto b = static_cast<uint64_t>(base);
    // Tested before the multiplication, which would wrap silently. The scan goes on after an
    // overflow, so that a bad character later in the text is still reported as a syntax error, not
    // as a range error.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / b)
      overflow = true;
    else
      value = value * b + static_cast<uint64_t>(d);
    last = '0';
  }
  if (last != '0') return NumberError::syntax;
  // The negative side reaches one further: 2^63 is valid only with a minus sign.
  const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (overflow || value > limit) return NumberError::range;
  // Negated while unsigned, since 2^63 has no positive int64_t form. `out` is written only on
  // success.
  out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return NumberError::none;
}

// Only these spellings count; "yes" or "tRUE" gives no value, which the caller reports as an
// error.
std::optional<bool> parseFlagValue(const std::string& text) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == f) return false;
  return std::nullopt;
}

}  // namespace

void FlagSet::add(Option option) {
  // Keeps the options sorted by name, which gives usage() its order. A repeated name goes in front
  // of the earlier one, so find() returns the newer.
  auto at =
      std::lower_bound(options_.begin(), options_.end(), option.name,
                       [](const Option& o, const std::string& name) { return o.name < name; });
  options_.insert(at, std::move(option));
}

void FlagSet::text(std::string name, std::string& value, std::string help, TextCheck check) {
  // An empty default is stored as no text, and usage() then leaves out the "(default ...)" part;
  // integer() and flag() do the same for 0 and false.
  add({std::move(name), std::move(help), value.empty() ? "" : quotedText(value), &value,
       std::move(check)});
}

void FlagSet::integer(std::string name, int64_t& value, std::string help) {
  add({std::move(name), std::move(help), value == 0 ? "" : std::to_string(value), &value});
}

void FlagSet::flag(std::string name, bool& value, std::string help) {
  add({std::move(name), std::move(help), value ? "true" : "", &value});
}

const FlagSet::Option* FlagSet::find(const std::string& name) const {
  for (const auto& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& o : options_) {
    out += "  -" + o.name;
    if (std::holds_alternative<std::string*>(o.target)) out += " string";
    if (std::holds_alternative<int64_t*>(o.target)) out += " int";
    out += "\n    \t" + o.help;
    if (!o.shownDefault.empty()) out += " (default " + o.shownDefault + ")";
    out += "\n";
  }
  if (!footer_.empty()) out += footer_ + "\n";
  return out;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  auto problem = [&](const std::string& text) {
    return Outcome{.run = false, .exitStatus = 2, .message = text + "\n" + usage(), .rest = {}};
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // The first argument that is no option ends the parsing. A single "-" belongs here too and
    // stays among the remaining arguments.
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
    // Splits at the first "=" only: "-a=b=c" gives the name "a" and the value "b=c". "-a=" gives
    // an empty value, which differs from none.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Option* option = find(name);
    if (!option) {
      // Reached only when no option of that name is registered, so a program can define its own
      // "help" or "h".
      if (name == "help" || name == "h")
        return Outcome{.run = false, .exitStatus = 0, .message = usage(), .rest = {}};
      return problem("flag provided but not defined: -" + name);
    }

    // A boolean takes its value only after "=". In "-v false" the option is set to true, and
    // "false" ends the options as the first remaining argument.
    if (auto* flag = std::get_if<bool*>(&option->target)) {
      bool set = true;
      if (value) {
        auto parsed = parseFlagValue(*value);
        if (!parsed)
          return problem("invalid boolean value " + quotedText(*value) + " for -" + name +
                         ": parse error");
        set = *parsed;
      }
      **flag = set;
      continue;
    }

    if (!value) {
      if (i >= args.size()) return problem("flag needs an argument: -" + name);
      // The next argument is taken even if it starts with a dash, so "-n -5" passes -5.
      value = args[i++];
    }
    if (auto* integer = std::get_if<int64_t*>(&option->target)) {
      int64_t number = 0;
      NumberError e = parseInteger(*value, number);
      if (e != NumberError::none)
        return problem("invalid value " + quotedText(*value) + " for flag -" + name + ": " +
                       (e == NumberError::range ? "value out of range" : "parse error"));
      **integer = number;
    } else {
      if (option->check) {
        // An empty answer from the check means accepted. It runs before the assignment, so a
        // refused text leaves the variable as it was.
        if (std::string why = option->check(*value); !why.empty())
          return problem("invalid value " + quotedText(*value) + " for flag -" + name + ": " + why);
      }
      *std::get<std::string*>(option->target) = *value;
    }
  }

  Outcome o;
  o.run = true;
  o.rest.assign(args.begin() + static_cast<ptrdiff_t>(i), args.end());
  return o;
}

}  // namespace tarvo
