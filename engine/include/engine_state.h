/* The engine's own records that the sound backend reads: configuration
 * variables, client state, connection state and entity states.
 *
 * Plain C11 and C++ alike, so that an engine written in either includes it.
 * The backend never writes the client, connection and entity records. Of a
 * configuration variable it writes one field: it clears `modified` once it
 * has acted on a change, and sets it to make itself act again; the engine
 * sets `modified` on every change of the value (docs/hosting.md, "Settings").
 * The layout below is the engine's and the backend's contract; the
 * assertions at the end pin it for 64-bit and 32-bit targets. */
#ifndef TONEWELL_ENGINE_STATE_H
#define TONEWELL_ENGINE_STATE_H

#include <stddef.h>
#include <stdint.h>

/* A compile-time check that both languages accept. */
#ifdef __cplusplus
#define TONEWELL_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define TONEWELL_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct sfx_s;

typedef struct cvar_s {
    char *name;
    char *string;
    char *default_string;
    int flags;
    int modified; /* set by the engine on every change; cleared by the reader */
    float value;
    struct cvar_s *next;
} cvar_t;

#define CVAR_SAVED 1

#define ERR_LEVEL0 0
#define ERR_LEVEL1 1

#define MAX_ENTITIES 1024 /* entity numbers 0..1023 */
#define ENTITY_RING_SIZE 1024
#define MAX_SOUNDS 256 /* sound indices are bytes */
#define CONFIG_STRING_SIZE 64

/* Config string layout: a few general entries, then one player entry per
 * entity number, so that every entity number 0..1023 has an entry of its own. */
#define CS_PLAYERS 32
#define MAX_CONFIG_STRINGS (CS_PLAYERS + MAX_ENTITIES)
#define CS_PlayerEntry(entnum) (CS_PLAYERS + (entnum))

typedef struct entity_state_s {
    int16_t number;
    float origin[3];
    uint8_t sound;      /* sound index, 0 = none */
    uint8_t sound_data; /* low 3 bits: attenuation index; the rest: volume */
    float sound_offset[3];
} entity_state_t;

typedef struct client_entity_s {
    entity_state_t current_state;
    float smooth_origin[3];
} client_entity_t;

typedef struct client_state_s {
    int sounds_ready;
    int frame_time; /* server time of the current frame, ms */
    int frame_entity_count;
    int frame_first_entity; /* index into the entity ring */
    int time;               /* client time, ms */
    int player_index;       /* the local player's entity number is this + 1 */
    char config_strings[MAX_CONFIG_STRINGS][CONFIG_STRING_SIZE];
    struct sfx_s *sound_table[MAX_SOUNDS];
} client_state_t;

#define CONN_ACTIVE 4

typedef struct connection_state_s {
    int state;
    int screen_disabled;
} connection_state_t;

#ifdef __cplusplus
}
#endif

TONEWELL_STATIC_ASSERT(offsetof(cvar_t, flags) == 3 * sizeof(void *), "cvar_t: three texts first");
TONEWELL_STATIC_ASSERT(offsetof(cvar_t, modified) == 3 * sizeof(void *) + 4,
                       "cvar_t: modified after flags");
TONEWELL_STATIC_ASSERT(offsetof(cvar_t, value) == 3 * sizeof(void *) + 8,
                       "cvar_t: value after modified");
TONEWELL_STATIC_ASSERT(sizeof(cvar_t) == (sizeof(void *) == 8 ? 48 : 28), "cvar_t size");
TONEWELL_STATIC_ASSERT(offsetof(entity_state_t, origin) == 4 &&
                           offsetof(entity_state_t, sound) == 16 &&
                           offsetof(entity_state_t, sound_data) == 17 &&
                           offsetof(entity_state_t, sound_offset) == 20 &&
                           sizeof(entity_state_t) == 32,
                       "entity_state_t layout");
TONEWELL_STATIC_ASSERT(offsetof(client_entity_t, smooth_origin) == 32 &&
                           sizeof(client_entity_t) == 44,
                       "client_entity_t layout");
TONEWELL_STATIC_ASSERT(offsetof(client_state_t, player_index) == 20 &&
                           offsetof(client_state_t, config_strings) == 24 &&
                           offsetof(client_state_t, sound_table) == 24 + 1056 * 64 &&
                           sizeof(client_state_t) == 24 + 1056 * 64 + 256 * sizeof(void *),
                       "client_state_t layout");
TONEWELL_STATIC_ASSERT(offsetof(connection_state_t, screen_disabled) == 4 &&
                           sizeof(connection_state_t) == 8,
                       "connection_state_t layout");

#endif
