#include "streams/raw.h"

#include <cstddef>
#include <cstdint>

#include "output/ring.h"
#include "state/state.h"
#include "state/thread_check.h"

int raw_end;
std::array<samplepair_t, RAW_RING_SIZE> raw_ring;

namespace {

inline int32_t S16At(const unsigned char *data, size_t index) {
    return ReadLE16(data + 2 * index);
}

float RawScale(unsigned rate) {
    return static_cast<float>(rate) / static_cast<float>(s_output.speed);
}

// Output sample i reads source frame trunc(i x scale). Float rounding (or a
// scale far above 1 with a count capped at the ring) must not step past the
// block's last frame, so the position is compared before it is converted:
// below (float)samples its truncation is at most samples - 1.
struct SourceStep {
    float scale;
    float limit;
    int last;
    int operator()(int i) const {
        const float pos = static_cast<float>(i) * scale;
        return pos < limit ? static_cast<int>(pos) : last;
    }
};

template <typename Pair>
void WriteBlock(int count, SourceStep step, Pair pair) {
    uint32_t t = static_cast<uint32_t>(raw_end);
    for (int i = 0; i < count; i++, t++) {
        raw_ring[t & RAW_RING_MASK] = pair(static_cast<size_t>(step(i)));
    }
    raw_end = static_cast<int>(t);
}

}  // namespace

void S_ClearOutput() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return;
    raw_end = 0;
    S_SilenceRing();
}

void S_MixRawSamples(samplepair_t *out, int from, int end) {
    const int stop = end < raw_end ? end : raw_end;
    for (int t = from; t < stop; t++) {
        samplepair_t &dst = out[t - from];
        const samplepair_t &src = raw_ring[static_cast<size_t>(t & RAW_RING_MASK)];
        dst.left = WrapAdd(dst.left, src.left);
        dst.right = WrapAdd(dst.right, src.right);
    }
}

int RawOutputCount(int samples, unsigned rate) {
    if (samples <= 0 || rate == 0 || s_output.speed <= 0) return 0;
    const float count = static_cast<float>(samples) / RawScale(rate);
    // More than a ring's worth would only overwrite itself.
    if (count >= static_cast<float>(RAW_RING_SIZE)) return RAW_RING_SIZE;
    return static_cast<int>(count);
}

int RawFramesThatFit(int max_frames, unsigned rate, int room) {
    if (max_frames <= 0) return 0;
    if (rate == 0 || s_output.speed <= 0) return max_frames;
    if (room <= 0) return 0;
    // An estimate from the exact ratio, then settled against the count the
    // conversion itself will compute, which rounds in single precision.
    const double estimate = static_cast<double>(room) * rate / s_output.speed;
    int frames = estimate >= max_frames ? max_frames : static_cast<int>(estimate);
    while (frames > 0 && RawOutputCount(frames, rate) > room) frames--;
    while (frames < max_frames && RawOutputCount(frames + 1, rate) <= room) frames++;
    return frames;
}

void S_QueueRawSamples(int samples, int rate, int width, int channels, const unsigned char *data,
                       float volume) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return;
    if (raw_end < painted_time) raw_end = painted_time;
    SDL_RawSamples(samples, rate, width, channels, data, volume);
}

void SDL_RawSamples(int samples, int rate, int width, int channels, const unsigned char *data,
                    float volume) {
    const unsigned urate = static_cast<unsigned>(rate);
    const int32_t vol = TruncToInt(volume * 256.0f);
    const int count = data != nullptr ? RawOutputCount(samples, urate) : 0;
    // With no output samples the step is never taken; its last frame is not
    // formed either, since samples - 1 overflows for the most negative count.
    const SourceStep step{count > 0 ? RawScale(urate) : 0.0f, static_cast<float>(samples),
                          count > 0 ? samples - 1 : 0};
    const int32_t vol8 = WrapMul(vol, 256);

    if (width == 2 && channels == 2) {
        WriteBlock(count, step, [&](size_t src) {
            return samplepair_t{WrapMul(S16At(data, 2 * src), vol),
                                WrapMul(S16At(data, 2 * src + 1), vol)};
        });
    } else if (width == 2 && channels == 1) {
        WriteBlock(count, step, [&](size_t src) {
            const int32_t v = WrapMul(S16At(data, src), vol);
            return samplepair_t{v, v};
        });
    } else if (width == 1 && channels == 2) {
        WriteBlock(count, step, [&](size_t src) {
            return samplepair_t{WrapMul(data[2 * src] - 128, vol8),
                                WrapMul(data[2 * src + 1] - 128, vol8)};
        });
    } else if (width == 1 && channels == 1) {
        WriteBlock(count, step, [&](size_t src) {
            const int32_t v = WrapMul(data[src] - 128, vol8);
            return samplepair_t{v, v};
        });
    } else {
        s_import.Com_DevPrintf("SDL_RawSamples: unsupported audio format (%i bits, %i channels)!\n",
                               WrapMul(width, 8), channels);
    }
}
