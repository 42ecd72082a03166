#include "queue.h"

#include <cstring>

#include "output/device.h"

void S_StartSound(const float *, int, int, sfx_t *, float, int, float) {}

void S_PlayLocalSound(const char *) {}

void S_StopAll() {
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

mixchannel_t *S_PickChannel(int, int) { return nullptr; }

void S_IssuePlaysound(playsound_t *ps) {
    if (ps == nullptr) return;
    ps->prev->next = ps->next;
    ps->next->prev = ps->prev;
    ps->next = s_free_list.next;
    s_free_list.next->prev = ps;
    ps->prev = &s_free_list;
    s_free_list.next = ps;
}

void S_Cmd_Play() {}
