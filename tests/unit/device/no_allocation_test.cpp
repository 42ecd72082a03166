// The audio thread's code allocates nothing: the stream callback, on the
// device's own thread and on one of the test's, and the ring helpers it and
// the mix share. Every allocation made on the calling thread while they run
// is counted; SDL's own, made inside the callback's SDL_PutAudioStreamData
// (device/device.h names that call as the known exception), are counted
// apart and allowed.
#include <SDL3/SDL.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "device/device.h"
#include "output/ring.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TONEWELL_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TONEWELL_SANITIZER_ALLOCATOR 1
#endif

namespace {

// Per thread, so that SDL's other threads and the test's own bookkeeping
// outside a counted stretch never show. Plain data: thread-local storage
// of the program itself, which the allocator's hooks may touch without
// allocating.
struct AllocationCount {
    bool counting;
    int inside_sdl;  // SDL's own allocator is running: SDL's, not ours
    long ours;
    long sdls;
};
thread_local AllocationCount here;

void Note() {
    if (!here.counting) return;
    if (here.inside_sdl > 0)
        here.sdls++;
    else
        here.ours++;
}

// SDL allocates through functions of its own: wrapped, so that what it
// allocates is told from what the backend does.
SDL_malloc_func sdl_malloc;
SDL_calloc_func sdl_calloc;
SDL_realloc_func sdl_realloc;
SDL_free_func sdl_free;

void *SDLCALL SdlMalloc(size_t n) {
    here.inside_sdl++;
    void *p = sdl_malloc(n);
    here.inside_sdl--;
    return p;
}
void *SDLCALL SdlCalloc(size_t count, size_t n) {
    here.inside_sdl++;
    void *p = sdl_calloc(count, n);
    here.inside_sdl--;
    return p;
}
void *SDLCALL SdlRealloc(void *old, size_t n) {
    here.inside_sdl++;
    void *p = sdl_realloc(old, n);
    here.inside_sdl--;
    return p;
}

// Before main, while no other thread runs, as SDL asks.
const bool sdl_wrapped = [] {
    SDL_GetOriginalMemoryFunctions(&sdl_malloc, &sdl_calloc, &sdl_realloc, &sdl_free);
    return SDL_SetMemoryFunctions(SdlMalloc, SdlCalloc, SdlRealloc, sdl_free);
}();

}  // namespace

#if defined(TONEWELL_SANITIZER_ALLOCATOR)

// The sanitizers own malloc; they call hooks on every allocation instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {
const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void *, size_t) { Note(); }, [](const volatile void *) {});
}  // namespace

#else

// glibc's allocator under its own names, and every allocation of the
// program (operator new's too, which calls malloc) through these first.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t n) noexcept {
    Note();
    return __libc_malloc(n);
}
void *calloc(size_t count, size_t n) noexcept {
    Note();
    return __libc_calloc(count, n);
}
void *realloc(void *old, size_t n) noexcept {
    Note();
    return __libc_realloc(old, n);
}
void *aligned_alloc(size_t alignment, size_t n) noexcept {
    Note();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void **out, size_t alignment, size_t n) noexcept {
    Note();
    void *p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {
const bool hooks_installed = true;
}  // namespace

#endif

namespace {

struct Counted {
    long ours = 0;
    long sdls = 0;
};

template <typename Run>
Counted CountAllocations(const Run &run) {
    here.counting = true;
    run();
    here.counting = false;
    const Counted got{here.ours, here.sdls};
    here.ours = 0;
    here.sdls = 0;
    return got;
}

// Stands in for the callback on the stream, counting what it allocates on
// whichever thread SDL runs it.
std::atomic<long> callback_runs, callback_ours, callback_sdls;

void SDLCALL CountedCallback(void *userdata, SDL_AudioStream *stream, int wanted, int total) {
    const Counted got =
        CountAllocations([&] { SDL_StreamCallback(userdata, stream, wanted, total); });
    callback_ours += got.ours;
    callback_sdls += got.sdls;
    callback_runs++;
}

class NoAllocationTest : public StartedBackendTest {
protected:
    void SetUpStarted() override {
        ASSERT_TRUE(sdl_wrapped) << SDL_GetError();
        ASSERT_TRUE(hooks_installed);
#if !defined(TONEWELL_CHECKED_BUILD)
        GTEST_SKIP() << "built with TONEWELL_CHECKS off: the checked callback is what is counted";
#endif
        callback_runs = callback_ours = callback_sdls = 0;
    }
};

}  // namespace

// Without this the tests below would pass with the hooks never called.
TEST_F(NoAllocationTest, TheCountSeesAnAllocation) {
    void *(*volatile allocate)(size_t) = std::malloc;
    EXPECT_EQ(CountAllocations([&] { std::free(allocate(16)); }).ours, 1);
    EXPECT_EQ(CountAllocations([] {
                  std::vector<int> *volatile v = new std::vector<int>(8);
                  delete v;
              }).ours,
              2);
    EXPECT_EQ(CountAllocations([] { SDL_free(SDL_malloc(16)); }).sdls, 1);
}

TEST_F(NoAllocationTest, CallbackOnTheDevicesThreadAllocatesNothing) {
    SDL_SetAudioStreamGetCallback(s_stream, CountedCallback, nullptr);
    SDL_ResumeAudioDevice(SDL_GetAudioStreamDevice(s_stream));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (callback_runs < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FreezeDevice();
    ASSERT_GE(callback_runs.load(), 20) << "the dummy device did not run the callback";
    EXPECT_EQ(callback_ours.load(), 0) << "over " << callback_runs.load() << " callbacks";
}

// Requests of every size SDL may make, from a pair of frames to more than
// the whole ring (served in passes), from a thread that is not the engine's.
TEST_F(NoAllocationTest, CallbackOnAnyThreadAllocatesNothingForAnyRequest) {
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, s_output.channels, s_output.speed};
    SDL_AudioStream *stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    SDL_SetAudioStreamGetCallback(stream, CountedCallback, nullptr);
    std::thread([&] {
        std::vector<uint8_t> out(static_cast<size_t>(3 * s_output.bytes));
        for (int bytes : {4, 12, 4096, s_output.bytes - 4, s_output.bytes, s_output.bytes + 400,
                          3 * s_output.bytes}) {
            for (int i = 0; i < 3; i++)
                ASSERT_EQ(SDL_GetAudioStreamData(stream, out.data(), bytes), bytes);
        }
    }).join();
    SDL_DestroyAudioStream(stream);
    EXPECT_EQ(callback_runs.load(), 21);
    EXPECT_EQ(callback_ours.load(), 0);
}

// The helpers on both threads' side, at offsets on and off a word boundary.
TEST_F(NoAllocationTest, RingHelpersAllocateNothing) {
    uint8_t *ring = s_output.buffer;
    std::vector<uint8_t> buffer(4096, 0x5a);
    for (int offset : {0, 1, 7, 8, 13}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(CountAllocations([&] {
                      RingCopyIn(ring + offset, buffer.data(), 1001);
                      RingCopyOut(buffer.data(), ring + offset, 1001);
                      RingFill(ring + offset, 1001, 0x80);
                      RingStoreWord(ring + 8 * offset, 0x0102030405060708u);
                      RingStoreFrame(ring + 4 * offset, 0x11223344u);
                      (void)RingLoadByte(ring + offset);
                      S_ClearOutput();
                  }).ours,
                  0);
    }
}
