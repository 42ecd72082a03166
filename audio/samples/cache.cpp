#include "samples/cache.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "output/ring.h"
#include "resample/converter.h"
#include "zarv_common.h"

namespace {

// A channel's end is the sample time plus the cache's length, and the clock
// runs to 2^30 and a ring beyond before it starts over: a longer cache would
// overflow that sum. 2^29 values are over three hours at 44100 Hz; only a
// hostile file (a rate of a few Hz stretched to the output rate) asks more.
constexpr int kMaxCacheLength = 1 << 29;

// A source value on the 16-bit scale: signed 16-bit little-endian, or an
// unsigned byte moved to signed and scaled up.
struct Source16 {
    const uint8_t *data;
    int Value(uint32_t index) const { return ReadLE16(data + static_cast<size_t>(index) * 2); }
};
struct Source8 {
    const uint8_t *data;
    int Value(uint32_t index) const { return (static_cast<int>(data[index]) - 128) * 256; }
};

// A two-channel source read as one stream: each frame is the mean of its
// left and right values, so the cache plays at the file's own speed.
template <typename Source>
struct DownMix {
    Source source;
    int Value(uint32_t frame) const {
        return (source.Value(frame * 2) + source.Value(frame * 2 + 1)) / 2;
    }
};

struct Store16 {
    int16_t *out;
    void Put(int i, int value) const { out[i] = static_cast<int16_t>(value); }
};
struct Store8 {
    int8_t *out;
    void Put(int i, int value) const { out[i] = static_cast<int8_t>(value >> 8); }
};

// The 8.8 fixed-point walk: every output value repeats the source value at
// or before its position. Integer-only; the caller has checked that the
// last position lies inside the source.
template <typename Source, typename Store>
void Walk(const Source &source, const Store &store, int length, uint32_t increment) {
    uint32_t position = 0;
    for (int i = 0; i < length; i++) {
        store.Put(i, source.Value(position >> 8));
        position += increment;
    }
}

template <typename Source>
void WalkInto(const Source &source, samplecache_t *sc, uint32_t increment) {
    if (sc->width == 2)
        Walk(source, Store16{reinterpret_cast<int16_t *>(sc->data)}, sc->length, increment);
    else
        Walk(source, Store8{reinterpret_cast<int8_t *>(sc->data)}, sc->length, increment);
}

// Largest source index the walk reads for a given length. The position is
// 32 bits wide, as in the walk itself: once it wraps, indices start over.
uint32_t LastIndex(int length, uint32_t increment) {
    const uint64_t last = static_cast<uint64_t>(length - 1) * increment;
    if (last > UINT32_MAX) return UINT32_MAX >> 8;
    return static_cast<uint32_t>(last >> 8);
}

// The walk over a source: its length at the output rate and the 8.8
// fixed-point increment. Length 0 when the source cannot become a cache.
struct Resampling {
    float step;  // source values per output value
    int length;
    uint32_t increment;
};

Resampling PlanResampling(int32_t rate, int32_t source_values) {
    Resampling plan{static_cast<float>(rate) / static_cast<float>(s_output.speed), 0, 0};
    const float length_f = static_cast<float>(source_values) / plan.step;

    // A source rate outside kMinSourceRate..kMaxSourceRate, a lost device
    // rate, or a length that is not a number all take the zero-length road,
    // as do increments that do not fit the walk's 32-bit position and lengths
    // beyond kMaxCacheLength.
    const float step = plan.step;
    if (rate >= kMinSourceRate && rate <= kMaxSourceRate && std::isfinite(step) && step > 0.0f &&
        std::isfinite(length_f) && length_f >= 1.0f &&
        length_f <= static_cast<float>(kMaxCacheLength) && step * 256.0f < 4294967296.0f) {
        plan.length = static_cast<int>(length_f);
        plan.increment = static_cast<uint32_t>(step * 256.0f);
        // Rounding in single precision may leave the last position one value
        // past the source for very long sounds; never read there.
        while (plan.length > 0 &&
               LastIndex(plan.length, plan.increment) >= static_cast<uint32_t>(source_values))
            plan.length--;
    }
    return plan;
}

// A loop start outside the cache would leave the painter nothing to play;
// such a sound plays once instead (-1).
int32_t CacheLoopStart(int32_t source_start, int channels, const Resampling &plan) {
    if (source_start == -1) return -1;
    // Truncation toward zero: a start less than one step before the first
    // value becomes 0 and loops from there.
    const float start = static_cast<float>(source_start / channels) / plan.step;
    if (start > -1.0f && start < static_cast<float>(plan.length))
        return static_cast<int32_t>(start);
    return -1;
}

void FillCache(samplecache_t *sc, int channels, int width, const uint8_t *data,
               uint32_t increment) {
    if (channels == 2) {
        if (width == 2)
            WalkInto(DownMix<Source16>{Source16{data}}, sc, increment);
        else
            WalkInto(DownMix<Source8>{Source8{data}}, sc, increment);
    } else {
        if (width == 2)
            WalkInto(Source16{data}, sc, increment);
        else
            WalkInto(Source8{data}, sc, increment);
    }
}

// How much of a looping sound's start the band-limited converter sees after
// its end: more than its filter reaches, so that the end is filtered as it
// plays into the loop.
constexpr int kLoopFollowFrames = 256;

template <typename Source>
void ReadFrames(const Source &source, int16_t *out, int count) {
    for (int i = 0; i < count; i++)
        out[i] = static_cast<int16_t>(source.Value(static_cast<uint32_t>(i)));
}

// The source as one stream of 16-bit frames, whatever its width and
// channels, as the walk reads it.
std::vector<int16_t> SourceFrames(int channels, int width, const uint8_t *data, int count) {
    std::vector<int16_t> frames(static_cast<size_t>(count));
    if (channels == 2) {
        if (width == 2)
            ReadFrames(DownMix<Source16>{Source16{data}}, frames.data(), count);
        else
            ReadFrames(DownMix<Source8>{Source8{data}}, frames.data(), count);
    } else {
        if (width == 2)
            ReadFrames(Source16{data}, frames.data(), count);
        else
            ReadFrames(Source8{data}, frames.data(), count);
    }
    return frames;
}

// The cache through the band-limited converter instead of the walk, with
// the walk's length and loop start, so that a sound ends and loops at the
// frames the walk gives it. False when the converter cannot run; the walk
// then fills the cache.
bool ConvertInto(samplecache_t *sc, const wavformat_t *info, int channels, const uint8_t *data) {
    const int count = info->samples / channels;
    const std::vector<int16_t> source = SourceFrames(channels, info->width, data, count);
    const int16_t *follow = nullptr;
    int follow_count = 0;
    const int source_loop = info->loopstart >= 0 ? info->loopstart / channels : -1;
    if (sc->loopstart >= 0 && source_loop >= 0 && source_loop < count) {
        follow = source.data() + source_loop;
        follow_count =
            count - source_loop < kLoopFollowFrames ? count - source_loop : kLoopFollowFrames;
    }
    std::vector<int16_t> converted(static_cast<size_t>(sc->length));
    if (!RateConverter_ConvertWhole(source.data(), count, follow, follow_count, info->rate,
                                    sc->speed, converted.data(), sc->length))
        return false;
    if (sc->width == 2) {
        std::memcpy(sc->data, converted.data(), converted.size() * sizeof(int16_t));
    } else {
        auto *out = reinterpret_cast<int8_t *>(sc->data);
        for (int i = 0; i < sc->length; i++)
            out[i] = static_cast<int8_t>(converted[static_cast<size_t>(i)] >> 8);
    }
    return true;
}

}  // namespace

samplecache_t *S_LoadSound(sfx_t *sfx) {
    // The painter calls this for every channel in every pass: a built cache
    // must cost one test.
    if (sfx->cache != nullptr) return sfx->cache;

    // The registry loads at the end of every registration window, also
    // while the backend is not started: before a successful S_Init (the
    // settings may not exist yet, there is no output rate) and after
    // S_Shutdown. Nothing is built then: S_Init forgets every entry, so a
    // cache made while stopped could never be freed.
    if (!s_started || s_sounddir == nullptr || s_loadas8bit == nullptr || s_output.speed <= 0)
        return nullptr;

    char path[kSfxPathSize];
    if (sfx->name[0] == '#') {
        Com_sprintf(path, sizeof(path), "%s", sfx->name + 1);
    } else if (sfx->name[0] == '*') {
        return nullptr;
    } else {
        // A path cut to fit would name another file: such a sound cannot be
        // loaded at all.
        if (std::strlen(s_sounddir->string) + 1 + std::strlen(sfx->name) >= sizeof(path)) {
            s_import.Com_DevPrintf("S_LoadSound: couldn't load '%s/%s'\n", s_sounddir->string,
                                   sfx->name);
            return nullptr;
        }
        Com_sprintf(path, sizeof(path), "%s/%s", s_sounddir->string, sfx->name);
    }

    void *buffer = nullptr;
    const int length = s_import.FS_LoadFile(path, &buffer);
    if (buffer == nullptr) {
        s_import.Com_DevPrintf("S_LoadSound: couldn't load '%s'\n", path);
        return nullptr;
    }

    const auto *bytes = static_cast<const uint8_t *>(buffer);
    const wavformat_t info = S_ParseWav(sfx->name, bytes, length);

    // Widths other than 1 and 2 (24- and 32-bit files, bit depths below 8)
    // are refused here with the channel count: the cache and the painter
    // know only 8- and 16-bit values.
    if ((info.channels != 1 && info.channels != 2) || (info.width != 1 && info.width != 2)) {
        s_import.Com_Printf("S_LoadSound: skipping '%s' (expected mono or stereo sample)\n",
                            sfx->name);
        s_import.FS_FreeFile(buffer);
        return nullptr;
    }

    if (!SDL_Cache(sfx, &info, bytes + info.data_offset)) {
        s_import.Com_Printf("S_LoadSound: couldn't precache '%s'\n", path);
        s_import.FS_FreeFile(buffer);
        return nullptr;
    }

    s_import.FS_FreeFile(buffer);
    return sfx->cache;
}

int SDL_Cache(sfx_t *sfx, const wavformat_t *info, const uint8_t *data) {
    // Two interleaved channels become one stream of frames; the reader's
    // counts are in interleaved values.
    const int channels = info->channels > 1 ? 2 : 1;
    const Resampling plan = PlanResampling(info->rate, info->samples / channels);

    const int64_t size = static_cast<int64_t>(info->width) * plan.length;
    if (size <= 0 || size > INT32_MAX - static_cast<int64_t>(sizeof(samplecache_t))) {
        s_import.Com_Printf("SDL_Cache: invalid sound file '%s' (zero length)\n", sfx->name);
        return 0;
    }

    auto *sc = static_cast<samplecache_t *>(
        s_import.Mem_Alloc(static_cast<int>(sizeof(samplecache_t) + size)));
    sfx->cache = sc;
    if (sc == nullptr) return 0;

    sc->length = plan.length;
    sc->speed = s_output.speed;
    sc->width = CvarInt(s_loadas8bit) != 0 ? 1 : info->width;
    // The cache holds one stream whatever the source had.
    sc->stereo = 0;
    sc->loopstart = CacheLoopStart(info->loopstart, channels, plan);
    if (!RateConverter_Wanted(info->rate, sc->speed) || !ConvertInto(sc, info, channels, data))
        FillCache(sc, channels, info->width, data, plan.increment);
    return 1;
}
