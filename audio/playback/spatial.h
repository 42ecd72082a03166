// Left and right volumes from the listener's position and orientation.
#pragma once

#include "state/state.h"

// Within this many units of the listener a sound is not attenuated by distance.
constexpr float SOUND_FULL_VOLUME_RADIUS = 80.0f;

void S_Spatialize(mixchannel_t *channel);
void S_SpatializePoint(const float *origin, float master_vol, float dist_mult, int *left_vol,
                       int *right_vol);
