// Integer arithmetic the whole backend shares.
//
// Sample times, mix values and sums of engine-supplied values may wrap in 32
// bits by design (times are compared as differences); forming them unsigned
// keeps that wrap defined. Conversions of floats that come from outside
// (volumes, delays, settings) saturate, so an absurd value cannot make the
// conversion undefined; inside the int range they truncate toward zero.
#pragma once

#include <cstdint>

constexpr int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Truncation toward zero, saturated at the int range; NaN gives 0.
constexpr int32_t TruncToInt(float value) {
    if (!(value == value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}
