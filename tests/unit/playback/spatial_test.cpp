#include "playback/spatial.h"

#include <gtest/gtest.h>

#include <cmath>

#include "output/ring.h"
#include "support/backend_fixture.h"

namespace {

class SpatialTest : public StartedBackendTest {
protected:
    void SetUpStarted() override {
        engine.conn.state = CONN_ACTIVE;
        engine.client.player_index = 3;  // the local player is entity 4
        const float origin[3] = {100.0f, -200.0f, 30.0f};
        const float right[3] = {0.0f, 1.0f, 0.0f};
        for (int i = 0; i < 3; i++) {
            listener_origin[i] = origin[i];
            listener_right[i] = right[i];
        }
    }

    // A point `distance` units from the listener whose direction has the
    // given dot product with listener_right (the rest of it along x).
    static void PointAt(float distance, float dot, float out[3]) {
        out[0] = listener_origin[0] + distance * std::sqrt(1.0f - dot * dot);
        out[1] = listener_origin[1] + distance * dot;
        out[2] = listener_origin[2];
    }

    static std::pair<int, int> Point(float m, float distance, float k, float dot) {
        float origin[3];
        PointAt(distance, dot, origin);
        int left = -1, right = -1;
        S_SpatializePoint(origin, m, k, &left, &right);
        return {left, right};
    }

    static mixchannel_t Channel(int entnum, int attenuation, int base_vol, float dist_scale) {
        mixchannel_t ch{};
        ch.entnum = entnum;
        ch.attenuation = attenuation;
        ch.base_vol = base_vol;
        ch.dist_scale = dist_scale;
        return ch;
    }
};

TEST_F(SpatialTest, WorkedValues) {
    struct Case {
        float m, distance, k, dot;
        int left, right;
    };
    const Case cases[] = {
        {255, 50, 0.0008f, 0.0f, 127, 127},
        {255, 50, 0.0008f, 1.0f, 0, 255},
        {255, 580, 0.0008f, 0.5f, 38, 114},
        {200, 330, 0.002f, -1.0f, 100, 0},
        {255, 2000, 0.0008f, 0.0f, 0, 0},
        {255, 2000, 0.0008f, 1.0f, 0, 0},
        {255, 2000, 0.0008f, -0.7f, 0, 0},
        // At the listener the direction stays a zero vector: half each side.
        {255, 0, 0.0008f, 0.0f, 127, 127},
        // Exactly at the full-volume radius there is no attenuation yet.
        {255, 80, 0.006f, 0.0f, 127, 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << " distance " << c.distance << " k " << c.k
                                        << " dot " << c.dot);
        EXPECT_EQ(Point(c.m, c.distance, c.k, c.dot), std::make_pair(c.left, c.right));
    }
}

TEST_F(SpatialTest, SilentBeyondTheRangeOfEachAttenuation) {
    for (const float k : {0.0008f, 0.002f, 0.006f}) {
        SCOPED_TRACE(k);
        const float range = 80.0f + 1.0f / k;
        EXPECT_EQ(Point(255, range + 0.5f, k, 0.0f), std::make_pair(0, 0));
        EXPECT_EQ(Point(255, range + 500.0f, k, 0.9f), std::make_pair(0, 0));
        const auto near_edge = Point(255, range - 20.0f, k, 0.0f);
        EXPECT_GT(near_edge.first, 0);
        EXPECT_GT(near_edge.second, 0);
    }
}

TEST_F(SpatialTest, MonoOutputAndMultiplierZeroAreNotPanned) {
    // k 0: no distance attenuation either, so both sides get m, however far.
    EXPECT_EQ(Point(255, 5000, 0.0f, 1.0f), std::make_pair(255, 255));
    EXPECT_EQ(Point(300, 50, 0.0f, -1.0f), std::make_pair(300, 300));

    s_output.channels = 1;
    EXPECT_EQ(Point(255, 580, 0.0008f, 1.0f), std::make_pair(153, 153));  // trunc(0.6 x 255)
    EXPECT_EQ(Point(255, 50, 0.0008f, -1.0f), std::make_pair(255, 255));
    s_output.channels = 2;
}

TEST_F(SpatialTest, OutsideALevelEverythingIsFullVolume) {
    for (const int state : {0, 3, 5}) {
        engine.conn.state = state;
        EXPECT_EQ(Point(10, 5000, 0.006f, 1.0f), std::make_pair(255, 255)) << state;
    }
}

TEST_F(SpatialTest, LocalPlayerAndPanCodes) {
    struct Case {
        int entnum, attenuation, base_vol;
        int left, right;
    };
    const Case cases[] = {
        {4, 1, 200, 200, 200},  // local player, far away
        {4, 256, 77, 77, 77},   // the player test comes before the pan codes
        {4, 512, 300, 300, 300}, {7, 256, 10, 255, 0},  {7, 256, 0, 255, 0},
        {7, 512, 10, 0, 255},    {7, 512, 999, 0, 255}, {2000, 512, 10, 0, 255},
    };
    for (const Case &c : cases) {
        for (const int state : {3, CONN_ACTIVE}) {
            SCOPED_TRACE(testing::Message() << "entnum " << c.entnum << " attenuation "
                                            << c.attenuation << " conn " << state);
            engine.conn.state = state;
            mixchannel_t ch = Channel(c.entnum, c.attenuation, c.base_vol, 0.006f);
            ch.own_origin = 1;
            PointAt(4000, 1.0f, ch.origin);
            S_Spatialize(&ch);
            EXPECT_EQ(ch.left_vol, c.left);
            EXPECT_EQ(ch.right_vol, c.right);
        }
    }
}

TEST_F(SpatialTest, FollowsItsEntityUnlessItHasAnOriginOfItsOwn) {
    mixchannel_t follow = Channel(5, 1, 255, 0.0008f);
    mixchannel_t fixed = Channel(5, 1, 255, 0.0008f);
    fixed.own_origin = 1;
    PointAt(50, 1.0f, fixed.origin);
    const float fixed_origin[3] = {fixed.origin[0], fixed.origin[1], fixed.origin[2]};

    // Entity 5 first to the listener's right, then to the left.
    PointAt(50, 1.0f, engine.entities[5].smooth_origin);
    S_Spatialize(&follow);
    S_Spatialize(&fixed);
    EXPECT_EQ(std::make_pair(follow.left_vol, follow.right_vol), std::make_pair(0, 255));
    EXPECT_EQ(std::make_pair(fixed.left_vol, fixed.right_vol), std::make_pair(0, 255));

    PointAt(50, -1.0f, engine.entities[5].smooth_origin);
    S_Spatialize(&follow);
    S_Spatialize(&fixed);
    EXPECT_EQ(std::make_pair(follow.left_vol, follow.right_vol), std::make_pair(255, 0));
    for (int i = 0; i < 3; i++) EXPECT_EQ(follow.origin[i], engine.entities[5].smooth_origin[i]);
    EXPECT_EQ(std::make_pair(fixed.left_vol, fixed.right_vol), std::make_pair(0, 255));
    for (int i = 0; i < 3; i++) EXPECT_EQ(fixed.origin[i], fixed_origin[i]);

    // A sound of the world (entity 0, never the local player) with a place
    // of its own is heard there, wherever entity 0 stands.
    mixchannel_t world = Channel(0, 1, 255, 0.0008f);
    world.own_origin = 1;
    PointAt(50, -1.0f, world.origin);
    PointAt(50, 1.0f, engine.entities[0].smooth_origin);
    S_Spatialize(&world);
    EXPECT_EQ(std::make_pair(world.left_vol, world.right_vol), std::make_pair(255, 0));

    // Beyond the entity table a channel keeps the origin it was issued with.
    mixchannel_t stray = Channel(1024, 1, 255, 0.0008f);
    PointAt(50, -1.0f, stray.origin);
    S_Spatialize(&stray);
    EXPECT_EQ(std::make_pair(stray.left_vol, stray.right_vol), std::make_pair(255, 0));
}

}  // namespace
