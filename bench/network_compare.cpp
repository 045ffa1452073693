// The network stage's transfer routines against a speed endpoint, for bench/network_bench.sh:
// prints one line per run, "download <Mbps>" and "upload <Mbps>", computed the way the stage
// computes its figures (received bits over the timed seconds; the 5 MiB payload in bits over
// the upload's seconds).
//
//   network_compare BASE_URL RUNS
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>

#include "stages/network.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: network_compare BASE_URL RUNS\n");
    return 2;
  }
  const std::string base = argv[1];
  const int runs = std::atoi(argv[2]);
  constexpr size_t kUploadBytes = 5'242'880;
  for (int i = 0; i < runs; ++i) {
    auto d = tarvo::downloadTest(std::stop_token{}, base + "/api/speed?bytes=10000000");
    if (!d) {
      std::fprintf(stderr, "download: %s\n", d.error().message.c_str());
      return 1;
    }
    std::printf("download %.1f\n", static_cast<double>(d->bytes) * 8 / d->seconds / 1e6);
    auto u = tarvo::uploadTest(std::stop_token{}, base + "/api/speed", kUploadBytes);
    if (!u) {
      std::fprintf(stderr, "upload: %s\n", u.error().message.c_str());
      return 1;
    }
    std::printf("upload %.1f\n", kUploadBytes * 8.0 / *u / 1e6);
  }
  return 0;
}
