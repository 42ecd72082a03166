#include "loops.h"

void S_AddEntityLoops() {}
