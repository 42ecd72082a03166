#include "orlath.h"
int OrlathMain(void *, void *, char *, int) { return 0; }
