// Left and right volumes from the listener's position and orientation.
#pragma once

#include "state.h"

void S_Spatialize(mixchannel_t *channel);
void S_SpatializePoint(const float *origin, float master_vol, float dist_mult, int *left_vol,
                       int *right_vol);
