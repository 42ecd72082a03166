#include "playback/queue.h"

#include <cstdint>
#include <cstring>

#include "output/ring.h"
#include "playback/spatial.h"
#include "samples/cache.h"
#include "samples/registry.h"
#include "state/thread_check.h"
#include "streams/raw.h"
#include "zarv_common.h"

namespace {

void Unlink(playsound_t *ps) {
    ps->prev->next = ps->next;
    ps->next->prev = ps->prev;
}

// Back to the front of the free list.
void FreePlaysound(playsound_t *ps) {
    Unlink(ps);
    ps->next = s_free_list.next;
    s_free_list.next->prev = ps;
    ps->prev = &s_free_list;
    s_free_list.next = ps;
}

int SameEntityChannel(int entnum, int entchannel) {
    for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
        const mixchannel_t &ch = s_mix_channels[i];
        if (ch.entnum == entnum && ch.entchannel == entchannel) return i;
    }
    return -1;
}

// The least life left in a run of channels, and its first channel.
struct Shortest {
    int life = INT32_MAX;
    int index = -1;
};

// Branch-free: the comparison is unpredictable, and the entity loops pick
// once for every sound of a frame.
inline void Consider(Shortest &s, int remaining, int index) {
    const int shorter = -static_cast<int>(remaining < s.life);  // all ones or zero
    s.index = (index & shorter) | (s.index & ~shorter);
    s.life = remaining < s.life ? remaining : s.life;
}

inline bool Before(const Shortest &a, const Shortest &b) {
    return a.life < b.life || (a.life == b.life && a.index < b.index);
}

// The channel with the least life left, the first of equals; -1 when every
// channel is kept. Other entities never cut off the local player's own
// sounds: such a channel counts as the longest life, which the strict
// comparison never takes. Free channels have ended already, so they win;
// zeroed ones (end 0) first. Four independent runs (channel i in run
// i % 4), merged by life and then index, so that no comparison waits for
// the one before.
int ShortestLife(int entnum) {
    static_assert(MIX_CHANNEL_COUNT % 4 == 0, "the runs share the channels evenly");
    const int player = S_LocalPlayerEntity();
    auto remaining = [&](int i) {
        const mixchannel_t &ch = s_mix_channels[i];
        const bool kept = ch.entnum == player && entnum != player && ch.sfx != nullptr;
        return kept ? INT32_MAX : WrapSub(ch.end, painted_time);
    };
    Shortest r0, r1, r2, r3;
    for (int i = 0; i < MIX_CHANNEL_COUNT; i += 4) {
        Consider(r0, remaining(i), i);
        Consider(r1, remaining(i + 1), i + 1);
        Consider(r2, remaining(i + 2), i + 2);
        Consider(r3, remaining(i + 3), i + 3);
    }
    const Shortest a = Before(r1, r0) ? r1 : r0;
    const Shortest b = Before(r3, r2) ? r3 : r2;
    return (Before(b, a) ? b : a).index;
}

// Where a sound starts on the sample clock. The server's frame time is mapped
// through s_begin_offset, which is pulled back whenever the mapping would
// start a sound in the past or too far ahead, and otherwise creeps earlier so
// that it keeps tracking a server clock that runs slow.
uint32_t BeginTime(float timeofs) {
    const float rate = static_cast<float>(s_output.speed);
    const float server_time = static_cast<float>(s_import.client->frame_time);
    const int server_samples = TruncWrapped(server_time * 0.001f * rate);

    int start = WrapAdd(s_begin_offset, server_samples);
    if (start < painted_time) {
        start = painted_time;
        s_begin_offset = WrapSub(painted_time, server_samples);
    } else if (start > static_cast<int>(rate * 0.3f + static_cast<float>(painted_time))) {
        start = static_cast<int>(rate * 0.1f + static_cast<float>(painted_time));
        s_begin_offset = WrapSub(start, server_samples);
    } else {
        s_begin_offset = WrapSub(s_begin_offset, 10);
    }

    if (timeofs == 0.0f) return static_cast<uint32_t>(painted_time);
    return static_cast<uint32_t>(TruncToInt(rate * timeofs + static_cast<float>(start)));
}

}  // namespace

void S_StartSound(const float *origin, int entnum, int entchannel, sfx_t *sfx, float fvol,
                  int attenuation, float timeofs) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started || !s_active || sfx == nullptr) return;

    if (sfx->name[0] == '*') {
        if (static_cast<unsigned>(entnum) >= MAX_ENTITIES) return;
        sfx = S_RegisterPlayerSound(&s_import.client_entities[entnum].current_state, sfx);
        if (sfx == nullptr) return;
    }

    // Loading first means a sound that cannot play never occupies a playsound.
    if (S_LoadSound(sfx) == nullptr) return;

    playsound_t *ps = s_free_list.next;
    if (ps == &s_free_list) return;
    Unlink(ps);

    if (origin != nullptr) {
        VectorCopy(origin, ps->origin);
        ps->own_origin = 1;
    } else {
        ps->own_origin = 0;
    }
    ps->volume = fvol * 255.0f;
    ps->attenuation = attenuation;
    ps->entnum = entnum;
    ps->entchannel = entchannel;
    ps->sfx = sfx;
    ps->begin = BeginTime(timeofs);
    ps->start_now = CvarOn(s_lowlatency) && timeofs == 0.0f ? 1 : 0;

    // Unsigned order; an equal begin goes in front, so the newest request of a
    // sample time is issued first.
    playsound_t *sort = s_pending_list.next;
    while (sort != &s_pending_list && sort->begin < ps->begin) sort = sort->next;
    ps->next = sort;
    ps->prev = sort->prev;
    ps->next->prev = ps;
    ps->prev->next = ps;
}

void S_PlayLocalSound(const char *name) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return;
    sfx_t *sfx = S_RegisterSound(name);
    S_StartSound(nullptr, S_LocalPlayerEntity(), 0, sfx, 1.0f, 1, 0.0f);
}

void S_StopAll() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return;

    std::memset(s_playsound_pool.data(), 0, sizeof(s_playsound_pool));
    s_free_list.next = s_free_list.prev = &s_free_list;
    s_pending_list.next = s_pending_list.prev = &s_pending_list;
    for (playsound_t &ps : s_playsound_pool) {
        ps.prev = &s_free_list;
        ps.next = s_free_list.next;
        s_free_list.next->prev = &ps;
        s_free_list.next = &ps;
    }

    std::memset(s_mix_channels.data(), 0, sizeof(s_mix_channels));

    S_ClearOutput();
}

mixchannel_t *S_PickChannel(int entnum, int entchannel) {
    if (entchannel < 0) {
        s_import.Com_Error(ERR_LEVEL1, "S_PickChannel: entchannel<0");
        return nullptr;
    }

    // A sound on the same entity channel replaces the old one outright.
    int chosen = entchannel != 0 ? SameEntityChannel(entnum, entchannel) : -1;
    if (chosen < 0) chosen = ShortestLife(entnum);
    if (chosen < 0) return nullptr;

    mixchannel_t *ch = &s_mix_channels[chosen];
    std::memset(ch, 0, sizeof(*ch));
    return ch;
}

void S_IssuePlaysound(playsound_t *ps) {
    S_IssuePlaysoundAt(ps, painted_time);
}

mixchannel_t *S_IssuePlaysoundAt(playsound_t *ps, int start) {
    if (ps == nullptr) return nullptr;

    if (CvarInt(s_show) != 0) s_import.Com_Printf("Issue %i\n", static_cast<int>(ps->begin));

    mixchannel_t *ch = S_PickChannel(ps->entnum, ps->entchannel);
    if (ch != nullptr) {
        samplecache_t *sc = S_LoadSound(ps->sfx);
        if (sc == nullptr) {
            s_import.Com_Printf("S_IssuePlaysound: couldn't load '%s'\n", ps->sfx->name);
            ch = nullptr;
        } else {
            // The pan codes never consult the distance multiplier, and a code
            // outside the table has no multiplier: both get none.
            ch->dist_scale = (ps->attenuation >= 0 && ps->attenuation < ATTENUATION_TABLE_SIZE)
                                 ? attenuation_table[ps->attenuation]
                                 : 0.0f;
            ch->base_vol = TruncToInt(ps->volume);
            ch->entnum = ps->entnum;
            ch->entchannel = ps->entchannel;
            ch->sfx = ps->sfx;
            ch->attenuation = ps->attenuation;
            ch->own_origin = ps->own_origin;
            if (ps->own_origin != 0 || static_cast<unsigned>(ps->entnum) < MAX_ENTITIES) {
                VectorCopy(ps->origin, ch->origin);
            } else {
                // No position of its own and no entity to follow: heard where
                // the listener stands when it starts.
                VectorCopy(listener_origin, ch->origin);
            }
            ch->pos = 0;
            ch->end = WrapAdd(start, sc->length);
            S_Spatialize(ch);
        }
    }

    FreePlaysound(ps);
    return ch;
}

void S_EndRegistration() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    for (mixchannel_t &ch : s_mix_channels)
        if (ch.sfx != nullptr && S_IsStale(ch.sfx)) std::memset(&ch, 0, sizeof(ch));
    // The lists exist once S_StopAll has first run; a window may close before that.
    if (s_pending_list.next != nullptr) {
        for (playsound_t *ps = s_pending_list.next; ps != &s_pending_list;) {
            playsound_t *next = ps->next;
            if (S_IsStale(ps->sfx)) FreePlaysound(ps);
            ps = next;
        }
    }
    S_RegistrationEnd();
}

void S_Cmd_Play() {
    constexpr size_t kNameBuffer = 256;
    const int count = s_import.Cmd_ArgCount();
    for (int i = 1; i < count; i++) {
        const char *arg = s_import.Cmd_Arg(i);
        const size_t length = std::strlen(arg);
        const bool has_extension = std::strchr(arg, '.') != nullptr;
        // Cutting a long name could turn it into a different, valid one.
        if (length + (has_extension ? 0 : 4) >= kNameBuffer) {
            s_import.Com_Printf("Bad sound filename: '%s'\n", arg);
            continue;
        }

        char name[kNameBuffer];
        std::memcpy(name, arg, length + 1);
        if (std::strstr(name, "..") != nullptr || name[0] == '/' || name[0] == '\\') {
            s_import.Com_Printf("Bad sound filename: '%s'\n", name);
            continue;
        }
        if (!has_extension) std::memcpy(name + length, ".wav", 5);

        sfx_t *sfx = S_RegisterSound(name);
        if (sfx == nullptr) continue;
        if (sfx->cache == nullptr) {
            s_import.Com_Printf("Failed to load sound '%s'\n", sfx->name);
            continue;
        }
        S_StartSound(nullptr, S_LocalPlayerEntity(), 0, sfx, 1.0f, 1, 0.0f);
    }
}
