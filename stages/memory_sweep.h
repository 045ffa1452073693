#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo {

// The byte-wise work of the memory stage. memory_sweep.cpp is compiled without loop
// vectorisation, so each sweep moves one byte per step with the pattern byte computed in that
// step, as the bandwidth references assume; none of it becomes memset, memcmp or wide copies.

// Pattern byte of pass p at offset k.
inline uint8_t patternByte(uint64_t k, int pass) {
  return static_cast<uint8_t>(31 * k + 17 * static_cast<uint64_t>(pass) + 7);
}

// Stores the pattern of `pass` into buf[0..n).
void writeSweep(uint8_t* buf, size_t n, int pass);

// Loads buf[0..n) and counts the bytes that differ from the pattern of `pass`.
uint64_t readSweep(const uint8_t* buf, size_t n, int pass);

// Fills table[0..n) with a permutation of 0..n-1: identity, then a Fisher–Yates shuffle driven
// by SplitMix64 seeded with `seed`, so the same seed always gives the same permutation.
void shuffledIndexTable(uint32_t* table, size_t n, uint64_t seed);

// Follows index = table[index] `steps` times from index 0; every load depends on the one
// before, so no two overlap. Returns the final index.
uint32_t dependentWalk(const uint32_t* table, uint64_t steps);

}  // namespace tarvo
