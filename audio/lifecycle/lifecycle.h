// Start-up, shut-down, activation and the "soundinfo" command.
#pragma once

void S_Init();
void S_Shutdown();
void S_Activate(int active);
void S_Cmd_SoundInfo();
