#include "mix/paint.h"

#include <cstdint>
#include <cstring>

#include "mix/kernel_pick.h"
#include "mix/lowpass.h"
#include "mix/transfer.h"
#include "output/history.h"
#include "playback/queue.h"
#include "samples/cache.h"
#include "state/state.h"
#include "streams/raw.h"

namespace {

// Volumes above 255 share the top row, so any volume stays inside the table.
inline int ScaleRow(int32_t volume) {
    return ((volume < 255 ? volume : 255) & 248) / 8;
}

// The pending list is sorted by begin: issue what is due, and end the chunk
// where the next sound starts so that it starts on its exact sample.
int IssueDueSounds(int end) {
    for (;;) {
        playsound_t *ps = s_pending_list.next;
        if (ps == nullptr || ps == &s_pending_list) return end;
        const int begin = static_cast<int>(ps->begin);
        if (begin > painted_time) return begin < end ? begin : end;
        S_IssuePlaysound(ps);
    }
}

}  // namespace

void S_PaintChannel(mixchannel_t &ch, int from, int end, samplepair_t *out_buffer,
                    const PaintKernels &kernels) {
    int ltime = from;
    while (ltime < end) {
        if (ch.sfx == nullptr || (ch.left_vol == 0 && ch.right_vol == 0)) return;

        int count = (ch.end < end ? ch.end : end) - ltime;
        const samplecache_t *sc = S_LoadSound(ch.sfx);
        if (sc == nullptr) return;

        // A channel never reads outside its cache: if its end lies beyond
        // the samples left, the pass ends where the samples do.
        if (count > 0) {
            const int left_in_cache =
                (ch.pos >= 0 && ch.pos <= sc->length) ? sc->length - ch.pos : 0;
            if (count > left_in_cache) {
                count = left_in_cache;
                ch.end = ltime + count;
            }
        }

        if (count > 0) {
            samplepair_t *out = out_buffer + (ltime - from);
            if (sc->width == 1) {
                kernels.mix8->fn(out, sc->data + ch.pos, count, scale_table[ScaleRow(ch.left_vol)],
                                 scale_table[ScaleRow(ch.right_vol)]);
            } else {
                const int16_t *in = reinterpret_cast<const int16_t *>(sc->data) + ch.pos;
                kernels.mix16->fn(out, in, count, WrapMul(ch.left_vol, mix_volume),
                                  WrapMul(ch.right_vol, mix_volume));
            }
            ch.pos += count;
            ltime += count;
        }

        if (ltime >= ch.end) {
            // A restart must move the clock forward, or this loop would
            // spin at one sample time: caches without samples, or with a
            // loop start at or past their end, play once and stop.
            if (ch.entity_loop && sc->length >= 1) {
                ch.pos = 0;
                ch.end = ltime + sc->length;
            } else if (sc->loopstart >= 0 && sc->loopstart < sc->length) {
                ch.pos = sc->loopstart;
                ch.end = ltime + sc->length - sc->loopstart;
            } else {
                ch.sfx = nullptr;
            }
        }
    }
}

int s_filter_switched_at;

namespace {
bool filter_was_on;
}  // namespace

bool S_PainterFiltered() {
    return filter_was_on;
}

void S_PaintChannels(int endtime) {
    mix_volume = static_cast<int>(s_volume->value * 256.0f);
    const PaintKernels &kernels = S_ActiveKernels();

    while (painted_time < endtime) {
        int end =
            endtime - painted_time > PAINT_BUFFER_SIZE ? painted_time + PAINT_BUFFER_SIZE : endtime;
        end = IssueDueSounds(end);
        const int count = end - painted_time;

        std::memset(paint_buffer.data(), 0, static_cast<size_t>(count) * sizeof(samplepair_t));

        for (mixchannel_t &ch : s_mix_channels)
            S_PaintChannel(ch, painted_time, end, paint_buffer.data(), kernels);

        const bool filtered = CvarInt(cl_camera_under_surface) != 0;
        if (filtered != filter_was_on) s_filter_switched_at = painted_time;
        filter_was_on = filtered;
        if (filtered) {
            S_ApplyLowpass(&s_lowpass, count, paint_buffer.data());
        } else {
            s_lowpass.initialized = 0;
        }

        // The raw stream goes on top of the filtered mix, never through it.
        S_MixRawSamples(paint_buffer.data(), painted_time, end);
        // What a late start adds into, unclipped; only while one may come.
        if (CvarOn(s_lowlatency)) S_HistoryKeep(paint_buffer.data(), painted_time, count);

        S_WriteOutput(end);
        painted_time = end;
    }
}

void S_BuildScaleTable() {
    if (s_volume->value > 2.0f) {
        s_import.Cvar_Set("s_volume", "2");
    } else if (!(s_volume->value >= 0.0f)) {
        // NaN too: it would reach the integer conversions below.
        s_import.Cvar_Set("s_volume", "0");
    }
    s_volume->modified = 0;

    for (int r = 0; r < SCALE_TABLE_ROWS; r++) {
        const int scale = static_cast<int>(static_cast<float>(r) * 8.0f * 256.0f * s_volume->value);
        for (int j = 0; j < SCALE_TABLE_COLUMNS; j++) {
            scale_table[r][j] = static_cast<int8_t>(static_cast<uint8_t>(j)) * scale;
        }
    }
}
