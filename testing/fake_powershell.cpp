// A stand-in for powershell.exe in tests. It answers the script it receives (its last argument)
// from fixture files; see README.md beside this file for their form.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "platform/process.h"
#include "testing/stand_in_fixture.h"
#include "testing/test_process.h"

namespace fs = std::filesystem;

namespace tarvo {
namespace {

// Plays back one recorded answer per run. The fixtures in the folders named by an environment
// variable are parsed and compared with the script, and the most specific match decides what
// happens: it may start a copy of this program, then write a file of process ids, then write to
// stderr and wait, and finally print a body or echo its input. The exit status is the fixture's
// own, 1 when nothing matches, or 2 when the set-up is at fault.
struct Fixture {
  fs::path file;
  std::vector<std::string> match;
  StandInFixture answer;
  std::string echo;   // "argv" or "stdin"
  std::string spawn;  // script for a copy of this program left running
  std::string pidFile;

  // Total length of the match texts: "abc" and "de" together give 5 and beat a single text of four
  // characters.
  size_t specificity() const {
    size_t n = 0;
    for (const auto& m : match) n += m.size();
    return n;
  }
  // Every text must occur in the script, in the same case and in any order. A fixture without
  // match texts fits every script, but its specificity of 0 loses to any nonempty match.
  bool matches(const std::string& script) const {
    return std::all_of(match.begin(), match.end(),
                       [&](const std::string& m) { return script.find(m) != std::string::npos; });
  }
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "fake powershell: %s\n", message.c_str());
  std::exit(2);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) die("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Fixture parseFixture(const fs::path& file) {
  Fixture f;
  f.file = file;
  auto answer = parseStandInFixture(
      readFile(file), file.string(), [&](const std::string& key, const std::string& value) {
        if (key == "match") {
          // Repeated match entries add up, whereas a repeated echo, spawn or pidfile replaces the
          // earlier value.
          f.match.push_back(value);
        } else if (key == "echo" && (value == "argv" || value == "stdin")) {
          f.echo = value;
        } else if (key == "spawn") {
          f.spawn = value;
        } else if (key == "pidfile") {
          f.pidFile = value;
        } else {
          // Also reached for an echo value other than the two accepted ones.
          return false;
        }
        return true;
      });
  if (!answer) die(answer.error().message);
  f.answer = std::move(*answer);
  return f;
}

std::vector<fs::path> fixtureFolders() {
  auto list = environmentVariable("TARVO_FAKE_PS_FIXTURES");
  if (!list || list->empty()) die("TARVO_FAKE_PS_FIXTURES is not set");
  std::vector<fs::path> folders;
  std::stringstream in(*list);
  for (std::string part; std::getline(in, part, kPathListSeparator);)
    if (!part.empty()) folders.emplace_back(part);
  return folders;
}

// The matching fixture with the longest match text; among equals, the first by file name.
std::optional<Fixture> findFixture(const std::string& script) {
  std::optional<Fixture> best;
  for (const auto& folder : fixtureFolders()) {
    // A folder that cannot be opened yields no entries here instead of throwing.
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified, so sorting keeps the choice between equals the same on every
    // machine.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string name = file.filename().string();
      if (name.starts_with(".") || name.starts_with("README")) continue;
      // Parsing comes before matching, so a malformed fixture ends the program even when its texts
      // would not fit this script.
      Fixture f = parseFixture(file);
      // Strictly greater, so a tie keeps the one met first, and an earlier folder wins over a
      // later one.
      if (f.matches(script) && (!best || f.specificity() > best->specificity()))
        best = std::move(f);
    }
  }
  return best;
}

void writeOut(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

int run(const std::vector<std::string>& args) {
  std::string script = args.empty() ? std::string() : args.back();
  std::optional<Fixture> f = findFixture(script);
  if (!f) {
    std::fprintf(stderr, "fake powershell: no fixture matches: %s\n",
                 utf8Prefix(script, 200).c_str());
    return 1;
  }

  std::string pids = format("%lld\n", currentProcessId());
  if (!f->spawn.empty()) {
    // The copy takes the spawn text as its last argument and so looks up a fixture of its own.
    auto pid = startCopyOfSelf({"-Command", f->spawn});
    if (!pid) die(pid.error().message);
    pids += format("%lld\n", *pid);
  }
  if (!f->pidFile.empty()) {
    // A relative name is placed beside the fixture, not in the working folder.
    fs::path target = fs::path(f->pidFile).is_absolute() ? fs::path(f->pidFile)
                                                         : f->file.parent_path() / f->pidFile;
    // Written whole under another name first, so a reader never sees half of it.
    fs::path partial = target;
    partial += ".partial";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is renamed.
    std::ofstream(partial, std::ios::binary) << pids;
    std::error_code ec;
    fs::rename(partial, target, ec);
  }
  // Comes after the pid file, so a test can read the ids while this process is still sleeping.
  writeStderrAndSleep(f->answer);

  if (f->echo == "argv") {
    writeOut(nlohmann::json(args).dump() + "\n");
  } else if (f->echo == "stdin") {
    // Reads until end of input, so the caller must close its end of the pipe or this never
    // returns.
    writeOut(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  } else {
    writeOut(f->answer.body);
  }
  return f->answer.exitStatus;
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) { return tarvo::run(tarvo::programArguments(argc, argv)); }
