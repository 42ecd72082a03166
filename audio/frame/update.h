// The per-frame update and the mixing clock.
//
// S_Update is called by the engine once per frame on its thread; it
// refreshes the attenuation table, stores the listener and runs SDL_Update
// (while the screen is disabled it only silences the ring). SDL_Update,
// called by S_Update alone, applies changed filter and volume settings,
// re-spatialises the channels, rebuilds the entity loops, lets the music
// player fill the raw stream, turns the device's read position into
// device_time, paints ahead of it and publishes how far it painted. A frame
// that paints further than one fill of the music reaches paints in steps,
// the music topped up between them.
// s_ring_wraps (the clock's lap count) is written only here; it outlives a
// restart of the device, since the clock is not reset with it.
#pragma once

extern int s_ring_wraps;

void S_Update(const float *origin, const float *forward, const float *right, const float *up);
void SDL_Update();
