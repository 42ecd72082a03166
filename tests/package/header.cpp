// The installed header read as C++, beside the C host that reads it as C11.
#include <tonewell/sound_api.h>
