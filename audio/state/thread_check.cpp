/*
 * Remembers one thread id for each of two roles and compares the caller's id with it, ending the
 * process on a mismatch. The recorders must run on the very thread they name, since they store the
 * caller's own id. A role still at 0 passes its checks.
 */
#include "state/thread_check.h"

#if defined(TONEWELL_CHECKED_BUILD)

#include <SDL3/SDL_thread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The engine's thread as S_Init last saw it, in SDL's numbering (the one a
// debugger shows); 0, no thread, before that. Written by S_Init, read by
// the checks on either thread.
std::atomic<SDL_ThreadID> engine_thread;
// The device module's thread as it last started itself; 0 before that.
std::atomic<SDL_ThreadID> device_thread;

[[noreturn]] void FailOffDeviceThread(const char *function, SDL_ThreadID here,
                                      SDL_ThreadID device) {
    std::fprintf(stderr, "tonewell: %s ran on thread 0x%llx, not on the device thread 0x%llx\n",
                 function, static_cast<unsigned long long>(here),
                 static_cast<unsigned long long>(device));
    std::abort();
}

// Serves two opposite checks: the ids can be equal only when S_CheckNotEngineThread calls, so
// equality picks the message.
[[noreturn]] void Fail(const char *function, SDL_ThreadID here, SDL_ThreadID engine) {
    if (here == engine)
        std::fprintf(stderr,
                     "tonewell: %s ran on thread 0x%llx, the engine's; only the device's audio "
                     "thread may run it\n",
                     function, static_cast<unsigned long long>(here));
    else
        std::fprintf(stderr,
                     "tonewell: %s ran on thread 0x%llx, not on the engine's thread 0x%llx\n",
                     function, static_cast<unsigned long long>(here),
                     static_cast<unsigned long long>(engine));
    std::abort();
}

}  // namespace

// Recording again replaces the id, so a later start may come from another thread.
void S_RecordEngineThread() {
    engine_thread.store(SDL_GetCurrentThreadID(), std::memory_order_release);
}

void S_CheckEngineThread(const char *function) {
    const SDL_ThreadID engine = engine_thread.load(std::memory_order_acquire);
    const SDL_ThreadID here = SDL_GetCurrentThreadID();
    if (engine != 0 && here != engine) Fail(function, here, engine);
}

// With 0x10 recorded, a call on 0x10 aborts here and passes S_CheckEngineThread; one on 0x20 does
// the reverse.
void S_CheckNotEngineThread(const char *function) noexcept {
    const SDL_ThreadID engine = engine_thread.load(std::memory_order_acquire);
    const SDL_ThreadID here = SDL_GetCurrentThreadID();
    if (engine != 0 && here == engine) Fail(function, here, engine);
}

void S_RecordDeviceThread() {
    device_thread.store(SDL_GetCurrentThreadID(), std::memory_order_release);
}

// Stricter than S_CheckNotEngineThread: once a device thread is recorded, a third thread fails
// too, not just the engine's.
void S_CheckDeviceThread(const char *function) {
    const SDL_ThreadID device = device_thread.load(std::memory_order_acquire);
    const SDL_ThreadID here = SDL_GetCurrentThreadID();
    if (device != 0 && here != device) FailOffDeviceThread(function, here, device);
}

#endif
