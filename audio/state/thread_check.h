// Checks of the threading contract, and the mark of audio-thread code.
//
// Two threads enter the backend: the engine's, through the export record
// and the console commands, and SDL3's audio thread, through the stream
// callback alone (output/ring.h says what the two share). Builds with
// TONEWELL_CHECKED_BUILD (the CMake option TONEWELL_CHECKS defines it, on in
// every build of this repository's own, whatever its configuration) record
// the engine's thread when S_Init runs, check it at every entry of the
// export record and in the ring's writers, and check in the callback that it
// is not on it. Until S_Init has recorded a thread nothing is checked, since a unit
// test calls single functions from its own thread without starting the
// backend. A failed check names the function and both threads and aborts.
// Elsewhere the checks compile to nothing.
//
// TONEWELL_NONBLOCKING follows the parameter list of a function that SDL3's
// audio thread runs, which must therefore neither block nor allocate.
// Marked functions are noexcept as well, as the attribute below asks.
// - What would enforce it is clang's function effect attribute,
//   [[clang::nonblocking]], from clang 20: -Wfunction-effects then flags in
//   the body allocation, exceptions, static locals, and any call to a
//   function not itself marked or seen to be nonblocking (a lock's among
//   them). Where the compiler has it the mark is that attribute; gcc 12 and
//   clang 14, the compilers we build with, have no such check, and there it
//   expands to nothing.
// - What is enforced meanwhile: the callback and the ring helpers allocate
//   nothing, which tests/unit/device/ checks by counting the allocations
//   made on the calling thread while they run, in every checked build. That
//   they take no lock is the reader's to see: each marked function names
//   beside its mark the calls it makes that do (SDL_StreamCallback's one).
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

#define TONEWELL_RECORD_ENGINE_THREAD() S_RecordEngineThread()
#define TONEWELL_ASSERT_ENGINE_THREAD() S_CheckEngineThread(__func__)
#define TONEWELL_ASSERT_NOT_ENGINE_THREAD() S_CheckNotEngineThread(__func__)

#else

#define TONEWELL_RECORD_ENGINE_THREAD() ((void)0)
#define TONEWELL_ASSERT_ENGINE_THREAD() ((void)0)
#define TONEWELL_ASSERT_NOT_ENGINE_THREAD() ((void)0)

#endif
