/*
 * Stateless helpers with C linkage for three-float vectors, clamping and bounded formatting;
 * vector results go into arrays the caller supplies.
 */
#include "zarv_common.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

extern "C" {

void VectorCopy(const float *source, float *destination) {
    destination[0] = source[0];
    destination[1] = source[1];
    destination[2] = source[2];
}

// Each component is read before it is written, so out may be the same array as a or b.
void VectorAdd(const float *a, const float *b, float *out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void VectorSubtract(const float *a, const float *b, float *out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

// Scales v in place and returns its former length: {3, 4, 0} gives 5 and becomes about {0.6, 0.8,
// 0}.
float VectorNormalize(float *v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero, so callers that take a dot product with it get 0.
    if (length > 0.0f) {
        const float inverse = 1.0f / length;
        v[0] *= inverse;
        v[1] *= inverse;
        v[2] *= inverse;
    }
    return length;
}

float DotProduct(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A NaN value fails both comparisons and comes back unchanged.
float Clamp(float value, float low, float high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

int ClampI(int value, int low, int high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

void Com_sprintf(char *destination, int size, const char *format, ...) {
    // A negative size must stop here, since the cast below would make it a huge limit.
    if (destination == nullptr || size <= 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(destination, static_cast<size_t>(size), format, args);
    va_end(args);
}
}
