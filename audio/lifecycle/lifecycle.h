// Start-up, shut-down, activation and the "soundinfo" command.
//
// Called by the engine on its thread through the export record (and the
// console, for "soundinfo"). S_Init creates the settings and commands, opens
// the device and starts the music player; it leaves s_started 0 when the
// device fails, and does nothing but say so while already started. S_Shutdown frees every sample
// cache and closes the device; it does nothing while not started. S_Activate(0) stops every sound.
#pragma once

void S_Init();
void S_Shutdown();
void S_Activate(int active);
void S_Cmd_SoundInfo();
