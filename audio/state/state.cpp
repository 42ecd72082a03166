/*
 * Gives the backend's shared globals their single definitions, which the other modules reach
 * through the header's extern declarations. No constructor runs here, so the values are in place
 * before any entry point is called.
 */
#include "state/state.h"

sound_import_t s_import;

int s_started;
int s_active;
int s_reg_sequence;
int s_reg_open;

std::array<sfx_t, SFX_TABLE_SIZE> sfx_table;
int sfx_count;

// An attenuation of 0..7 indexes this directly, so all eight entries must exist. Entries 1..3 hold
// these values only until S_Update overwrites them.
std::array<float, ATTENUATION_TABLE_SIZE> attenuation_table = {0.0f, 0.0008f, 0.002f, 0.006f,
                                                               0.0f, 0.0f,    0.0f,   0.0f};
int s_begin_offset;

std::array<playsound_t, PLAYSOUND_POOL_SIZE> s_playsound_pool;
playsound_t s_free_list;
playsound_t s_pending_list;

std::array<mixchannel_t, MIX_CHANNEL_COUNT> s_mix_channels;

int painted_time;
int device_time;

// The alignment must agree with the header's declaration, hence the shared constant.
alignas(kPaintBufferAlign) std::array<samplepair_t, PAINT_BUFFER_SIZE> paint_buffer;
int scale_table[SCALE_TABLE_ROWS][SCALE_TABLE_COLUMNS];
int mix_volume;

float listener_origin[3];
float listener_forward[3];
float listener_right[3];
float listener_up[3];

cvar_t *s_initsound;
cvar_t *s_volume;
cvar_t *s_sounddir;
cvar_t *s_khz;
cvar_t *s_loadas8bit;
cvar_t *s_mixahead;
cvar_t *s_show;
cvar_t *s_testsound;
cvar_t *s_underwater_gain_hf;
cvar_t *cl_camera_under_surface;
cvar_t *s_attn_norm;
cvar_t *s_attn_idle;
cvar_t *s_attn_static;
cvar_t *paused;
cvar_t *s_resample;
cvar_t *s_lowlatency;
cvar_t *m_volume;
