// arguments.h: what the tools' command lines share.
#pragma once
#include <cerrno>
#include <cstdlib>

// A whole-number argument within [low, high]; false when it is anything else: empty, with
// trailing text, out of the range or beyond what a long holds.
inline bool number_argument(const char* text, int low, int high, int* out) {
  char* end;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (!*text || *end || errno || v < low || v > high) return false;
  *out = (int)v;
  return true;
}
