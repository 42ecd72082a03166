// The mark of code that runs on the audio thread.
//
// TONEWELL_NONBLOCKING follows the parameter list of a function that SDL3's
// audio thread runs, which must therefore neither block nor allocate. Where
// the compiler has clang's nonblocking attribute it is that attribute, and
// clang then checks the function's body against it; elsewhere it is only the
// mark for the reader. Marked functions are noexcept as well, as the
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
