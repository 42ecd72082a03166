/*
 * Writes entities into the engine's ring by hand, runs S_AddEntityLoops over them and reads the
 * resulting loop sounds back from s_mix_channels. The entities, the mix channels and painted_time
 * are shared global state, so a test that runs the merge several times must clear the channels and
 * reset the frame count itself. The early tests pin down single rules with volumes worked out by
 * hand: merging by sound, capping, panning, skipping and clock position. The last one runs a slow,
 * plain merge and the real one from the same starting channels and demands identical bytes.
 */
#include "playback/loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "playback/queue.h"
#include "playback/spatial.h"
#include "support/backend_fixture.h"
#include "support/hand_sfx.h"
#include "zarv_common.h"

namespace {

// Entity numbers are the player index plus one, so SetUpStarted stores kPlayer - 1. Loops ask for
// a channel as entity 0, which differs from kPlayer, so they may not evict sounds the player is
// making.
constexpr int kPlayer = 1;

// With listener_right along y, a positive y is to the right and a negative y to the left. Expected
// left and right volumes in these tests rest on that.
class LoopsTest : public StartedBackendTest {
protected:
    void SetUpStarted() override {
        engine.conn.state = CONN_ACTIVE;
        engine.client.sounds_ready = 1;
        engine.client.player_index = kPlayer - 1;
        engine.client.frame_first_entity = 1000;  // the frame wraps around the ring
        listener_right[1] = 1.0f;
        hum = hand::Sfx("hum.wav", 1000);
        buzz = hand::Sfx("buzz.wav", 300);
        engine.client.sound_table[1] = hum;
        engine.client.sound_table[2] = buzz;
        engine.client.sound_table[255] = hand::Sfx("last.wav", 10);
    }

    // Sound indices 1 and 2 in the engine's table. Their lengths, 1000 and 300, give the loop
    // position and end.
    sfx_t *hum = nullptr;
    sfx_t *buzz = nullptr;

    // Appends an entity to the current frame.
    entity_state_t &Add(uint8_t sound, uint8_t sound_data, float x, float y,
                        float offset_y = 0.0f) {
        // The mask wraps the slot: with the first entity at 1000, the 25th one added (i = 24)
        // lands in slot 0. The count grows with each call, so a test that wants a new frame must
        // set it back to 0 first.
        const int i = engine.client.frame_entity_count++;
        entity_state_t &ent = engine.ring[(engine.client.frame_first_entity + i) & 1023];
        ent = entity_state_t{};
        ent.sound = sound;
        ent.sound_data = sound_data;
        ent.origin[0] = x;
        ent.origin[1] = y;
        ent.sound_offset[1] = offset_y;
        return ent;
    }

    static std::vector<const mixchannel_t *> Loops() {
        std::vector<const mixchannel_t *> out;
        // Any channel with a sound counts and is expected to be a loop. A test that puts ordinary
        // sounds on channels therefore has to inspect them directly.
        for (const mixchannel_t &ch : s_mix_channels) {
            if (ch.sfx != nullptr) {
                EXPECT_EQ(ch.entity_loop, 1);
                out.push_back(&ch);
            }
        }
        return out;
    }
};

// sound_data: volume in bits 3..7, attenuation index in bits 0..2.
constexpr uint8_t Data(int volume, int attenuation) {
    // The volume isn't masked, so it must be a multiple of 8 no larger than 248. A volume of 100
    // would set bit 2 and change the attenuation index.
    return static_cast<uint8_t>(volume | attenuation);
}

TEST_F(LoopsTest, EntitiesWithOneSoundShareAChannel) {
    // Within 80 units and straight ahead: half the volume on each side.
    Add(1, Data(64, 1), 10, 0);
    // Placed between entities of sound 1, so the merge has to match sounds that aren't neighbours
    // in the frame.
    Add(2, Data(200, 1), 10, 0);
    Add(1, Data(128, 1), 20, 0);
    Add(1, Data(32, 2), 30, 0);
    S_AddEntityLoops();
    const auto loops = Loops();
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0]->sfx, hum);
    // Half of 64, 128 and 32, or 112 in all. The third entity has another attenuation index and
    // still joins, because sound alone decides the group.
    EXPECT_EQ(loops[0]->left_vol, 32 + 64 + 16);
    EXPECT_EQ(loops[0]->right_vol, 32 + 64 + 16);
    EXPECT_EQ(loops[1]->sfx, buzz);
    EXPECT_EQ(loops[1]->left_vol, 100);
    // The loop isn't tied to one entity: its loudness lives in left_vol and right_vol, while these
    // fields stay zero.
    EXPECT_EQ(loops[0]->entnum, 0);
    EXPECT_EQ(loops[0]->base_vol, 0);
}

TEST_F(LoopsTest, MergedVolumesAreCappedAt255) {
    Add(1, Data(248, 1), 10, 0);
    Add(1, Data(248, 1), 10, 0);
    Add(1, Data(248, 5), 4000, 0);  // multiplier 0: 248 on each side
    S_AddEntityLoops();
    const auto loops = Loops();
    ASSERT_EQ(loops.size(), 1u);
    // The shares are 124, 124 and 248, a sum of 496 before the cap.
    EXPECT_EQ(loops[0]->left_vol, 255);
    EXPECT_EQ(loops[0]->right_vol, 255);

    // A negative attenuation setting makes every share saturate; their sum
    // must still come out capped, not wrapped.
    std::memset(s_mix_channels.data(), 0, sizeof(s_mix_channels));
    // Without this reset the new entities would join the three above, whose sum already reaches
    // the cap and would hide a wrong result.
    engine.client.frame_entity_count = 0;
    attenuation_table[1] = -1e30f;
    Add(1, Data(248, 1), 5000, 0);
    Add(1, Data(248, 1), 5000, 0);
    S_AddEntityLoops();
    ASSERT_EQ(Loops().size(), 1u);
    EXPECT_EQ(Loops()[0]->left_vol, 255);
    EXPECT_EQ(Loops()[0]->right_vol, 255);
}

TEST_F(LoopsTest, OnlyTheFirstEntityIsHeardWithItsSoundOffset) {
    // Both stand to the listener's left with an offset that would move them
    // to the right: only the first one moves.
    Add(1, Data(128, 1), 0, -50, 100);
    Add(1, Data(128, 1), 0, -50, 100);
    S_AddEntityLoops();
    const auto loops = Loops();
    ASSERT_EQ(loops.size(), 1u);
    // The first entity moves to y = 50 and gives 128 on the right; the second stays at y = -50 and
    // gives 128 on the left. Moving both would leave the left silent, and moving neither would
    // leave the right silent.
    EXPECT_EQ(loops[0]->left_vol, 128);
    EXPECT_EQ(loops[0]->right_vol, 128);
}

TEST_F(LoopsTest, SoundDataFields) {
    // 0x45: index 5 (no attenuation, no panning), volume 64.
    Add(1, 0x45, 0, 3000);
    // 0x07: volume 0, adds nothing and alone takes no channel.
    Add(1, 0x07, 0, 10);
    Add(2, 0x07, 0, 10);
    S_AddEntityLoops();
    const auto loops = Loops();
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0]->sfx, hum);
    // The entity lies 3000 units to the right, yet both sides get the full 64.
    EXPECT_EQ(loops[0]->left_vol, 64);
    EXPECT_EQ(loops[0]->right_vol, 64);
}

TEST_F(LoopsTest, SoundsThatCannotPlayAreSkipped) {
    engine.client.sound_table[3] = hand::Unloaded("unloaded.wav");
    Add(3, Data(128, 0), 0, 0);  // registered, not loaded: not loaded here either
    Add(4, Data(128, 0), 0, 0);  // no precache entry
    Add(0, Data(128, 0), 0, 0);  // no sound at all
    // The highest index the 8-bit sound field can hold, so the table's last entry must be usable.
    Add(255, Data(128, 0), 0, 0);
    S_AddEntityLoops();
    const auto loops = Loops();
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0]->sfx, engine.client.sound_table[255]);
    EXPECT_EQ(engine.client.sound_table[3]->cache, nullptr);
}

TEST_F(LoopsTest, NoLoopsWhilePausedOutOfALevelOrNotReady) {
    Add(1, Data(128, 0), 0, 0);
    struct Case {
        const char *paused;
        int conn_state, sounds_ready;
    };
    // A value past the int range still counts as on.
    for (const Case &c : {Case{"1", CONN_ACTIVE, 1}, Case{"1e30", CONN_ACTIVE, 1}, Case{"0", 3, 1},
                          Case{"0", CONN_ACTIVE, 0}}) {
        // Each case breaks one condition and leaves the other two met, so a dropped check shows up
        // as a loop.
        engine.SetCvar("paused", c.paused);
        engine.conn.state = c.conn_state;
        engine.client.sounds_ready = c.sounds_ready;
        S_AddEntityLoops();
        EXPECT_TRUE(Loops().empty()) << c.paused << " " << c.conn_state << " " << c.sounds_ready;
    }
    engine.SetCvar("paused", "0.5");  // a flag is its integer part
    engine.client.sounds_ready = 1;
    engine.conn.state = CONN_ACTIVE;
    S_AddEntityLoops();
    EXPECT_EQ(Loops().size(), 1u);
}

TEST_F(LoopsTest, PositionFollowsTheSampleClock) {
    Add(1, Data(128, 0), 0, 0);
    for (const int painted : {0, 999, 1000, 10007}) {
        // A loop from the previous clock value would otherwise still hold its channel and be
        // counted as a second one.
        std::memset(s_mix_channels.data(), 0, sizeof(s_mix_channels));
        painted_time = painted;
        S_AddEntityLoops();
        const auto loops = Loops();
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_EQ(loops[0]->pos, painted % 1000) << painted;
        // The end is where the current pass runs out: at 10007 the position is 7 and the end 10007
        // + 1000 - 7 = 11000.
        EXPECT_EQ(loops[0]->end, painted + 1000 - painted % 1000) << painted;
    }

    // A huge cache late on the clock: painted_time + L passes the int range.
    // (Only the header is read here.)
    std::memset(s_mix_channels.data(), 0, sizeof(s_mix_channels));
    hum->cache->length = 2000000000;
    painted_time = 1 << 30;
    S_AddEntityLoops();
    ASSERT_EQ(Loops().size(), 1u);
    EXPECT_EQ(Loops()[0]->pos, 1 << 30);
    // The position is taken off before the clock is added: 2000000000 - 1073741824 = 926258176,
    // and adding 1073741824 gives 2000000000, which fits an int. Adding the full length first
    // would not.
    EXPECT_EQ(Loops()[0]->end, 2000000000);

    // An empty cache starts and ends at 0.
    std::memset(s_mix_channels.data(), 0, sizeof(s_mix_channels));
    // The position is a remainder by the length, so zero needs its own branch to avoid a division
    // by zero.
    hum->cache->length = 0;
    S_AddEntityLoops();
    ASSERT_EQ(Loops().size(), 1u);
    EXPECT_EQ(Loops()[0]->pos, 0);
    EXPECT_EQ(Loops()[0]->end, 0);
}

TEST_F(LoopsTest, RunningOutOfChannels) {
    sfx_t *voice = hand::Sfx("voice.wav", 100);
    // Channels playing the local player's sounds are closed to other entities, so filling all of
    // them this way leaves the loops nowhere to go.
    for (mixchannel_t &ch : s_mix_channels) {
        ch.sfx = voice;
        ch.entnum = kPlayer;
        ch.end = 100000;
    }
    Add(1, Data(128, 0), 0, 0);
    Add(2, Data(128, 0), 0, 0);
    S_AddEntityLoops();
    for (const mixchannel_t &ch : s_mix_channels) EXPECT_EQ(ch.sfx, voice);

    // One channel left: each loop takes it over from the one before, so the
    // last sound of the frame keeps it.
    s_mix_channels[17] = mixchannel_t{};
    S_AddEntityLoops();
    // Hum gets the channel first, but as a loop of entity 0 it has no protection, so buzz can take
    // it.
    EXPECT_EQ(s_mix_channels[17].sfx, buzz);
    EXPECT_EQ(s_mix_channels[17].entity_loop, 1);
}

TEST_F(LoopsTest, AFrameBeyondTheRingIsCutToIt) {
    // Entity 1024 of a 1500-entity frame would be ring entry 0 again.
    Add(1, Data(64, 5), 0, 0);
    engine.client.frame_entity_count = 1500;
    S_AddEntityLoops();
    const auto loops = Loops();
    ASSERT_EQ(loops.size(), 1u);
    // Entity 1024 maps to (1000 + 1024) & 1023 = 1000, the slot of the first entity. Reading past
    // the ring's size would add its 64 again and give 128.
    EXPECT_EQ(loops[0]->left_vol, 64);
    // The entity is still in the ring, so the silence comes from the negative count alone.
    engine.client.frame_entity_count = -3;
    std::memset(s_mix_channels.data(), 0, sizeof(s_mix_channels));
    S_AddEntityLoops();
    EXPECT_TRUE(Loops().empty());
}

// The merge as it was first written: for each entity a scan of the rest of
// the frame for the same sound. Kept as the reference the one-pass merge
// must reproduce channel for channel.
void QuadraticEntityLoops() {
    if (CvarInt(paused) != 0 || s_import.conn->state != CONN_ACTIVE ||
        s_import.client->sounds_ready == 0) {
        return;
    }
    const int count = std::min(s_import.client->frame_entity_count, ENTITY_RING_SIZE);
    auto entity = [](int i) -> const entity_state_t & {
        // Unsigned addition lets a large first index wrap without signed overflow, and the mask
        // then picks the slot.
        const uint32_t slot =
            static_cast<uint32_t>(s_import.client->frame_first_entity) + static_cast<uint32_t>(i);
        return s_import.entity_ring[slot & (ENTITY_RING_SIZE - 1)];
    };
    int sounds[ENTITY_RING_SIZE];
    float dist_mults[ENTITY_RING_SIZE];
    float volumes[ENTITY_RING_SIZE];
    // Sounds are copied out because merging marks an entity as used by zeroing its entry, which
    // must not touch the engine's ring.
    for (int i = 0; i < count; i++) {
        sounds[i] = entity(i).sound;
        dist_mults[i] = attenuation_table[entity(i).sound_data & 7];
        volumes[i] = static_cast<float>(entity(i).sound_data & 248);
    }
    for (int i = 0; i < count; i++) {
        if (sounds[i] == 0) continue;
        sfx_t *sfx = s_import.client->sound_table[sounds[i]];
        if (sfx == nullptr || sfx->cache == nullptr) continue;
        float position[3];
        VectorAdd(entity(i).origin, entity(i).sound_offset, position);
        int left_i = 0, right_i = 0;
        S_SpatializePoint(position, volumes[i], dist_mults[i], &left_i, &right_i);
        // Saturated shares can be too large for their sum to fit an int, so the sum is kept in 64
        // bits until it is capped.
        int64_t left = left_i, right = right_i;
        for (int j = i + 1; j < count; j++) {
            if (sounds[j] != sounds[i]) continue;
            sounds[j] = 0;
            int left_j = 0, right_j = 0;
            // Later entities of a group are placed at their bare origin; the offset counts for the
            // first one alone.
            S_SpatializePoint(entity(j).origin, volumes[j], dist_mults[j], &left_j, &right_j);
            left += left_j;
            right += right_j;
        }
        // Tested before the pick, because picking clears the chosen channel and a silent group
        // would cut off a sound for nothing.
        if (left == 0 && right == 0) continue;
        mixchannel_t *ch = S_PickChannel(0, 0);
        // Later groups would ask with the same arguments and find the channels unchanged, so they
        // would fail too.
        if (ch == nullptr) return;
        ch->entity_loop = 1;
        ch->sfx = sfx;
        ch->left_vol = static_cast<int>(std::min<int64_t>(left, 255));
        ch->right_vol = static_cast<int>(std::min<int64_t>(right, 255));
        const int length = sfx->cache->length;
        ch->pos = length == 0 ? 0 : painted_time % length;
        ch->end = length == 0 ? 0 : WrapAdd(painted_time, length - ch->pos);
    }
}

struct FrameEntityCase {
    uint8_t sound, data;
    float x, y, offset_y;
};
struct MergeCase {
    const char *name;
    std::vector<FrameEntityCase> entities;
    int busy_channels;    // channels held by the player's own sounds
    int equal_life_ends;  // free channels left with one equal end: ties in the pick
};

TEST_F(LoopsTest, OnePassMergeGivesTheChannelsOfTheQuadraticOne) {
    // Index 3's multiplier is negative: every share saturates.
    attenuation_table[3] = -1e30f;
    engine.client.sound_table[3] = hand::Unloaded("unloaded.wav");
    // Lengths run from 54 to 304, one per sound, so a loop on the wrong channel also tends to
    // differ in position and end.
    for (int s = 4; s < 255; s++) {
        engine.client.sound_table[s] = hand::Sfx(("s" + std::to_string(s)).c_str(), 50 + s);
    }
    const std::vector<MergeCase> cases = {
        {"empty frame", {}, 0, 0},
        {"duplicates interleaved, offsets only on the first",
         {{1, Data(64, 1), 10, 0, 200},
          {2, Data(200, 1), 10, 0, 0},
          {1, Data(128, 1), 0, -300, 500},
          {2, Data(8, 2), 900, 90, 0},
          {1, Data(32, 2), 30, 0, -40}},
         0,
         0},
        {"capped groups and a saturating share",
         {{1, Data(248, 5), 0, 0, 0},
          {1, Data(248, 5), 0, 0, 0},
          {2, Data(248, 3), 5000, 0, 0},
          {2, Data(248, 3), 5000, 0, 0},
          {4, Data(248, 0), 10, 10, 0}},
         0,
         0},
        {"silent groups, unloaded and missing sounds take no channel",
         {{3, Data(128, 0), 0, 0, 0},
          {1, Data(0, 0), 0, 0, 0},
          {0, Data(128, 0), 0, 0, 0},
          {2, Data(128, 1), 1e9f, 0, 0},
          {5, Data(64, 0), 0, 0, 0},
          {3, Data(8, 0), 0, 0, 0}},
         0,
         0},
        {"more groups than channels: later picks take earlier ones", {}, 0, 0},
        {"ties between channels of equal life", {}, 0, 32},
        {"two channels left to take in turn", {}, 30, 0},
        {"every channel is the player's", {}, 32, 0},
    };
    std::mt19937 rng(5);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto random_frame = [&](int n, int variety) {
        std::vector<FrameEntityCase> out;
        for (int i = 0; i < n; i++) {
            // Braces make the draws happen left to right, so the fixed seed yields the same frame
            // on each run.
            out.push_back(
                {static_cast<uint8_t>(uniform(0, variety)), static_cast<uint8_t>(uniform(0, 255)),
                 static_cast<float>(uniform(-2000, 2000)), static_cast<float>(uniform(-2000, 2000)),
                 static_cast<float>(uniform(-100, 100))});
        }
        return out;
    };

    for (size_t c = 0; c < cases.size(); c++) {
        MergeCase mc = cases[c];
        // Cases from index 4 on get random entities, 1024 for case 4 and 300 for the others, while
        // case 0 stays truly empty. Adding or moving a case above them means adjusting these
        // indices.
        if (mc.entities.empty() && c >= 4) mc.entities = random_frame(c == 4 ? 1024 : 300, 254);
        SCOPED_TRACE(mc.name);
        for (int painted : {0, 12345}) {
            painted_time = painted;
            std::memset(s_mix_channels.data(), 0, sizeof(s_mix_channels));
            for (int i = 0; i < mc.busy_channels; i++) {
                s_mix_channels[static_cast<size_t>(i)].sfx = hum;
                s_mix_channels[static_cast<size_t>(i)].entnum = kPlayer;
                // Ends differ by one sample per channel, so no two busy channels tie. With 30
                // busy, channels 30 and 31 remain open to loops.
                s_mix_channels[static_cast<size_t>(i)].end = painted + 7 + i;
            }
            for (int i = 0; i < mc.equal_life_ends; i++) {
                s_mix_channels[static_cast<size_t>(i)].end = painted + 40;
            }
            engine.client.frame_entity_count = 0;
            for (const FrameEntityCase &e : mc.entities) Add(e.sound, e.data, e.x, e.y, e.offset_y);
            // Both merges must start from the same channels, since each pick depends on what the
            // earlier ones left behind.
            const auto before = s_mix_channels;

            QuadraticEntityLoops();
            const auto want = s_mix_channels;
            s_mix_channels = before;
            S_AddEntityLoops();
            for (size_t i = 0; i < want.size(); i++) {
                // Comparing whole channels also catches a change to a field that the merge should
                // have left alone.
                EXPECT_EQ(std::memcmp(&s_mix_channels[i], &want[i], sizeof(mixchannel_t)), 0)
                    << "channel " << i << " painted " << painted << ": sfx "
                    << (want[i].sfx ? want[i].sfx->name : "-") << " / "
                    << (s_mix_channels[i].sfx ? s_mix_channels[i].sfx->name : "-") << " vol "
                    << want[i].left_vol << "," << want[i].right_vol << " / "
                    << s_mix_channels[i].left_vol << "," << s_mix_channels[i].right_vol;
            }
        }
    }
}

}  // namespace
