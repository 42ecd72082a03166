// The table of named sounds.
//
// Engine's thread only. Entries live in sfx_table for the library's life and
// own their caches (freed by S_RegistrationEnd for entries not registered in
// the window, and by S_Shutdown). S_FindName returns null, after Com_Error,
// for an empty or too long name and when the table is full; with create 0
// also for an unknown name. S_RegisterSound returns null while the backend
// is not started, and loads the sound at once outside a registration window.
//
// Lookups go through an index by name kept in static storage beside the
// table (a fixed open-addressing table sized for SFX_TABLE_SIZE, and a
// bitmap of free entries), so a lookup and the choice of a free entry cost
// the same whatever the table holds, and nothing is allocated; its hash is
// keyed with a secret drawn at each start, so that names sent by a server
// cannot be chosen to share one probe run. The registry
// is the only writer of names and of sfx_count, so the index follows every
// change; the sample cache (samples/cache.cpp) writes only an entry's cache.
//
// A per-player path or fallback that would not fit a name is refused with
// the too-long message, never cut. A per-player file found missing is
// probed for again at the next start of that sound.
#pragma once

#include "state/state.h"

sfx_t *S_FindName(const char *name, int create);
sfx_t *S_RegisterSound(const char *name);
void S_RegistrationBegin();
void S_RegistrationEnd();
// Whether S_RegistrationEnd would release the entry now: it is used and was
// not registered in the current sequence.
bool S_IsStale(const sfx_t *sfx);
sfx_t *S_RegisterPlayerSound(const entity_state_t *state, sfx_t *placeholder);
void S_Cmd_SoundList();
// Frees every cache and leaves the table, sfx_count and the index empty:
// the registry as S_Init starts it and S_Shutdown leaves it. The index's
// hash key is drawn anew when it next takes a name.
void S_ClearRegistry();
// The bucket of the index where a name's probe starts, under the current
// key: for tests and benchmarks of what a chosen set of names does to it.
uint32_t S_NameBucket(const char *name);
