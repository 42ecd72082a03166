// Scheduled sound starts and channel allocation.
#pragma once

#include "state/state.h"

void S_StartSound(const float *origin, int entnum, int entchannel, sfx_t *sfx, float fvol,
                  int attenuation, float timeofs);
void S_PlayLocalSound(const char *name);
void S_StopAll();
mixchannel_t *S_PickChannel(int entnum, int entchannel);
void S_IssuePlaysound(playsound_t *ps);
void S_Cmd_Play();
