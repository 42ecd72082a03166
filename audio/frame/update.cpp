#include "frame/update.h"

#include <cstdint>
#include <cstring>

#include "device/recovery.h"
#include "mix/late_start.h"
#include "mix/lowpass.h"
#include "mix/paint.h"
#include "output/ring.h"
#include "playback/loops.h"
#include "playback/queue.h"
#include "playback/spatial.h"
#include "state/state.h"
#include "state/thread_check.h"
#include "streams/music.h"
#include "streams/raw.h"
#include "zarv_common.h"

int s_ring_wraps;

namespace {

// The read position the previous frame saw: a smaller one now means the device wrapped.
int s_last_read_pos;

// The clock starts over: every sound is stopped, and painting resumes after
// the device has played the silenced ring once. Returns the read position
// to count from.
int ResetClock(int frames) {
    s_ring_wraps = 0;
    painted_time = frames;
    S_StopAll();
    return S_RingReadPos();
}

// The device reports only its position in the ring; counting the wraps
// turns that into a clock. Long before the counts could overflow, the clock
// starts over, at the first wrap after painted_time passed the bound.
//
// At one rate the lap count never carries the device time to the bound plus
// two rings. A restart at a higher rate late in the clock's cycle keeps the
// count (it belongs to the clock, not to the device) while the ring grows,
// and the product would run past the int range; that clock starts over at
// once.
void AdvanceClock() {
    const int frames = s_output.samples / s_output.channels;
    int pos = S_RingReadPos();
    if (pos < s_last_read_pos) {
        s_ring_wraps++;
        if (painted_time > kSampleClockReset) pos = ResetClock(frames);
    }
    const int64_t laps = static_cast<int64_t>(s_ring_wraps) * frames;
    if (laps + pos / s_output.channels >= kSampleClockReset + 2 * static_cast<int64_t>(frames))
        pos = ResetClock(frames);
    s_last_read_pos = pos;
    device_time = s_ring_wraps * frames + pos / s_output.channels;
}

}  // namespace

void S_Update(const float *origin, const float *forward, const float *right, const float *up) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started || !s_active) return;

    if (s_import.conn->screen_disabled) {
        S_ClearOutput();
        return;
    }

    attenuation_table[1] = s_attn_norm->value;
    attenuation_table[2] = s_attn_idle->value;
    attenuation_table[3] = s_attn_static->value;

    VectorCopy(origin, listener_origin);
    VectorCopy(forward, listener_forward);
    VectorCopy(right, listener_right);
    VectorCopy(up, listener_up);

    SDL_Update();
}

namespace {

void ApplyChangedSettings() {
    if (s_underwater_gain_hf->modified) {
        s_underwater_gain_hf->modified = 0;
        S_SetupLowpass(&s_lowpass, s_underwater_gain_hf->value, s_output.speed);
    }
    if (s_volume->modified) S_BuildScaleTable();
}

// Entity loops are rebuilt from this frame's entities; everything else
// follows the listener, and what falls silent gives its channel back.
void RespatializeChannels() {
    for (mixchannel_t &ch : s_mix_channels) {
        if (ch.sfx == nullptr) continue;
        if (ch.entity_loop) {
            std::memset(&ch, 0, sizeof(ch));
        } else {
            S_Spatialize(&ch);
        }
        if (ch.left_vol == 0 && ch.right_vol == 0) std::memset(&ch, 0, sizeof(ch));
    }
}

void ShowChannels() {
    int audible = 0;
    for (const mixchannel_t &ch : s_mix_channels) {
        if (ch.sfx != nullptr && (ch.left_vol > 0 || ch.right_vol > 0)) {
            s_import.Com_Printf("%3i %3i %s\n", ch.left_vol, ch.right_vol, ch.sfx->name);
            audible++;
        }
    }
    s_import.Com_Printf("----(%i)---- painted: %i\n", audible, painted_time);
}

// Where this frame's mix ends: the mix-ahead past device_time, rounded to the
// submission chunk, at most one ring ahead of what the device has read.
int MixEnd() {
    const int chunk = s_output.submission_chunk;
    const int ring_frames = s_output.samples / s_output.channels;
    // At or behind device_time nothing is painted at all, so the mix-ahead is
    // held to 0..ring_frames before it becomes an integer: any setting,
    // however wild, then converts without overflow.
    float ahead_frames = static_cast<float>(s_output.speed) * s_mixahead->value;
    if (!(ahead_frames >= 0.0f)) ahead_frames = 0.0f;
    if (ahead_frames > static_cast<float>(ring_frames))
        ahead_frames = static_cast<float>(ring_frames);
    const int ahead = static_cast<int>(ahead_frames);
    const int endtime = (device_time + ahead + chunk - 1) & ~(chunk - 1);
    const int limit = device_time + ring_frames;
    return endtime > limit ? limit : endtime;
}

// Paints up to end. The music was filled to kOggFillAhead past painted_time
// before the clock moved (filled_to); a frame that must paint beyond that,
// the first frame's catch-up, one after a stall or a raised mix-ahead, would
// find the raw stream empty there and the music would drop out. Such a frame
// paints in steps no longer than one fill covers and tops the music up before
// each step that runs past what was filled. A frame in the steady state ends
// before filled_to and paints in one go, as it always did.
void PaintFrame(int end, int filled_to) {
    while (painted_time < end) {
        const int step = end - painted_time > kOggFillAhead ? painted_time + kOggFillAhead : end;
        if (step > filled_to && raw_end < step) {
            OGG_TopUp();
            filled_to = painted_time + kOggFillAhead;
        }
        S_PaintChannels(step);
    }
}

}  // namespace

void SDL_Update() {
    ApplyChangedSettings();
    RespatializeChannels();
    S_AddEntityLoops();
    if (CvarInt(s_show) != 0) ShowChannels();
    const int filled_to = painted_time + kOggFillAhead;
    OGG_Update();

    if (s_output.buffer == nullptr) return;
    // A reopened stream reads on from where the read position stands: what
    // SDL's stand-in for the lost device drained is skipped, never played
    // again, since the stream may have played on in between (a server that
    // came back, a layer below SDL that reconnected by itself).
    const bool reopened = SDL_RecoverLostDevice();
    AdvanceClock();
    if (reopened) SDL_ReleaseReopenedStream();
    if (device_time == 0) return;  // the device has not taken anything yet

    if (painted_time < device_time) {
        s_import.Com_DevPrintf("SDL_Update: overflow\n");
        painted_time = device_time;
    }
    S_PaintLateStarts();
    PaintFrame(MixEnd(), filled_to);
    S_RingPublish(painted_time);
}
