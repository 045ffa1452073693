/* Reference for the memory stage: a plain scalar sweep of the same byte pattern over a fresh
 * buffer (three passes of write then verify), and a dependent walk through the same shuffled
 * table. Build without vectorisation. Usage: memory_sweep MEGABYTES STEPS.
 * Prints "<GB/s> <ns per access> <errors>". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static uint64_t state;
static uint64_t next(void) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

__attribute__((noinline)) static void fill(uint8_t *b, size_t n, int p) {
  for (size_t k = 0; k < n; ++k) b[k] = (uint8_t)(31 * k + 17 * (uint64_t)p + 7);
}

__attribute__((noinline)) static uint64_t check(const uint8_t *b, size_t n, int p) {
  uint64_t e = 0;
  for (size_t k = 0; k < n; ++k) e += b[k] != (uint8_t)(31 * k + 17 * (uint64_t)p + 7);
  return e;
}

__attribute__((noinline)) static uint32_t walk(const uint32_t *t, uint64_t steps) {
  uint32_t x = 0;
  for (uint64_t i = 0; i < steps; ++i) x = t[x];
  return x;
}

int main(int argc, char **argv) {
  size_t mb = argc > 1 ? (size_t)atol(argv[1]) : 256;
  uint64_t steps = argc > 2 ? (uint64_t)atoll(argv[2]) : 5000000;
  size_t n = mb * 1048576;
  uint8_t *b = malloc(n);
  if (!b) return 2;
  double sum = 0;
  uint64_t errors = 0;
  for (int p = 0; p < 3; ++p) {
    double t0 = now();
    fill(b, n, p);
    double t1 = now();
    errors += check(b, n, p);
    double t2 = now();
    sum += (double)mb / 1024 / ((t1 - t0) + (t2 - t1));
  }
  free(b);

  size_t entries = (size_t)1 << 20;
  uint32_t *t = malloc(entries * sizeof *t);
  if (!t) return 2;
  for (size_t k = 0; k < entries; ++k) t[k] = (uint32_t)k;
  state = 42;
  for (size_t i = entries; i > 1; --i) {
    size_t j = (size_t)(((unsigned __int128)next() * i) >> 64);
    uint32_t x = t[i - 1];
    t[i - 1] = t[j];
    t[j] = x;
  }
  double t0 = now();
  uint32_t last = walk(t, steps);
  double ns = (now() - t0) * 1e9 / (double)steps;
  __asm__ volatile("" : : "r"(last));
  free(t);
  printf("%.4f %.3f %llu\n", sum / 3, ns, (unsigned long long)errors);
  return 0;
}
