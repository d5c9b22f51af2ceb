// SPDX-License-Identifier: MIT
// Milliseconds on the monotonic clock, for the waits of the key source, the
// write loop and the door; clock_gettime is safe in a signal handler too.
#pragma once

#include <time.h>

namespace wq {

inline long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace wq
