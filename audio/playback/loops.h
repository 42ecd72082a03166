// The looping sounds carried by the entities of the current frame.
#pragma once

void S_AddEntityLoops();
