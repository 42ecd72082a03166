/*
 * Gives S_WriteOutput an empty body, so calling it changes nothing.
 */
#include "transfer.h"

void S_WriteOutput(int) {}
