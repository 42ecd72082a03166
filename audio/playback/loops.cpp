#include "playback/loops.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "playback/queue.h"
#include "playback/spatial.h"
#include "state/state.h"
#include "zarv_common.h"

namespace {

// The working arrays have one slot per ring entry; a frame claiming more
// entities than the ring holds is cut to what the ring can hold.
int FrameEntityCount() {
    return std::min(s_import.client->frame_entity_count, ENTITY_RING_SIZE);
}

const entity_state_t &FrameEntity(int i) {
    const uint32_t slot =
        static_cast<uint32_t>(s_import.client->frame_first_entity) + static_cast<uint32_t>(i);
    return s_import.entity_ring[slot & (ENTITY_RING_SIZE - 1)];
}

sfx_t *SoundForIndex(int index) {
    constexpr int table_size = static_cast<int>(std::size(client_state_t{}.sound_table));
    if (index <= 0 || index >= table_size) return nullptr;
    return s_import.client->sound_table[index];
}

}  // namespace

void S_AddEntityLoops() {
    if (CvarInt(paused) != 0 || s_import.conn->state != CONN_ACTIVE ||
        s_import.client->sounds_ready == 0) {
        return;
    }

    int sounds[ENTITY_RING_SIZE];
    float dist_mults[ENTITY_RING_SIZE];
    float volumes[ENTITY_RING_SIZE];

    for (int i = 0; i < FrameEntityCount(); i++) {
        const entity_state_t &ent = FrameEntity(i);
        sounds[i] = ent.sound;
        dist_mults[i] = attenuation_table[ent.sound_data & 7];
        volumes[i] = static_cast<float>(ent.sound_data & 248);
    }

    const int count = FrameEntityCount();
    for (int i = 0; i < count; i++) {
        if (sounds[i] == 0) continue;
        sfx_t *sfx = SoundForIndex(sounds[i]);
        // Nothing is loaded here: a loop plays only once its sound is resident.
        if (sfx == nullptr || sfx->cache == nullptr) continue;

        const entity_state_t &ent = FrameEntity(i);
        float position[3];
        VectorAdd(ent.origin, ent.sound_offset, position);
        int left_i = 0;
        int right_i = 0;
        S_SpatializePoint(position, volumes[i], dist_mults[i], &left_i, &right_i);

        // Every entity playing this sound shares the one channel. The sums
        // are 64 bits wide: a negative attenuation setting makes each share
        // unbounded, and a thousand of them must not overflow before the cap.
        int64_t left = left_i;
        int64_t right = right_i;
        for (int j = i + 1; j < count; j++) {
            if (sounds[j] != sounds[i]) continue;
            sounds[j] = 0;
            int left_j = 0;
            int right_j = 0;
            S_SpatializePoint(FrameEntity(j).origin, volumes[j], dist_mults[j], &left_j, &right_j);
            left += left_j;
            right += right_j;
        }

        if (left == 0 && right == 0) continue;

        mixchannel_t *ch = S_PickChannel(0, 0);
        if (ch == nullptr) return;

        ch->entity_loop = 1;
        ch->sfx = sfx;
        ch->left_vol = static_cast<int>(std::min<int64_t>(left, 255));
        ch->right_vol = static_cast<int>(std::min<int64_t>(right, 255));

        // The channel is rebuilt every frame; placing it by the absolute sample
        // clock makes consecutive frames join without a seam.
        const int length = sfx->cache->length;
        if (length == 0) {
            ch->pos = 0;
            ch->end = 0;
        } else {
            ch->pos = painted_time % length;
            // Wrapping: a cache of a billion values plus a late clock passes
            // the int range in between, though the end itself fits.
            ch->end = WrapAdd(painted_time, length - ch->pos);
        }
    }
}
