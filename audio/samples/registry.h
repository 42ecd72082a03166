// The table of named sounds.
#pragma once

#include "state/state.h"

sfx_t *S_FindName(const char *name, int create);
sfx_t *S_RegisterSound(const char *name);
void S_RegistrationBegin();
void S_RegistrationEnd();
sfx_t *S_RegisterPlayerSound(const entity_state_t *state, sfx_t *placeholder);
void S_Cmd_SoundList();
