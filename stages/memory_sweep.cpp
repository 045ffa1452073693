// Built with -fno-tree-vectorize -fno-tree-loop-distribute-patterns (stages/CMakeLists.txt):
// the sweeps must stay one byte per step. Keep these functions out of line and in this file
// so that no caller can see both sweeps at once and fold a write and its check together.
#include "stages/memory_sweep.h"

namespace tarvo {

[[gnu::noinline]] void writeSweep(uint8_t* buf, size_t n, int pass) {
  for (size_t k = 0; k < n; ++k) buf[k] = patternByte(k, pass);
}

[[gnu::noinline]] uint64_t readSweep(const uint8_t* buf, size_t n, int pass) {
  uint64_t errors = 0;
  for (size_t k = 0; k < n; ++k) errors += buf[k] != patternByte(k, pass) ? 1 : 0;
  return errors;
}

void shuffledIndexTable(uint32_t* table, size_t n, uint64_t seed) {
  for (size_t k = 0; k < n; ++k) table[k] = static_cast<uint32_t>(k);
  uint64_t state = seed;
  auto next = [&state] {
    // SplitMix64 (Steele, Lea, Flood 2014).
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  for (size_t i = n; i > 1; --i) {
    // Multiply-shift maps a 64-bit draw onto 0..i-1 (Lemire); the bias is below 2^-40 here.
    auto j = static_cast<size_t>((static_cast<unsigned __int128>(next()) * i) >> 64);
    uint32_t t = table[i - 1];
    table[i - 1] = table[j];
    table[j] = t;
  }
}

[[gnu::noinline]] uint32_t dependentWalk(const uint32_t* table, uint64_t steps) {
  uint32_t index = 0;
  for (uint64_t i = 0; i < steps; ++i) index = table[index];
  return index;
}

}  // namespace tarvo
