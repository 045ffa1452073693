/* Reference for the processor stage: the plainest counting loop, run by N threads at once for
 * a fixed number of iterations each, timed from the first start to the last finish.
 * Usage: count_loop THREADS SECONDS_HINT. Prints operations per second of all threads. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static uint64_t iterations;

static void *count(void *arg) {
  (void)arg;
  for (uint64_t i = 0; i < iterations; ++i) __asm__ volatile("" : "+r"(i));
  return NULL;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  int threads = argc > 1 ? atoi(argv[1]) : 1;
  double seconds = argc > 2 ? atof(argv[2]) : 2;
  if (threads < 1 || threads > 1024) return 2;
  /* Calibrate: one short run on this thread sets the per-thread count for `seconds`. */
  iterations = 50000000;
  double t0 = now();
  count(NULL);
  double rate = (double)iterations / (now() - t0);
  iterations = (uint64_t)(rate * seconds);

  pthread_t tid[1024];
  t0 = now();
  for (int i = 0; i < threads; ++i) pthread_create(&tid[i], NULL, count, NULL);
  for (int i = 0; i < threads; ++i) pthread_join(tid[i], NULL);
  double elapsed = now() - t0;
  printf("%.0f\n", (double)iterations * threads / elapsed);
  return 0;
}
