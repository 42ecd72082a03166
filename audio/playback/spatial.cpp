/*
 * Turns a sound's position into left and right volumes: distance from the listener sets the
 * loudness, and the direction's projection on the listener's right vector splits it between the
 * sides. S_Spatialize first settles the cases that need no position, then refreshes the origin of
 * a channel that follows its entity and leaves the geometry to S_SpatializePoint.
 */
#include "playback/spatial.h"

#include "output/ring.h"
#include "zarv_common.h"

void S_Spatialize(mixchannel_t *channel) {
    // The local player hears its own sounds unpanned and at full volume,
    // whatever their attenuation says.
    if (channel->entnum == S_LocalPlayerEntity()) {
        channel->left_vol = channel->base_vol;
        channel->right_vol = channel->base_vol;
        return;
    }
    // The pan codes put full scale on one side and ignore base_vol.
    if (channel->attenuation == ATTN_PAN_LEFT) {
        channel->left_vol = 255;
        channel->right_vol = 0;
        return;
    }
    if (channel->attenuation == ATTN_PAN_RIGHT) {
        channel->left_vol = 0;
        channel->right_vol = 255;
        return;
    }

    // The unsigned cast also turns away negative entity numbers; such a channel keeps the origin
    // it has.
    if (channel->own_origin == 0 && static_cast<unsigned>(channel->entnum) < MAX_ENTITIES) {
        VectorCopy(s_import.client_entities[channel->entnum].smooth_origin, channel->origin);
    }
    S_SpatializePoint(channel->origin, static_cast<float>(channel->base_vol), channel->dist_scale,
                      &channel->left_vol, &channel->right_vol);
}

void S_SpatializePoint(const float *origin, float master_vol, float dist_mult, int *left_vol,
                       int *right_vol) {
    // Between levels there is no meaningful listener position.
    if (s_import.conn->state != CONN_ACTIVE) {
        *left_vol = 255;
        *right_vol = 255;
        return;
    }

    float source_vec[3];
    VectorSubtract(origin, listener_origin, source_vec);
    // Normalizing also leaves source_vec at unit length, which the dot product below relies on.
    float dist = VectorNormalize(source_vec) - kSoundFullVolumeRadius;
    if (dist < 0.0f) dist = 0.0f;
    dist *= dist_mult;

    float lscale;
    float rscale;
    // Sounds without distance attenuation are ambient: they are not panned either.
    if (s_output.channels == 1 || dist_mult == 0.0f) {
        rscale = 1.0f;
        lscale = 1.0f;
    } else {
        const float dot = DotProduct(listener_right, source_vec);
        // A source directly to the right has dot 1: right gets 1, left 0. Straight ahead, each
        // gets 0.5.
        rscale = 0.5f * (1.0f + dot);
        lscale = 0.5f * (1.0f - dot);
    }

    const float scale = 1.0f - dist;
    *right_vol = TruncToInt((scale * rscale) * master_vol);
    // Far sources make scale negative: with dist_mult 0.001, anything beyond 1080 units ends here
    // as silence.
    if (*right_vol < 0) *right_vol = 0;
    *left_vol = TruncToInt((scale * lscale) * master_vol);
    if (*left_vol < 0) *left_vol = 0;
}
