// The output device: the stream callback against a real SDL3 audio stream,
// and the device running on SDL's disk driver.
#include "device/device.h"

#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "lifecycle/lifecycle.h"
#include "output/ring.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/files.h"

namespace {

// A ring set up by hand, each byte holding its own index (mod 251, so that a
// shifted copy never matches by accident), and a stream to call back into.
class CallbackTest : public ::testing::Test {
protected:
    std::vector<uint8_t> ring;
    SDL_AudioStream *stream = nullptr;

    void SetUp() override {
        ring.resize(65536);
        for (size_t i = 0; i < ring.size(); i++) ring[i] = static_cast<uint8_t>(i % 251);
        static_cast<sndbuffer_t &>(s_output) = sndbuffer_t{2, 32768, 1, 0, 16, 44100, ring.data()};
        s_output.bytes = 65536;
        s_output.read_pos.store(0);
        const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
        stream = SDL_CreateAudioStream(&spec, &spec);
        ASSERT_NE(stream, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        SDL_DestroyAudioStream(stream);
        static_cast<sndbuffer_t &>(s_output) = sndbuffer_t{};
        s_output.bytes = 0;
    }

    std::vector<uint8_t> Drain() {
        std::vector<uint8_t> out(static_cast<size_t>(SDL_GetAudioStreamAvailable(stream)));
        if (!out.empty()) {
            const int got =
                SDL_GetAudioStreamData(stream, out.data(), static_cast<int>(out.size()));
            out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        }
        return out;
    }
    std::vector<uint8_t> RingBytes(int from, int count) {
        std::vector<uint8_t> out;
        for (int i = 0; i < count; i++)
            out.push_back(ring[static_cast<size_t>((from + i) % 65536)]);
        return out;
    }
};

}  // namespace

TEST_F(CallbackTest, EmptyOrNegativeRequestPutsNothing) {
    s_output.read_pos.store(100);
    for (int wanted : {0, -4}) {
        SDL_StreamCallback(nullptr, stream, wanted, 0);
        EXPECT_TRUE(Drain().empty());
        EXPECT_EQ(s_output.read_pos.load(), 100);
    }
}

TEST_F(CallbackTest, RequestsReadTheRingFromTheReadPosition) {
    struct Case {
        int start_pos;
        int wanted;
        int end_pos;
    } cases[] = {
        {0, 4096, 2048},          // plain piece
        {30720, 4096, 0},         // ends exactly at the ring's end
        {31744, 4096, 1024},      // crosses the end: tail, then head
        {40000, 16, 0 + 8},       // a position past the ring restarts at its start
        {100, 65536 + 400, 300},  // larger than the ring: served in passes
    };
    for (const Case &c : cases) {
        s_output.read_pos.store(c.start_pos);
        SDL_StreamCallback(nullptr, stream, c.wanted, c.wanted);
        const int from = c.start_pos >= 32768 ? 0 : c.start_pos * 2;
        EXPECT_EQ(Drain(), RingBytes(from, c.wanted)) << c.start_pos << " + " << c.wanted;
        EXPECT_EQ(s_output.read_pos.load(), c.end_pos) << c.start_pos << " + " << c.wanted;
    }
}

// The copy goes in words where the ring is aligned for them and in bytes at
// either end: starts at every offset a position gives within a word, whole
// frames shorter and longer than a word, and pieces that cross the ring's
// end a few bytes after their start.
TEST_F(CallbackTest, RequestsAtAnyOffsetAndLengthCopyEveryByte) {
    for (int start_pos : {0, 1, 2, 3, 4, 5, 6, 7, 1001, 32765, 32767}) {
        for (int wanted : {4, 8, 12, 16, 20, 28, 100, 4100}) {
            s_output.read_pos.store(start_pos);
            SDL_StreamCallback(nullptr, stream, wanted, wanted);
            const int from = start_pos * 2;
            EXPECT_EQ(Drain(), RingBytes(from, wanted)) << start_pos << " + " << wanted;
            EXPECT_EQ(s_output.read_pos.load(), (from + wanted) / 2 % 32768)
                << start_pos << " + " << wanted;
        }
    }
}

// The clear covers exactly samples x bits / 8 bytes from the buffer's start,
// wherever that start lies against a word and whatever the length.
TEST_F(CallbackTest, ClearFillsExactlyTheRingWithItsSilence) {
    std::vector<uint8_t> area(4096);
    s_started = 1;
    for (int shift : {0, 1, 3, 7, 8}) {
        for (int samplebits : {8, 16}) {
            for (int samples : {1, 3, 4, 5, 9, 1001}) {
                std::fill(area.begin(), area.end(), 0x55);
                s_output.buffer = area.data() + shift;
                s_output.samplebits = samplebits;
                s_output.samples = samples;
                S_ClearOutput();
                const int bytes = samples * samplebits / 8;
                const uint8_t silence = samplebits == 8 ? 0x80 : 0;
                for (int i = 0; i < static_cast<int>(area.size()); i++) {
                    const bool inside = i >= shift && i < shift + bytes;
                    ASSERT_EQ(area[static_cast<size_t>(i)], inside ? silence : 0x55)
                        << "shift " << shift << ", " << samplebits << "-bit, " << samples
                        << " samples, byte " << i;
                }
            }
        }
    }
    s_started = 0;
}

namespace {

// Points SDL's disk driver at a new temporary file, named in path.
void UseDiskDriver(char *path) {
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    SDL_SetHint("SDL_AUDIO_DISK_OUTPUT_FILE", path);
    SDL_SetHint("SDL_AUDIO_DISK_TIMESCALE", "0.1");
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
}

// Waits until the running device has gone round the ring laps times (20 s
// at most), calling between() at every look; returns the laps seen.
int WaitForLaps(int laps, void (*between)() = nullptr) {
    int wraps = 0, last = s_output.read_pos.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (wraps < laps && std::chrono::steady_clock::now() < deadline) {
        if (between != nullptr) between();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int pos = s_output.read_pos.load();
        EXPECT_GE(pos, 0);
        EXPECT_LT(pos, s_output.samples);
        if (pos < last) wraps++;
        last = pos;
    }
    return wraps;
}

}  // namespace

TEST_F(BackendTest, DiskDeviceRunsAndWritesWhatTheRingHeld) {
    char path[] = "/tmp/tonewell-disk-XXXXXX";
    UseDiskDriver(path);
    S_Init();
    ASSERT_EQ(s_started, 1);
    EXPECT_EQ(engine.Printed()[2], "SDL3 audio driver: 'disk'.\n");

    // A pattern the device cannot have made up, written while it runs (with
    // the relaxed atomic stores the ring's clear uses, so that the device's
    // concurrent reads stay defined).
    const int ring_bytes = s_output.bytes;
    std::vector<uint8_t> ring(static_cast<size_t>(ring_bytes));
    uint32_t seed = 12345;
    for (int i = 0; i < ring_bytes; i++) {
        seed = seed * 1664525u + 1013904223u;
        ring[static_cast<size_t>(i)] = static_cast<uint8_t>(seed >> 24);
        std::atomic_ref<uint8_t>(s_output.buffer[i])
            .store(ring[static_cast<size_t>(i)], std::memory_order_relaxed);
    }

    // Wait until the device has gone round the ring a few times.
    ASSERT_EQ(WaitForLaps(3), 3) << "the device did not advance the read position";
    S_Shutdown();
    EXPECT_EQ(s_output.read_pos.load(), 0);

    const std::vector<uint8_t> file = testproc::ReadBytes(path);
    std::remove(path);
    const size_t ring_size = static_cast<size_t>(ring_bytes);
    ASSERT_GE(file.size(), 3 * ring_size);
    // The device writes silence of its own before our stream is resumed and
    // after it is paused, so the file is the ring read round and round from
    // some offset on, between stretches of zeros. Find where the last bytes
    // before the closing silence lie in the ring...
    size_t end = file.size();
    while (end > 0 && file[end - 1] == 0) end--;
    const size_t probe = 512;
    ASSERT_GE(end, 3 * ring_size);
    const size_t tail = end - probe;
    size_t shift = ring_size;
    for (size_t j = 0; j < ring_size && shift == ring_size; j++) {
        size_t t = 0;
        while (t < probe && file[tail + t] == ring[(j + t) % ring_size]) t++;
        if (t == probe) shift = j;
    }
    ASSERT_LT(shift, ring_size) << "the file's end is not a stretch of the ring";
    // ...then every byte back to where the pattern began must follow it, over
    // at least two whole passes of the ring.
    auto ring_at = [&](size_t k) {
        const auto r = static_cast<long long>(ring_size);
        const long long index =
            (static_cast<long long>(shift + k) - static_cast<long long>(tail)) % r;
        return ring[static_cast<size_t>(index < 0 ? index + r : index)];
    };
    size_t first = end;
    while (first > 0 && file[first - 1] == ring_at(first - 1)) first--;
    EXPECT_GE(end - first, 2 * ring_size) << "pattern runs from byte " << first;
}

// The whole-ring clear while the device reads, as a disabled screen asks
// every frame: a pattern, then clears for two laps, then the pattern again.
// The device must have played the cleared ring, a silence of at least a
// ring's length between the two patterns; the threaded preset checks that
// the clear's words and the copy's words and bytes never race.
TEST_F(BackendTest, DiskDeviceReadsOnWhileTheRingIsCleared) {
    char path[] = "/tmp/tonewell-disk-XXXXXX";
    UseDiskDriver(path);
    S_Init();
    ASSERT_EQ(s_started, 1);
    auto write_pattern = [] {
        for (int i = 0; i < s_output.bytes; i++)
            std::atomic_ref<uint8_t>(s_output.buffer[i])
                .store(static_cast<uint8_t>(1 + i % 251), std::memory_order_relaxed);
    };
    write_pattern();
    ASSERT_EQ(WaitForLaps(2), 2);
    ASSERT_EQ(WaitForLaps(2, [] { S_ClearOutput(); }), 2);
    write_pattern();
    ASSERT_EQ(WaitForLaps(2), 2);
    const size_t ring_size = static_cast<size_t>(s_output.bytes);
    S_Shutdown();

    const std::vector<uint8_t> file = testproc::ReadBytes(path);
    std::remove(path);
    // The device's own silence comes before and after; inside, the patterns
    // hold no zero byte, so the longest run of zeros is the clear's.
    size_t first = 0, end = file.size();
    while (first < end && file[first] == 0) first++;
    while (end > first && file[end - 1] == 0) end--;
    size_t longest = 0, run = 0;
    for (size_t i = first; i < end; i++) {
        run = file[i] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, ring_size);
    EXPECT_GE(end - first, 4 * ring_size);
}
