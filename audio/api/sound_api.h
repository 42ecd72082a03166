/* The two records exchanged between the engine and the sound backend, and
 * the backend's single export.
 *
 * Types only, so any layer may name them; plain C11 and C++ alike, so that an
 * engine written in either includes it as <tonewell/sound_api.h>.
 * GetSoundAPI is called once, on the engine's thread, before any other
 * entry; the backend keeps its own copy of the import record. Every entry of
 * the export record is called on that thread only; the engine keeps
 * ownership of everything the import record points at. What each slot and
 * entry means, its units and when it is called: docs/hosting.md (installed
 * as share/doc/tonewell/hosting.md). */
#ifndef TONEWELL_SOUND_API_H
#define TONEWELL_SOUND_API_H

#include "engine_state.h"

#define SOUND_API_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

struct sfx_s;

typedef struct sound_import_s {
    client_state_t *client;
    connection_state_t *conn;
    client_entity_t *client_entities;
    entity_state_t *entity_ring;

    void (*Com_Error)(int level, const char *fmt, ...);
    void (*Com_Printf)(const char *fmt, ...);
    void (*Com_DevPrintf)(const char *fmt, ...);
    cvar_t *(*Cvar_Get)(const char *name, const char *value, int flags);
    cvar_t *(*Cvar_Set)(const char *name, const char *value);
    void (*Cmd_Add)(const char *name, void (*handler)(void));
    void (*Cmd_Remove)(const char *name);
    int (*Cmd_ArgCount)(void);
    const char *(*Cmd_Arg)(int index);
    void *unused13;
    void *unused14;
    int (*FS_LoadFile)(const char *path, void **buffer);
    void (*FS_FreeFile)(void *buffer);
    const char *(*FS_GameDirectory)(void);
    void *(*Mem_Alloc)(int size);
    void (*Mem_Free)(void *block);
    void (*CD_Init)(void);
    void (*CD_Shutdown)(void);
    void (*CD_Play)(int track, int looping);
    void (*CD_Stop)(void);
    void (*CD_Update)(void);
    int (*CD_IsEnabled)(void);
} sound_import_t;

typedef struct sound_export_s {
    int api_version;
    const char *name;

    void (*S_Init)(void);
    void (*S_Shutdown)(void);
    void (*S_StartSound)(const float *origin, int entnum, int entchannel, struct sfx_s *sfx,
                         float fvol, int attenuation, float timeofs);
    void (*S_PlayLocalSound)(const char *name);
    void (*S_StopAll)(void);
    void (*S_ClearOutput)(void);
    void (*S_Update)(const float *origin, const float *forward, const float *right,
                     const float *up);
    void (*S_Activate)(int active);
    void (*S_RegistrationBegin)(void);
    struct sfx_s *(*S_RegisterSound)(const char *name);
    void (*S_RegistrationEnd)(void);
    struct sfx_s *(*S_FindName)(const char *name, int create);
    void (*OGG_PlayTrack)(int track, int position, int looping);
    void (*OGG_Stop)(void);
    void (*OGG_GetState)(int *track, int *position, int *looping);
    void (*S_QueueRawSamples)(int samples, int rate, int width, int channels,
                              const unsigned char *data, float volume);

    void *reserved;
} sound_export_t;

typedef sound_export_t (*GetSoundAPI_t)(sound_import_t import);

#ifdef __cplusplus
}
#endif

TONEWELL_STATIC_ASSERT(sizeof(sound_import_t) == 26 * sizeof(void *), "import record has 26 slots");
TONEWELL_STATIC_ASSERT(offsetof(sound_import_t, FS_LoadFile) == 15 * sizeof(void *) &&
                           offsetof(sound_import_t, CD_IsEnabled) == 25 * sizeof(void *),
                       "import slots in their order");
TONEWELL_STATIC_ASSERT(sizeof(sound_export_t) == 19 * sizeof(void *),
                       "version, name, 16 entries, null slot");
TONEWELL_STATIC_ASSERT(offsetof(sound_export_t, S_Init) == 2 * sizeof(void *) &&
                           offsetof(sound_export_t, reserved) == 18 * sizeof(void *),
                       "export entries in their order");

#endif
