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

// Numbers stored little-endian, built byte by byte: the bytes need no
// alignment and the host's byte order does not matter.
constexpr int16_t ReadLE16(const uint8_t *p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

constexpr int32_t ReadLE32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

// Truncation toward zero, saturated at the int range; NaN gives 0.
constexpr int32_t TruncToInt(float value) {
    if (!(value == value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The server's time in samples outgrows an int after about 13 hours at
// 44100 Hz; it only ever enters differences, so it wraps rather than
// saturating. Within range this is plain truncation; NaN and values beyond
// the 64-bit range give 0.
constexpr int32_t TruncWrapped(float value) {
    if (!(value == value)) return 0;
    if (value >= 9.2e18f || value <= -9.2e18f) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(value)));
}

// float to int toward zero, with out-of-range values (and NaN) giving the
// x86 "integer indefinite" value INT32_MIN rather than undefined behaviour:
// what the underwater filter's vector conversion gives, so both agree.
constexpr int32_t FilterTrunc(float f) {
    if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
    return INT32_MIN;
}
