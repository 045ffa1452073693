/*
 * Prints a notice to standard error and returns 1, signalling failure.
 */
#include <cstdio>

int main() {
  std::fputs("tarvo-deep-scan: the entry point is not built yet\n", stderr);
  return 1;
}
