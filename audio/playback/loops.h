// The looping sounds carried by the entities of the current frame.
//
// Called by the frame update on the engine's thread, after it has freed
// every loop channel of the last frame and before painting. Owns nothing
// beyond the call: its working storage is on the stack.
#pragma once

// Gives each sound index of the frame's entities one channel (through
// S_PickChannel, in order of first appearance), with the summed volumes of
// its entities capped at 255. Loads nothing; stops at the first sound for
// which no channel is left.
void S_AddEntityLoops();
