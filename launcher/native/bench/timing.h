// The benchmarks' clock and their one way to read it.
#pragma once

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

// Milliseconds since `t`.
inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace bench
