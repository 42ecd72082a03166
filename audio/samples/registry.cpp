#include "registry.h"

sfx_t *S_FindName(const char *, int) { return nullptr; }

sfx_t *S_RegisterSound(const char *) { return nullptr; }

void S_RegistrationBegin() {}

void S_RegistrationEnd() {}

sfx_t *S_RegisterPlayerSound(const entity_state_t *, sfx_t *) { return nullptr; }

void S_Cmd_SoundList() {}
