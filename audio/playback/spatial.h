// Left and right volumes from the listener's position and orientation.
//
// Called on the engine's thread only: by the frame update for every playing
// channel, by the queue when a sound is issued, and by the entity loops.
// Owns nothing; reads the listener, the connection state, the output's
// channel count and the client entities.
#pragma once

#include "state/state.h"

// Within this many units of the listener a sound is not attenuated by distance.
constexpr float kSoundFullVolumeRadius = 80.0f;

// The local player's entity number: one past its player index. The index is
// the engine's to set, so the sum wraps as the backend's other int sums do
// rather than overflowing at INT32_MAX.
inline int S_LocalPlayerEntity() {
    return WrapAdd(s_import.client->player_index, 1);
}

// Sets the channel's left_vol and right_vol; a channel that follows its
// entity (no origin of its own) first takes that entity's current origin.
void S_Spatialize(mixchannel_t *channel);
// Pure: writes only *left_vol and *right_vol, each 0 or more.
void S_SpatializePoint(const float *origin, float master_vol, float dist_mult, int *left_vol,
                       int *right_vol);
