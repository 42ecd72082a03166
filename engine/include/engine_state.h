// The engine's own records that the sound backend reads: configuration
// variables, client state, connection state and entity states. The backend
// never writes any of them.
#pragma once

#include <cstdint>

struct sfx_s;

typedef struct cvar_s {
    char *name;
    char *string;
    char *default_string;
    int flags;
    int modified;  // set by the engine on every change; cleared by the reader
    float value;
    struct cvar_s *next;
} cvar_t;

constexpr int CVAR_SAVED = 1;

constexpr int ERR_LEVEL0 = 0;
constexpr int ERR_LEVEL1 = 1;

constexpr int MAX_ENTITIES = 1024;  // entity numbers 0..1023
constexpr int ENTITY_RING_SIZE = 1024;
constexpr int MAX_SOUNDS = 256;  // sound indices are bytes
constexpr int CONFIG_STRING_SIZE = 64;

// Config string layout: a few general entries, then one player entry per
// entity number, so that every entity number 0..1023 has an entry of its own.
constexpr int CS_PLAYERS = 32;
constexpr int MAX_CONFIG_STRINGS = CS_PLAYERS + MAX_ENTITIES;
constexpr int CS_PlayerEntry(int entnum) {
    return CS_PLAYERS + entnum;
}

typedef struct entity_state_s {
    int16_t number;
    float origin[3];
    uint8_t sound;       // sound index, 0 = none
    uint8_t sound_data;  // low 3 bits: attenuation index; the rest: volume
    float sound_offset[3];
} entity_state_t;

typedef struct client_entity_s {
    entity_state_t current_state;
    float smooth_origin[3];
} client_entity_t;

typedef struct client_state_s {
    int sounds_ready;
    int frame_time;  // server time of the current frame, ms
    int frame_entity_count;
    int frame_first_entity;  // index into the entity ring
    int time;                // client time, ms
    int player_index;        // the local player's entity number is this + 1
    char config_strings[MAX_CONFIG_STRINGS][CONFIG_STRING_SIZE];
    struct sfx_s *sound_table[MAX_SOUNDS];
} client_state_t;

constexpr int CONN_ACTIVE = 4;

typedef struct connection_state_s {
    int state;
    int screen_disabled;
} connection_state_t;
