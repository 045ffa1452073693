// Prints the arguments it receives (after the program name) as one JSON list of texts, so that
// tests can check what a command line turns into on the other side.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "testing/test_process.h"

int main(int argc, char** argv) {
  std::string out = nlohmann::json(tarvo::programArguments(argc, argv)).dump() + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
