// The table of named sounds.
//
// Engine's thread only. Entries live in sfx_table for the library's life and
// own their caches (freed by S_RegistrationEnd for entries not registered in
// the window, and by S_Shutdown). S_FindName returns null, after Com_Error,
// for an empty or too long name and when the table is full; with create 0
// also for an unknown name. S_RegisterSound returns null while the backend
// is not started, and loads the sound at once outside a registration window.
#pragma once

#include "state/state.h"

sfx_t *S_FindName(const char *name, int create);
sfx_t *S_RegisterSound(const char *name);
void S_RegistrationBegin();
void S_RegistrationEnd();
sfx_t *S_RegisterPlayerSound(const entity_state_t *state, sfx_t *placeholder);
void S_Cmd_SoundList();
