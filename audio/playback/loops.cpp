#include "playback/loops.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "playback/queue.h"
#include "playback/spatial.h"
#include "state/state.h"
#include "zarv_common.h"

namespace {

constexpr int kSoundIndexCount = static_cast<int>(std::size(client_state_t{}.sound_table));
// Marks a sound index whose sound cannot play this frame in the group map.
constexpr uint16_t kNoGroup = 0xffff;

// Every entity playing one sound index shares one channel. The sums are 64
// bits wide: a negative attenuation setting makes each share unbounded, and
// a thousand of them must not overflow before the cap.
struct LoopGroup {
    sfx_t *sfx;
    int64_t left;
    int64_t right;
};

bool LoopsAllowed() {
    return CvarInt(paused) == 0 && s_import.conn->state == CONN_ACTIVE &&
           s_import.client->sounds_ready != 0;
}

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

// Nothing is loaded here: a loop plays only once its sound is resident.
sfx_t *PlayableSound(int index) {
    if (index <= 0 || index >= kSoundIndexCount) return nullptr;
    sfx_t *sfx = s_import.client->sound_table[index];
    return (sfx != nullptr && sfx->cache != nullptr) ? sfx : nullptr;
}

// One pass over the frame: each sound index becomes a group at its first
// entity, so the groups come out in order of first appearance. Only that
// first entity is heard from its sound offset. Returns the group count.
int GatherLoopGroups(LoopGroup (&groups)[kSoundIndexCount]) {
    // Sound index to 1 + group number; 0 is not seen yet.
    uint16_t group_of[kSoundIndexCount] = {};
    int count = 0;
    const int entities = FrameEntityCount();
    for (int i = 0; i < entities; i++) {
        const entity_state_t &ent = FrameEntity(i);
        const int index = ent.sound;
        if (index == 0 || group_of[index] == kNoGroup) continue;

        float offset_origin[3];
        const float *position = ent.origin;
        LoopGroup *group;
        if (group_of[index] == 0) {
            sfx_t *sfx = PlayableSound(index);
            if (sfx == nullptr) {
                group_of[index] = kNoGroup;
                continue;
            }
            group = &groups[count++];
            *group = LoopGroup{sfx, 0, 0};
            group_of[index] = static_cast<uint16_t>(count);
            VectorAdd(ent.origin, ent.sound_offset, offset_origin);
            position = offset_origin;
        } else {
            group = &groups[group_of[index] - 1];
        }

        int left = 0;
        int right = 0;
        S_SpatializePoint(position, static_cast<float>(ent.sound_data & 248),
                          attenuation_table[ent.sound_data & 7], &left, &right);
        group->left += left;
        group->right += right;
    }
    return count;
}

// The channel is rebuilt every frame; placing it by the absolute sample
// clock makes consecutive frames join without a seam.
void StartLoopChannel(mixchannel_t *ch, const LoopGroup &group) {
    ch->entity_loop = 1;
    ch->sfx = group.sfx;
    ch->left_vol = static_cast<int>(std::min<int64_t>(group.left, 255));
    ch->right_vol = static_cast<int>(std::min<int64_t>(group.right, 255));

    const int length = group.sfx->cache->length;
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

}  // namespace

void S_AddEntityLoops() {
    if (!LoopsAllowed()) return;

    LoopGroup groups[kSoundIndexCount];
    const int count = GatherLoopGroups(groups);
    for (int g = 0; g < count; g++) {
        if (groups[g].left == 0 && groups[g].right == 0) continue;
        // Out of channels: the groups after this one get none this frame.
        mixchannel_t *ch = S_PickChannel(0, 0);
        if (ch == nullptr) return;
        StartLoopChannel(ch, groups[g]);
    }
}
