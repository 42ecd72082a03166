// The backend's shared records and global state.
//
// Everything here lives in fixed storage for the library's life and starts at
// zero (attenuation_table excepted). It is used only on the engine's thread.
// The output ring and its description (s_output), which the audio thread
// also touches, are output/ring.h's, with that contract.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "api/sound_api.h"
#include "state/int_math.h"

// ---- Compile-time limits -------------------------------------------------
constexpr int SFX_TABLE_SIZE = 1536;      // entries of the sound registry
constexpr int kMaxSfxName = 64;           // name bytes, terminator included
constexpr int kSfxPathSize = 64;          // a file path made from a name, terminator included
constexpr int MIX_CHANNEL_COUNT = 32;     // mixing channels
constexpr int PLAYSOUND_POOL_SIZE = 128;  // scheduled sound starts
constexpr int PAINT_BUFFER_SIZE = 2048;   // sample pairs; the painter's largest chunk
constexpr int RAW_RING_SIZE = 8192;       // sample pairs in the raw stream ring
constexpr int RAW_RING_MASK = RAW_RING_SIZE - 1;
constexpr int SCALE_TABLE_ROWS = 32;      // 8-bit mixing: volume steps
constexpr int SCALE_TABLE_COLUMNS = 256;  // 8-bit mixing: raw sample bytes
constexpr int ATTENUATION_TABLE_SIZE = 8;
constexpr int ATTN_PAN_LEFT = 256;   // whole volume on the left
constexpr int ATTN_PAN_RIGHT = 512;  // whole volume on the right
constexpr int kSampleClockReset = 1 << 30;

// Source sample rates the backend plays, sound files and music tracks alike.
// Below them a tiny file would stretch to a cache of hundreds of megabytes;
// above them no real recording lies.
constexpr int32_t kMinSourceRate = 1000;
constexpr int32_t kMaxSourceRate = 192000;

static_assert((RAW_RING_SIZE & RAW_RING_MASK) == 0, "raw ring length is a power of two");

// ---- Records -------------------------------------------------------------
struct samplecache_t {
    int32_t length;     // sample values
    int32_t loopstart;  // -1: no loop
    int32_t speed;
    int32_t width;  // 1: signed 8-bit, 2: signed 16-bit
    int32_t stereo;
    uint8_t data[];  // the values, right behind the header
};

typedef struct sfx_s {
    char name[kMaxSfxName];
    int32_t reg_sequence;
    samplecache_t *cache;
} sfx_t;

struct mixchannel_t {
    sfx_t *sfx;  // null: free
    int32_t left_vol;
    int32_t right_vol;
    int32_t end;  // sample time at which the current pass ends
    int32_t pos;  // next cache value to mix
    int32_t entnum;
    int32_t entchannel;
    float origin[3];
    float dist_scale;
    int32_t base_vol;
    int32_t attenuation;  // 0..7, or ATTN_PAN_LEFT / ATTN_PAN_RIGHT
    int32_t own_origin;
    int32_t entity_loop;
};

struct playsound_t {
    playsound_t *prev;
    playsound_t *next;
    sfx_t *sfx;
    float volume;  // requested volume x 255
    int32_t attenuation;
    int32_t entnum;
    int32_t entchannel;
    int32_t own_origin;
    float origin[3];
    uint32_t begin;     // sample time
    int32_t start_now;  // with s_lowlatency: started with no delay, may begin before painted_time
};

struct samplepair_t {
    int32_t left;
    int32_t right;
};

struct sndbuffer_t {
    int32_t channels;
    int32_t samples;  // ring length in single values (frames x channels)
    int32_t submission_chunk;
    int32_t samplepos;  // never maintained; stays 0
    int32_t samplebits;
    int32_t speed;
    uint8_t *buffer;  // the ring; null while no device is open
};

// ---- Global state --------------------------------------------------------
// Each group says who writes it and who reads it. All of it is the engine's
// thread's.

// Set by GetSoundAPI (api/); read by every module that calls the engine.
extern sound_import_t s_import;

// Lifecycle flags. s_started and s_active: written by S_Init, S_Shutdown and
// S_Activate (lifecycle/); read by almost every entry point.
// s_reg_sequence and s_reg_open: written by the registration window
// (samples/registry.cpp); read there and by the playsound queue.
extern int s_started;
extern int s_active;
extern int s_reg_sequence;
extern int s_reg_open;

// The sound registry: written by samples/registry.cpp alone (names,
// sequence, sfx_count, freeing, and the emptying that S_Init and S_Shutdown
// ask of it), and samples/cache.cpp (an entry's cache); read by the
// playsound queue, the entity loops and the painter.
extern std::array<sfx_t, SFX_TABLE_SIZE> sfx_table;
extern int sfx_count;

// Distance attenuation: entries 1..3 written by S_Update every frame (frame/);
// read by the playsound queue and the entity loops.
extern std::array<float, ATTENUATION_TABLE_SIZE> attenuation_table;

// The playsound queue (playback/queue.cpp writes and reads all of it; the
// painter issues from the pending list).
extern int s_begin_offset;
extern std::array<playsound_t, PLAYSOUND_POOL_SIZE> s_playsound_pool;
extern playsound_t s_free_list;
extern playsound_t s_pending_list;

// The mixing channels: allocated by the queue and the entity loops
// (playback/), spatialised and cleared by the frame update, advanced and
// freed by the painter (mix/).
extern std::array<mixchannel_t, MIX_CHANNEL_COUNT> s_mix_channels;

// The sample clocks. painted_time: 0 by S_Init, advanced by the painter,
// raised or reset by the frame update; device_time: written by the frame
// update (and 0 at device start). Read by the painter, the queue, the
// loops, the raw stream and the music player. The raw stream's own clock,
// raw_end, is streams/raw.h's.
extern int painted_time;
extern int device_time;

// The mix: paint_buffer and the scale table written and read by the painter
// (mix/; the test tone too); mix_volume by the painter's table builder. The
// paint buffer starts on a cache line (kPaintBufferAlign), so that a chunk's
// 64-byte vector accesses from its first frame split no line.
constexpr size_t kPaintBufferAlign = 64;
alignas(kPaintBufferAlign) extern std::array<samplepair_t, PAINT_BUFFER_SIZE> paint_buffer;
extern int scale_table[SCALE_TABLE_ROWS][SCALE_TABLE_COLUMNS];
extern int mix_volume;

// The listener: written by S_Update (frame/); read by spatialisation.
extern float listener_origin[3];
extern float listener_forward[3];
extern float listener_right[3];
extern float listener_up[3];

// Configuration variables: obtained by S_Init (m_volume by OGG_Init); the
// backend changes only their `modified` marks (the frame update, the
// device, the painter's table builder) and values through the engine's
// Cvar_Set. Read where they apply.
extern cvar_t *s_initsound;
extern cvar_t *s_volume;
extern cvar_t *s_sounddir;
extern cvar_t *s_khz;
extern cvar_t *s_loadas8bit;
extern cvar_t *s_mixahead;
extern cvar_t *s_show;
extern cvar_t *s_testsound;
extern cvar_t *s_underwater_gain_hf;
extern cvar_t *cl_camera_under_surface;
extern cvar_t *s_attn_norm;
extern cvar_t *s_attn_idle;
extern cvar_t *s_attn_static;
extern cvar_t *paused;
extern cvar_t *s_resample;
extern cvar_t *s_lowlatency;
extern cvar_t *m_volume;

// A setting tested as a flag or a count is its value truncated toward zero.
// Values come from the console: beyond the int range they saturate and a NaN
// counts as 0, since converting those directly is undefined.
inline int CvarInt(const cvar_t *var) {
    return TruncToInt(var->value);
}
// A flag that is off while its setting does not exist yet (before S_Init).
inline bool CvarOn(const cvar_t *var) {
    return var != nullptr && CvarInt(var) != 0;
}
