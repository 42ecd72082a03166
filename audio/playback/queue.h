// Scheduled sound starts and channel allocation.
//
// Called on the engine's thread only: the start and stop entries by the
// engine through the export record, S_PickChannel by the painter (through
// S_IssuePlaysound) and the entity loops, S_Cmd_Play by the console. Owns
// the playsound pool and its free and pending lists (state/state.h).
#pragma once

#include "state/state.h"

// Takes a playsound from the free list and files it in the pending list by
// its begin time; loads the sound first, and does nothing if it cannot.
void S_StartSound(const float *origin, int entnum, int entchannel, sfx_t *sfx, float fvol,
                  int attenuation, float timeofs);
void S_PlayLocalSound(const char *name);
// Empties every list and channel and silences the output ring.
void S_StopAll();
// Returns a channel zeroed for reuse, or null when every channel holds the
// local player's own sounds (and on a negative entchannel, after an error).
mixchannel_t *S_PickChannel(int entnum, int entchannel);
// Starts ps on a channel if one can be had, then frees ps: it goes back to
// the free list whether or not it played, so the caller must not use it.
void S_IssuePlaysound(playsound_t *ps);
// The same, with the channel's sound beginning at sample time start (a
// late start, mix/late_start.h, begins it before painted_time); returns the
// channel, or null when none was free or the sound cannot load.
mixchannel_t *S_IssuePlaysoundAt(playsound_t *ps, int start);
void S_Cmd_Play();
// The end of a registration window as the engine calls it (the export
// record's S_RegistrationEnd): first every channel and pending start of an
// entry the window releases is stopped, then the registry releases and
// loads. A channel left on a released entry would try to load its emptied
// name at every paint pass, and once the entry is taken by another name it
// would play that file from where the first stopped; the registry cannot do
// this itself, since the channels and the queue lie above it.
void S_EndRegistration();
