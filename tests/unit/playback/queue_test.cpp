#include "playback/queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frame/update.h"
#include "lifecycle/lifecycle.h"
#include "output/ring.h"
#include "samples/registry.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/hand_sfx.h"
#include "support/wav_writer.h"

namespace {

constexpr int kPlayer = 1;  // player_index 0

class QueueTest : public StartedBackendTest {
protected:
    void SetUpStarted() override {
        ASSERT_EQ(s_output.speed, 44100);
        engine.conn.state = CONN_ACTIVE;
        engine.client.player_index = kPlayer - 1;
        listener_right[1] = 1.0f;
        engine.ClearConsole();
    }

    static std::vector<playsound_t *> Pending() {
        std::vector<playsound_t *> out;
        for (playsound_t *ps = s_pending_list.next; ps != &s_pending_list; ps = ps->next) {
            out.push_back(ps);
        }
        return out;
    }

    // Walks a list both ways, checking its links, and returns its length.
    static int ListLength(playsound_t &head) {
        int forward = 0, backward = 0;
        for (playsound_t *ps = head.next; ps != &head; ps = ps->next) {
            EXPECT_EQ(ps->next->prev, ps);
            if (++forward > PLAYSOUND_POOL_SIZE) break;
        }
        for (playsound_t *ps = head.prev; ps != &head; ps = ps->prev) {
            if (++backward > PLAYSOUND_POOL_SIZE) break;
        }
        EXPECT_EQ(forward, backward);
        return forward;
    }

    // What the painter does before each chunk: issue everything that is due.
    static void IssueDue() {
        while (s_pending_list.next != &s_pending_list &&
               static_cast<int>(s_pending_list.next->begin) <= painted_time) {
            S_IssuePlaysound(s_pending_list.next);
        }
    }

    static void Start(sfx_t *sfx, int entnum, int entchannel, float timeofs = 0.0f,
                      const float *origin = nullptr) {
        S_StartSound(origin, entnum, entchannel, sfx, 1.0f, 1, timeofs);
    }

    static std::vector<int> ChannelsPlaying(const sfx_t *sfx) {
        std::vector<int> out;
        for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
            if (s_mix_channels[i].sfx == sfx) out.push_back(i);
        }
        return out;
    }
};

TEST_F(QueueTest, BeginTimeFollowsTheServerClockWithinLimits) {
    // At 44100 Hz a frame time of 100 ms is 4410 samples; 0.3 s is 13230 and
    // 0.1 s is 4410.
    struct Case {
        const char *what;
        int painted, offset, frame_time;
        float timeofs;
        uint32_t begin;
        int offset_after;
    };
    const Case cases[] = {
        {"in the past snaps to now", 10000, 0, 100, 0.0f, 10000, 5590},
        {"in the past, delayed", 10000, 0, 100, 0.5f, 32050, 5590},
        {"too far ahead snaps to 0.1 s", 1000, 20000, 100, 0.0f, 1000, 1000},
        {"too far ahead, delayed", 1000, 20000, 100, 0.5f, 27460, 1000},
        {"in the window creeps", 0, 0, 100, 0.0f, 0, -10},
        {"in the window, delayed", 0, 0, 100, 0.5f, 26460, -10},
        {"exactly 0.3 s ahead still creeps", 0, 8820, 100, 0.1f, 13230 + 4410, 8810},
        {"one sample more snaps", 0, 8821, 100, 0.1f, 4410 + 4410, 0},
    };
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        S_StopAll();
        painted_time = c.painted;
        s_begin_offset = c.offset;
        engine.client.frame_time = c.frame_time;
        Start(sfx, 5, 1, c.timeofs);
        ASSERT_EQ(Pending().size(), 1u);
        EXPECT_EQ(Pending()[0]->begin, c.begin);
        EXPECT_EQ(s_begin_offset, c.offset_after);
    }

    // The offset survives a stop and keeps creeping request by request.
    S_StopAll();
    painted_time = 0;
    s_begin_offset = 0;
    for (int i = 1; i <= 3; i++) {
        Start(sfx, 5, 0);
        EXPECT_EQ(s_begin_offset, -10 * i);
    }
}

TEST_F(QueueTest, RequestFieldsAreCopiedIntoThePlaysound) {
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    const float origin[3] = {1.0f, 2.0f, 3.0f};
    S_StartSound(origin, 9, 3, sfx, 0.5f, 2, 0.0f);
    playsound_t *ps = Pending().at(0);
    EXPECT_EQ(ps->sfx, sfx);
    EXPECT_EQ(ps->volume, 127.5f);
    EXPECT_EQ(ps->attenuation, 2);
    EXPECT_EQ(ps->entnum, 9);
    EXPECT_EQ(ps->entchannel, 3);
    EXPECT_EQ(ps->own_origin, 1);
    EXPECT_EQ(ps->origin[2], 3.0f);

    S_StartSound(nullptr, 9, 3, sfx, 1.0f, 2, 0.0f);
    EXPECT_EQ(Pending().at(0)->own_origin, 0);
}

TEST_F(QueueTest, PendingListIsSortedNewestFirstAmongEquals) {
    sfx_t *a = hand::Sfx("a.wav", 10), *b = hand::Sfx("b.wav", 10), *c = hand::Sfx("c.wav", 10),
          *d = hand::Sfx("d.wav", 10);
    // With timeofs 0 the begin time is painted_time itself.
    painted_time = 5;
    Start(a, 5, 0);
    painted_time = 3;
    Start(b, 5, 0);
    painted_time = 5;
    Start(c, 5, 0);
    painted_time = -1;  // begin 0xffffffff: last in unsigned order
    Start(d, 5, 0);

    std::vector<std::string> order;
    for (playsound_t *ps : Pending()) order.emplace_back(ps->sfx->name);
    EXPECT_EQ(order, (std::vector<std::string>{"b.wav", "c.wav", "a.wav", "d.wav"}));
}

TEST_F(QueueTest, ChannelIdentityRules) {
    sfx_t *first = hand::Sfx("first.wav", 1000), *second = hand::Sfx("second.wav", 1000);

    // Same entity, same non-zero channel, same frame: the later request is
    // issued first and the earlier one then takes its channel over.
    Start(first, 5, 2);
    Start(second, 5, 2);
    IssueDue();
    EXPECT_EQ(ChannelsPlaying(first), std::vector<int>{0});
    EXPECT_TRUE(ChannelsPlaying(second).empty());

    // Channel 0 never replaces by identity: the two play side by side.
    S_StopAll();
    Start(first, 5, 0);
    Start(second, 5, 0);
    IssueDue();
    EXPECT_EQ(ChannelsPlaying(second), std::vector<int>{0});
    EXPECT_EQ(ChannelsPlaying(first), std::vector<int>{1});
}

TEST_F(QueueTest, IssuedChannelIsFilledAndSpatialised) {
    sfx_t *sfx = hand::Sfx("tone.wav", 700);
    painted_time = 1200;
    const float right_of_listener[3] = {0.0f, 50.0f, 0.0f};
    S_StartSound(right_of_listener, 5, 1, sfx, 1.0f, 1, 0.0f);
    IssueDue();
    const mixchannel_t &ch = s_mix_channels[0];
    EXPECT_EQ(ch.sfx, sfx);
    EXPECT_EQ(ch.base_vol, 255);
    EXPECT_EQ(ch.dist_scale, attenuation_table[1]);
    EXPECT_EQ(ch.pos, 0);
    EXPECT_EQ(ch.end, 1900);
    EXPECT_EQ(ch.own_origin, 1);
    EXPECT_EQ(ch.left_vol, 0);
    EXPECT_EQ(ch.right_vol, 255);
    EXPECT_EQ(ch.entity_loop, 0);
}

TEST_F(QueueTest, OutOfTableAttenuationsHaveNoDistanceMultiplier) {
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    attenuation_table[4] = 0.5f;  // a value no attenuation outside 0..7 may pick up
    for (const int attenuation : {256, 512, 8, -1, 100000}) {
        S_StopAll();
        S_StartSound(nullptr, 5, 1, sfx, 1.0f, attenuation, 0.0f);
        IssueDue();
        EXPECT_EQ(s_mix_channels[0].dist_scale, 0.0f) << attenuation;
        EXPECT_EQ(s_mix_channels[0].attenuation, attenuation);
    }
    attenuation_table[4] = 0.0f;
}

TEST_F(QueueTest, OriginlessSoundOfAnEntityBeyondTheTableIsHeardAtTheListener) {
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    // A first request leaves a far-right origin in the pool entry that the
    // next request reuses.
    const float far_right[3] = {0.0f, 900.0f, 0.0f};
    S_StartSound(far_right, 5, 1, sfx, 1.0f, 1, 0.0f);
    IssueDue();
    listener_origin[0] = 40.0f;
    S_StartSound(nullptr, 1500, 1, sfx, 1.0f, 1, 0.0f);
    IssueDue();
    const mixchannel_t &ch = s_mix_channels[1];
    ASSERT_EQ(ch.entnum, 1500);
    EXPECT_EQ(ch.origin[0], 40.0f);
    EXPECT_EQ(ch.origin[1], 0.0f);
    EXPECT_EQ(std::make_pair(ch.left_vol, ch.right_vol), std::make_pair(127, 127));
}

TEST_F(QueueTest, PickOrderAndTheLocalPlayersChannels) {
    // Every channel plays for entity 7 except three: channel 3 was freed by
    // the painter just now, channels 9 and 20 are zeroed.
    painted_time = 5000;
    sfx_t *playing = hand::Sfx("playing.wav", 100);
    for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
        mixchannel_t &ch = s_mix_channels[i];
        ch.entnum = 7;
        ch.sfx = playing;
        ch.end = 6000 + 10 * i;
        ch.left_vol = ch.right_vol = 1;
    }
    s_mix_channels[3] = mixchannel_t{};
    s_mix_channels[3].end = 4990;
    s_mix_channels[9] = mixchannel_t{};
    s_mix_channels[20] = mixchannel_t{};
    s_mix_channels[20].entnum = 8;
    for (const int expected : {9, 20, 3, 0, 1}) {
        mixchannel_t *ch = S_PickChannel(8, 0);
        ASSERT_EQ(ch, &s_mix_channels[expected]);
        EXPECT_EQ(ch->sfx, nullptr);
        // Still playing, so it is not the best candidate again.
        ch->sfx = playing;
        ch->end = 1 << 30;
    }

    // Once every channel plays the local player's sounds, other entities get
    // none, while the local player may take any of them.
    for (mixchannel_t &ch : s_mix_channels) ch.entnum = kPlayer;
    s_mix_channels[12].end = 5001;
    sfx_t *other = hand::Sfx("other.wav", 100);
    Start(other, 8, 0);
    IssueDue();
    EXPECT_TRUE(ChannelsPlaying(other).empty());
    EXPECT_EQ(ChannelsPlaying(playing).size(), 32u);
    EXPECT_EQ(ListLength(s_free_list), PLAYSOUND_POOL_SIZE);

    Start(other, kPlayer, 0);
    IssueDue();
    EXPECT_EQ(ChannelsPlaying(other), std::vector<int>{12});
}

// The pick as one plain scan, kept as the reference for the pick that runs
// the channels in independent runs.
int PlainPick(int entnum, int entchannel) {
    int chosen = -1;
    int life_left = INT32_MAX;
    for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
        const mixchannel_t &ch = s_mix_channels[static_cast<size_t>(i)];
        if (entchannel != 0 && ch.entnum == entnum && ch.entchannel == entchannel) return i;
        if (ch.entnum == kPlayer && entnum != kPlayer && ch.sfx != nullptr) continue;
        const int remaining = WrapSub(ch.end, painted_time);
        if (remaining < life_left) {
            life_left = remaining;
            chosen = i;
        }
    }
    return chosen;
}

// Channel states drawn from few values, so that equal lives, kept channels,
// same-slot matches and ends on both sides of the clock's wrap all occur.
TEST_F(QueueTest, PickMatchesOnePlainScan) {
    sfx_t *playing = hand::Sfx("playing.wav", 100);
    std::mt19937 rng(21);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int ends[] = {0, 4990, 5000, 5001, 6000, INT32_MAX, INT32_MIN, WrapAdd(5000, INT32_MAX)};
    int picked_none = 0;
    for (int round = 0; round < 3000; round++) {
        painted_time = round % 3 == 0 ? 5000 : INT32_MAX - 3;
        const bool all_kept = round % 97 == 0;
        for (mixchannel_t &ch : s_mix_channels) {
            ch = mixchannel_t{};
            ch.sfx = pick(3) == 0 && !all_kept ? nullptr : playing;
            ch.entnum = all_kept ? kPlayer : pick(4);
            ch.entchannel = pick(3);
            ch.end = WrapAdd(ends[pick(static_cast<int>(std::size(ends)))], pick(2));
        }
        const int entnum = all_kept ? kPlayer + 1 : pick(4);
        const int entchannel = pick(3);
        const int want = PlainPick(entnum, entchannel);
        mixchannel_t *got = S_PickChannel(entnum, entchannel);
        ASSERT_EQ(got == nullptr ? -1 : static_cast<int>(got - s_mix_channels.data()), want)
            << "round " << round;
        picked_none += want < 0;
    }
    EXPECT_GT(picked_none, 0);
}

TEST_F(QueueTest, PoolHoldsAtMost128AndNeverLosesAnEntry) {
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    EXPECT_EQ(ListLength(s_free_list), 128);
    EXPECT_EQ(ListLength(s_pending_list), 0);
    for (int i = 0; i < 129; i++) {
        Start(sfx, 5, 0, 1.0f + 0.001f * static_cast<float>(i % 7));
        EXPECT_EQ(ListLength(s_free_list) + ListLength(s_pending_list), 128);
    }
    EXPECT_EQ(ListLength(s_pending_list), 128);  // the 129th was dropped
    EXPECT_TRUE(engine.console.empty());

    // Issue in steps (channels are taken over and pool entries recycled).
    for (int step = 0; step < 6; step++) {
        painted_time += 9000;
        IssueDue();
        Start(sfx, 5, step % 3, 0.0f);
        EXPECT_EQ(ListLength(s_free_list) + ListLength(s_pending_list), 128);
    }
    IssueDue();
    EXPECT_EQ(ListLength(s_free_list), 128);
}

TEST_F(QueueTest, RequestsThatAreIgnored) {
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    sfx_t *unloadable = hand::Unloaded("missing.wav");
    sfx_t *player_sound = hand::Unloaded("*pain.wav");

    Start(nullptr, 5, 0);
    Start(unloadable, 5, 0);
    Start(player_sound, 1024, 0);
    Start(player_sound, -1, 0);
    s_active = 0;
    Start(sfx, 5, 0);
    s_active = 1;
    EXPECT_TRUE(Pending().empty());
    EXPECT_TRUE(engine.Printed().empty());
    EXPECT_TRUE(engine.Errors().empty());
}

TEST_F(QueueTest, FailuresAtIssueTime) {
    sfx_t *sfx = hand::Sfx("gone.wav", 100);

    // A negative entity channel is an engine error; the playsound is freed.
    Start(sfx, 5, -1);
    IssueDue();
    EXPECT_EQ(engine.Errors(), std::vector<std::string>{"S_PickChannel: entchannel<0"});
    EXPECT_EQ(engine.console.at(0).level, ERR_LEVEL1);
    EXPECT_TRUE(ChannelsPlaying(sfx).empty());
    EXPECT_EQ(ListLength(s_free_list), 128);

    // The cache vanished between request and issue: the old sound on that
    // entity channel is cut and the channel stays zeroed.
    Start(sfx, 5, 2);
    IssueDue();
    ASSERT_EQ(ChannelsPlaying(sfx), std::vector<int>{0});
    Start(sfx, 5, 2);
    s_import.Mem_Free(sfx->cache);
    sfx->cache = nullptr;
    engine.ClearConsole();
    IssueDue();
    EXPECT_EQ(engine.Printed(),
              std::vector<std::string>{"S_IssuePlaysound: couldn't load 'gone.wav'\n"});
    EXPECT_EQ(s_mix_channels[0].sfx, nullptr);
    EXPECT_EQ(s_mix_channels[0].entnum, 0);
    EXPECT_EQ(ListLength(s_free_list), 128);
}

TEST_F(QueueTest, ShowPrintsEachIssue) {
    engine.SetCvar("s_show", "1");
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    painted_time = 777;
    Start(sfx, 5, 0);
    IssueDue();
    EXPECT_EQ(engine.Printed(), std::vector<std::string>{"Issue 777\n"});
}

TEST_F(QueueTest, StopAllEmptiesEverythingButKeepsTheOffset) {
    sfx_t *sfx = hand::Sfx("tone.wav", 100);
    Start(sfx, 5, 0, 1.0f);
    Start(sfx, 5, 0);
    IssueDue();
    raw_end = 500;
    const int offset = s_begin_offset;
    S_StopAll();
    EXPECT_EQ(ListLength(s_pending_list), 0);
    EXPECT_EQ(ListLength(s_free_list), 128);
    EXPECT_TRUE(ChannelsPlaying(sfx).empty());
    EXPECT_EQ(raw_end, 0);
    EXPECT_EQ(s_begin_offset, offset);
}

// ---- front ends that go through the registry ----

class PlayCommandTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        engine.AddFile("sound/foo.wav", wav::CanonicalWav16(44100, 1, {100, 200, 300}));
        engine.AddFile("sound/bar/baz.wav", wav::CanonicalWav16(44100, 1, {1, 2}));
        engine.ClearConsole();
    }
    static std::vector<std::string> PendingNames() {
        std::vector<std::string> out;
        for (playsound_t *ps : Pending()) out.emplace_back(ps->sfx->name);
        return out;
    }
};

// "play" asks for its arguments and no further, so a host's Cmd_Arg never
// has to answer for an index out of range.
std::vector<int> args_asked;
const char *(*real_arg)(int);
const char *RecordingArg(int index) {
    args_asked.push_back(index);
    return real_arg(index);
}

TEST_F(PlayCommandTest, AsksOnlyForTheArgumentsThereAre) {
    real_arg = s_import.Cmd_Arg;
    s_import.Cmd_Arg = RecordingArg;
    args_asked.clear();
    ASSERT_TRUE(Run({"play"}));
    ASSERT_TRUE(Run({"play", "foo"}));
    ASSERT_TRUE(Run({"play", "foo", "bar/baz.wav"}));
    s_import.Cmd_Arg = real_arg;
    EXPECT_EQ(args_asked, (std::vector<int>{1, 1, 2}));
}

TEST_F(PlayCommandTest, PlaysEachArgumentOnTheLocalPlayer) {
    ASSERT_TRUE(Run({"play", "foo", "bar/baz.wav"}));
    EXPECT_EQ(PendingNames(), (std::vector<std::string>{"bar/baz.wav", "foo.wav"}));
    for (playsound_t *ps : Pending()) {
        EXPECT_EQ(ps->entnum, kPlayer);
        EXPECT_EQ(ps->entchannel, 0);
        EXPECT_EQ(ps->volume, 255.0f);
        EXPECT_EQ(ps->attenuation, 1);
        EXPECT_EQ(ps->own_origin, 0);
        EXPECT_EQ(ps->begin, static_cast<uint32_t>(painted_time));
    }
    EXPECT_TRUE(engine.Printed().empty());
}

TEST_F(PlayCommandTest, ArgumentCases) {
    const std::string long_name(251, 'a');  // with ".wav", 255 characters: fits
    const std::string too_long(252, 'a');
    struct Case {
        std::string arg;
        std::vector<std::string> printed;
        const char *registered;  // the name the registry now knows, or null
    };
    const Case cases[] = {
        {"foo.ogg", {"Failed to load sound 'foo.ogg'\n"}, "foo.ogg"},
        {"../x", {"Bad sound filename: '../x'\n"}, nullptr},
        {"a/../x", {"Bad sound filename: 'a/../x'\n"}, nullptr},
        {"/x", {"Bad sound filename: '/x'\n"}, nullptr},
        {"\\x", {"Bad sound filename: '\\x'\n"}, nullptr},
        {"missing", {"Failed to load sound 'missing.wav'\n"}, "missing.wav"},
        {too_long, {"Bad sound filename: '" + too_long + "'\n"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        engine.ClearConsole();
        const int count_before = sfx_count;
        ASSERT_TRUE(Run({"play", c.arg}));
        EXPECT_EQ(engine.Printed(), c.printed);
        if (c.registered != nullptr) {
            EXPECT_NE(S_FindName(c.registered, 0), nullptr);
        } else {
            EXPECT_EQ(sfx_count, count_before);
        }
        EXPECT_TRUE(Pending().empty());
    }

    // A name that fits the buffer reaches the registry whole, which refuses it.
    engine.ClearConsole();
    ASSERT_TRUE(Run({"play", long_name}));
    EXPECT_EQ(engine.Errors(),
              std::vector<std::string>{"Sound name too long: " + long_name + ".wav"});
    EXPECT_TRUE(Pending().empty());
}

TEST_F(PlayCommandTest, LocalSound) {
    api.S_PlayLocalSound("foo.wav");
    ASSERT_EQ(PendingNames(), std::vector<std::string>{"foo.wav"});
    const playsound_t *ps = Pending()[0];
    EXPECT_EQ(ps->entnum, kPlayer);
    EXPECT_EQ(ps->entchannel, 0);
    EXPECT_EQ(ps->attenuation, 1);
    EXPECT_EQ(ps->volume, 255.0f);

    // Registered even when it cannot be loaded; nothing is queued then.
    api.S_PlayLocalSound("nothing.wav");
    EXPECT_NE(S_FindName("nothing.wav", 0), nullptr);
    EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(PlayCommandTest, LocalSoundOfTheLastPlayerIndexWraps) {
    // The engine may set any index; one past INT32_MAX wraps instead of
    // overflowing, and the channel is still the local player's.
    engine.client.player_index = INT32_MAX;
    api.S_PlayLocalSound("foo.wav");
    ASSERT_EQ(PendingNames(), std::vector<std::string>{"foo.wav"});
    EXPECT_EQ(Pending()[0]->entnum, INT32_MIN);
    IssueDue();
    const mixchannel_t *ch = nullptr;
    for (const mixchannel_t &c : s_mix_channels)
        if (c.sfx != nullptr) ch = &c;
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->entnum, INT32_MIN);
    EXPECT_EQ(ch->left_vol, ch->base_vol);
    EXPECT_EQ(ch->right_vol, ch->base_vol);
}

TEST_F(PlayCommandTest, PlayerSoundResolvesPerEntity) {
    // Entity 1023 is the last one a '*' sound may be resolved for.
    engine.AddFile("sound/player/male/pain.wav", wav::CanonicalWav16(44100, 1, {5, 6}));
    sfx_t *placeholder = S_FindName("*pain.wav", 1);
    ASSERT_NE(placeholder, nullptr);
    Start(placeholder, 1023, 0);
    ASSERT_EQ(PendingNames(), std::vector<std::string>{"player/male/pain.wav"});
}

// ---- entries released by a registration window ----

// A level change without S_StopAll: the window that loads the next level does
// not register a sound that is still playing or waiting to start, so its
// entry is freed at the window's end and, a window later, taken by another
// name. From the release on nothing may play it, load it, or play the name
// that took its place.
class ReleasedSoundTest : public QueueTest {
protected:
    static constexpr float kListener[3] = {0, 0, 0};
    static constexpr float kForward[3] = {1, 0, 0};
    static constexpr float kRight[3] = {0, 1, 0};
    static constexpr float kUp[3] = {0, 0, 1};
    static constexpr int kFrameStep = 512;  // sample frames the device takes per frame

    void SetUp() override {
        QueueTest::SetUp();
        engine.client.sounds_ready = 1;
        engine.AddFile("sound/hum.wav", wav::WavBuilder()
                                            .Fmt(44100, 16, 1)
                                            .Cue(0)
                                            .Data(wav::Pcm16(std::vector<int16_t>(1000, 1000)))
                                            .Bytes());
        // Two seconds: still playing when the window closes.
        engine.AddFile("sound/shot.wav",
                       wav::CanonicalWav16(44100, 1, std::vector<int16_t>(88200, 1000)));
        engine.AddFile("sound/next.wav", wav::CanonicalWav16(44100, 1, {3, 3, 3}));
        engine.AddFile("sound/later.wav",
                       wav::CanonicalWav16(44100, 1, std::vector<int16_t>(88200, 7777)));
    }

    // One engine frame: the device has taken kFrameStep more frames.
    // Returns whether anything but silence was painted into the ring.
    bool Frame() {
        const int from = painted_time;
        s_output.read_pos.store((s_output.read_pos.load() + 2 * kFrameStep) % s_output.samples);
        S_Update(kListener, kForward, kRight, kUp);
        const auto *ring = reinterpret_cast<const int16_t *>(s_output.buffer);
        for (int t = from; t < painted_time; t++) {
            const int at = (2 * t) % s_output.samples;
            if (ring[at] != 0 || ring[at + 1] != 0) return true;
        }
        return false;
    }

    sfx_t *Window(const std::vector<const char *> &names) {
        S_RegistrationBegin();
        sfx_t *last = nullptr;
        for (const char *name : names) last = S_RegisterSound(name);
        api.S_RegistrationEnd();
        return last;
    }

    bool Uses(const sfx_t *sfx) const {
        for (const mixchannel_t &ch : s_mix_channels)
            if (ch.sfx == sfx) return true;
        for (const playsound_t *ps : Pending())
            if (ps->sfx == sfx) return true;
        return false;
    }

    bool SaidCouldNotLoad() const {
        for (const fake::ConsoleLine &line : engine.console)
            if (line.text.find("couldn't load") != std::string::npos) return true;
        return false;
    }
};

TEST_F(ReleasedSoundTest, NothingPlaysOrLoadsAReleasedEntry) {
    enum class Use { kLoopingChannel, kOneShotChannel, kPending, kEntityLoop };
    struct Case {
        const char *label;
        Use use;
        const char *name;
    };
    const Case cases[] = {
        {"looping channel", Use::kLoopingChannel, "hum.wav"},
        {"one-shot channel", Use::kOneShotChannel, "shot.wav"},
        {"pending playsound", Use::kPending, "shot.wav"},
        {"entity loop", Use::kEntityLoop, "hum.wav"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        for (int i = 0; i < 3; i++) Frame();  // the clock runs before anything starts

        sfx_t *sound = Window({c.name});
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(sound->cache, nullptr);
        const int slot = static_cast<int>(sound - sfx_table.data());
        if (c.use == Use::kEntityLoop) {
            engine.client.sound_table[1] = sound;
            entity_state_t &ent = engine.ring[0];
            ent = entity_state_t{};
            ent.sound = 1;
            ent.sound_data = 248;  // full volume, no distance attenuation
            engine.client.frame_first_entity = 0;
            engine.client.frame_entity_count = 1;
        } else {
            // A quarter second ahead: still waiting when the window closes.
            Start(sound, kPlayer, 0, c.use == Use::kPending ? 0.25f : 0.0f);
        }
        bool heard = false;
        for (int i = 0; i < 3; i++) heard |= Frame();
        ASSERT_EQ(heard, c.use != Use::kPending);
        ASSERT_TRUE(Uses(sound));

        // The next level: the sound is not registered again. The engine's
        // own table follows the level it loads.
        engine.client.sound_table[1] = nullptr;
        Window({"next.wav"});
        ASSERT_EQ(sound->name[0], '\0');
        EXPECT_FALSE(Uses(sound));
        engine.files_loaded.clear();
        engine.ClearConsole();
        for (int i = 0; i < 30; i++) EXPECT_FALSE(Frame()) << "frame " << i;

        // The level after: a new name takes the freed entry.
        sfx_t *later = Window({"next.wav", "later.wav"});
        ASSERT_EQ(later - sfx_table.data(), slot);
        for (int i = 0; i < 30; i++) EXPECT_FALSE(Frame()) << "frame " << i;
        EXPECT_FALSE(Uses(later));
        EXPECT_EQ(engine.files_loaded, std::vector<std::string>{"sound/later.wav"});
        EXPECT_FALSE(SaidCouldNotLoad());

        engine.client.frame_entity_count = 0;
        S_Shutdown();
        ASSERT_TRUE(StartBackend());
        engine.conn.state = CONN_ACTIVE;
    }
}

}  // namespace

namespace {

// Registration works before the first S_Init, when the channels are zero
// and the playsound lists not yet built: the window's end has nothing to stop.
TEST_F(BackendTest, WindowClosedBeforeTheFirstStart) {
    sfx_t *early = api.S_FindName("early.wav", 1);
    ASSERT_NE(early, nullptr);
    api.S_RegistrationBegin();
    api.S_RegistrationEnd();
    EXPECT_EQ(early->name[0], '\0');
    EXPECT_EQ(s_pending_list.next, nullptr);
    EXPECT_TRUE(engine.console.empty());
}

TEST_F(BackendTest, NothingHappensBeforeTheBackendStarts) {
    sfx_t sfx{};
    std::strcpy(sfx.name, "tone.wav");
    const auto pool = s_playsound_pool;
    const playsound_t free_head = s_free_list, pending_head = s_pending_list;
    S_StartSound(nullptr, 5, 0, &sfx, 1.0f, 1, 0.0f);
    S_StopAll();
    S_PlayLocalSound("tone.wav");
    EXPECT_EQ(std::memcmp(&pool, &s_playsound_pool, sizeof(pool)), 0);
    EXPECT_EQ(std::memcmp(&free_head, &s_free_list, sizeof(free_head)), 0);
    EXPECT_EQ(std::memcmp(&pending_head, &s_pending_list, sizeof(pending_head)), 0);
    EXPECT_EQ(sfx_count, 0);
    EXPECT_TRUE(engine.console.empty());
}

}  // namespace
