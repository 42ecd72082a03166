// The backend's diagnostic tone ("s_testsound") as the device receives it:
// the value at sample time t, computed the way the backend computes it and
// taken off the mix scale, so a capture can be compared with it exactly.
#pragma once

#include <cmath>
#include <cstdint>

namespace tone {

inline int16_t Sample(int t) {
    const float s = std::sin(static_cast<float>(t) * 0.1f) * 20000.0f * 256.0f;
    const int32_t v = static_cast<int32_t>(s) >> 8;
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace tone
