// The per-frame update and the mixing clock.
#pragma once

extern int s_ring_wraps;

void S_Update(const float *origin, const float *forward, const float *right, const float *up);
void SDL_Update();
