#include "spatial.h"

void S_Spatialize(mixchannel_t *) {}

void S_SpatializePoint(const float *, float, float, int *left_vol, int *right_vol) {
    *left_vol = 0;
    *right_vol = 0;
}
