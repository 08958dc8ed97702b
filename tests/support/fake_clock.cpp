// A wall clock for timed tests of the real engine, preloaded into it
// (LD_PRELOAD): every reading advances the clock by the same step, so a timed
// search reads the same times run after run, whatever the machine's load.
// KARVESH_FAKE_CLOCK_STEP_US sets the step in microseconds (default 1000).
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

namespace {

// A fixed start; only differences are read.
constexpr long long FAKE_CLOCK_START_US = 1000000000LL * 1000000LL;
constexpr long long DEFAULT_STEP_US = 1000;
long long fake_now_us = FAKE_CLOCK_START_US;

long long step_us() {
  static long long step = -1;
  if (step < 0) {
    const char* text = getenv("KARVESH_FAKE_CLOCK_STEP_US");
    step = text ? atoll(text) : DEFAULT_STEP_US;
    if (step < 0) step = 0;
  }
  return step;
}

long long read_fake_clock() {
  const long long now = fake_now_us;
  fake_now_us += step_us();
  return now;
}

}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
  const long long now = read_fake_clock();
  tv->tv_sec = (time_t)(now / 1000000);
  tv->tv_usec = (suseconds_t)(now % 1000000);
  return 0;
}

extern "C" int clock_gettime(clockid_t, struct timespec* ts) noexcept {
  const long long now = read_fake_clock();
  ts->tv_sec = (time_t)(now / 1000000);
  ts->tv_nsec = (long)(now % 1000000) * 1000;
  return 0;
}
