// Vector, clamping and formatting helpers shared by the game's libraries.
#pragma once

#if defined(_WIN32)
#if defined(ZARVCOMMON_BUILD)
// ZARVCOMMON_BUILD belongs to the library's own build, which exports the functions its users
// import.
#define ZARV_API __declspec(dllexport)
#else
#define ZARV_API __declspec(dllimport)
#endif
#else
// Keeps the functions exported even when the library is compiled with hidden default visibility.
#define ZARV_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
// Positions count from 1: for Com_sprintf, 3 is the format and 4 the first argument checked
// against it.
#define ZARV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZARV_PRINTF(fmt, args)
#endif

typedef float vec3_t[3];

extern "C" {
ZARV_API void VectorCopy(const float *source, float *destination);
ZARV_API void VectorAdd(const float *a, const float *b, float *out);
ZARV_API void VectorSubtract(const float *a, const float *b, float *out);
ZARV_API float VectorNormalize(float *v);
ZARV_API float DotProduct(const float *a, const float *b);
ZARV_API float Clamp(float value, float low, float high);
ZARV_API int ClampI(int value, int low, int high);
ZARV_API void Com_sprintf(char *destination, int size, const char *format, ...) ZARV_PRINTF(3, 4);
}
