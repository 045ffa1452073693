#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tarvo {

// Command-line options in the common single-dash style: "-name value", "-name=value" and
// "--name" alike; a flag alone or with "=true"/"=false"; parsing stops at the first argument
// that is not an option (or after "--"); "-h" and "-help" ask for the listing.
//
// Each option is bound to a variable the caller owns and that must outlive the set; the value
// the variable holds when the option is defined is its default, shown in the listing unless
// it is the zero value ("", 0, false).
class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // What a text option accepts: "" for a good value, otherwise the reason it is refused, which
  // ends parsing as "invalid value ... for flag -name: <reason>".
  using TextCheck = std::function<std::string(const std::string&)>;

  void text(std::string name, std::string& value, std::string help, TextCheck check = {});
  void integer(std::string name, int64_t& value, std::string help);
  void flag(std::string name, bool& value, std::string help);

  // A line printed after the options in the listing (without its line break).
  void footer(std::string line) { footer_ = std::move(line); }

  // "Usage of <program>:", then each option in alphabetical order, then the footer line if any.
  std::string usage() const;

  // What parsing decided. With `run` the variables hold the options given; otherwise the
  // program ends at once with `exitStatus` after printing `message` to standard error (the
  // listing for -h, the problem followed by the listing for a bad option).
  struct Outcome {
    bool run = false;
    int exitStatus = 0;
    std::string message;
    std::vector<std::string> rest;  // the arguments after the first one that is not an option
  };
  // Parses the arguments that follow the program name.
  Outcome parse(const std::vector<std::string>& args);

 private:
  struct Option {
    std::string name;
    std::string help;
    std::string shownDefault;  // "" when the listing shows none
    std::variant<std::string*, int64_t*, bool*> target;
    TextCheck check{};
  };
  void add(Option option);
  const Option* find(const std::string& name) const;

  std::string program_;
  std::vector<Option> options_;  // in alphabetical order
  std::string footer_;
};

}  // namespace tarvo
