// A stand-in for Windows' system assessment tool (winsat) in tests. It answers every run from the
// one fixture file that TARVO_FAKE_WINSAT_FIXTURE names; see README.md beside this file for its
// form.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/stand_in_fixture.h"
#include "testing/test_process.h"

namespace tarvo {
namespace {

struct Fixture {
  std::string args;  // required arguments joined by blanks; empty accepts any
  bool checkArgs = false;
  StandInFixture answer;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "fake winsat: %s\n", message.c_str());
  std::exit(2);
}

Fixture readFixture() {
  auto file = environmentVariable("TARVO_FAKE_WINSAT_FIXTURE");
  if (!file || file->empty()) die("TARVO_FAKE_WINSAT_FIXTURE is not set");
  std::ifstream in(*file, std::ios::binary);
  if (!in) die("cannot read " + *file);
  std::string text(std::istreambuf_iterator<char>(in), {});

  Fixture f;
  auto answer =
      parseStandInFixture(text, *file, [&](const std::string& key, const std::string& value) {
        if (key != "args") return false;
        f.args = value;
        f.checkArgs = true;
        return true;
      });
  if (!answer) die(answer.error().message);
  f.answer = std::move(*answer);
  return f;
}

int run(const std::vector<std::string>& args) {
  Fixture f = readFixture();
  if (f.checkArgs) {
    std::string got;
    for (const auto& a : args) got += (got.empty() ? "" : " ") + a;
    if (got != f.args) die("unexpected arguments: " + got);
  }
  writeStderrAndSleep(f.answer);
  std::fwrite(f.answer.body.data(), 1, f.answer.body.size(), stdout);
  std::fflush(stdout);
  return f.answer.exitStatus;
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) { return tarvo::run(tarvo::programArguments(argc, argv)); }
