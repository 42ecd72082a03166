/*
 * Defines two zero-initialised integers and two update functions with empty bodies.
 */
#include "update.h"

int s_ring_wraps;
int s_last_read_pos;

void S_Update(const float *, const float *, const float *, const float *) {}

void SDL_Update() {}
