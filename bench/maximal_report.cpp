// Prints the largest report the companion site takes (site/test_reports.h) to standard output.
#include <cstdio>

#include "site/test_reports.h"

int main() {
  std::string report = tarvo::testing::maximalReport();
  std::fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}
