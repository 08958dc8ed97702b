// clock.h: elapsed time for the tools and the tests. The steady clock, so that a step of the
// wall clock (a time service setting it) neither cuts a wait short nor stretches a measurement.
// The engine keeps a clock of its own for its searches.
#pragma once
#include <ctime>

// Milliseconds since an arbitrary start; only differences mean anything.
inline long long steady_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
