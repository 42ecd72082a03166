// Checks of the threading contract, and the mark of audio-thread code.
//
// Two threads enter the backend: the engine's, through the export record
// and the console commands, and SDL3's audio thread, through the stream
// callback alone (output/ring.h says what the two share). Builds with
// TONEWELL_CHECKED_BUILD (debug and sanitizer builds; the build defines it)
// record the engine's thread when S_Init runs, check it at every entry of
// the export record and in the ring's writers, and check in the callback
// that it is not on it. Until S_Init has recorded a thread nothing is
// checked, since a unit test calls single functions from its own thread
// without starting the backend. A failed check names the function and both
// threads and aborts. The device module's own thread (device/recovery.h)
// records itself as it starts, and the functions that run on it check that
// they do. Elsewhere the checks compile to nothing.
//
// TONEWELL_NONBLOCKING follows the parameter list of a function that SDL3's
// audio thread runs, which must therefore neither block nor allocate. Where
// the compiler has clang's nonblocking attribute it is that attribute, which
// clang's -Wfunction-effects checks the body against; elsewhere it is only
// the mark for the reader. Marked functions are noexcept as well, as the
// attribute asks.
#pragma once

#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define TONEWELL_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef TONEWELL_NONBLOCKING
#define TONEWELL_NONBLOCKING
#endif

#if defined(TONEWELL_CHECKED_BUILD)

// Records the calling thread as the engine's (S_Init, on every start).
void S_RecordEngineThread();
// Each aborts, naming the function and both threads, when the calling thread
// is not (or is) the recorded engine thread; neither checks before a thread
// was recorded.
void S_CheckEngineThread(const char *function);
void S_CheckNotEngineThread(const char *function) noexcept;
// The same for the device thread: recorded by that thread as it starts,
// checked in what runs on it.
void S_RecordDeviceThread();
void S_CheckDeviceThread(const char *function);

#define TONEWELL_RECORD_ENGINE_THREAD() S_RecordEngineThread()
#define TONEWELL_ASSERT_ENGINE_THREAD() S_CheckEngineThread(__func__)
#define TONEWELL_ASSERT_NOT_ENGINE_THREAD() S_CheckNotEngineThread(__func__)
#define TONEWELL_RECORD_DEVICE_THREAD() S_RecordDeviceThread()
#define TONEWELL_ASSERT_DEVICE_THREAD() S_CheckDeviceThread(__func__)

#else

#define TONEWELL_RECORD_ENGINE_THREAD() ((void)0)
#define TONEWELL_ASSERT_ENGINE_THREAD() ((void)0)
#define TONEWELL_ASSERT_NOT_ENGINE_THREAD() ((void)0)
#define TONEWELL_RECORD_DEVICE_THREAD() ((void)0)
#define TONEWELL_ASSERT_DEVICE_THREAD() ((void)0)

#endif
