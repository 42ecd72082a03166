// How much longer a test that waits on real time may wait: the factor in
// TONEWELL_TEST_TIME_SCALE (the tsan preset sets it, since the sanitizer
// slows every thread), else 1. Only waits scale by it, never an expected
// value or a bound.
#pragma once

#include <chrono>
#include <cstdlib>

namespace test_time {

inline double Scale() {
    const char *text = std::getenv("TONEWELL_TEST_TIME_SCALE");
    const double scale = text != nullptr ? std::atof(text) : 1.0;
    return scale >= 1.0 ? scale : 1.0;
}

inline std::chrono::milliseconds Scaled(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(static_cast<long long>(wait.count() * Scale()));
}

}  // namespace test_time
