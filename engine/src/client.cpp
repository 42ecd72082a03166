// Client state and the console commands that stand in for a game: they place
// the listener and entities, register and start sounds, loop sounds on
// entities and drive music, all through the backend's export record.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "engine.h"

namespace orlath {

client_state_t client;
connection_state_t conn;
client_entity_t client_entities[MAX_ENTITIES];
entity_state_t entity_ring[ENTITY_RING_SIZE];

namespace {

struct Listener {
    float origin[3];
    float forward[3];
    float right[3];
    float up[3];
    float yaw;
};
Listener listener;

// The looping sound of each entity, rewritten into the ring every frame as a
// server's frame would be.
uint8_t loop_sound[MAX_ENTITIES];
uint8_t loop_data[MAX_ENTITIES];

// An entity on its way to a place, one step each frame, so that a sound it
// carries moves smoothly instead of jumping.
struct Glide {
    float step[3];
    float to[3];
    int frames_left;
};
Glide glide[MAX_ENTITIES];

void MoveEntity(int n, const float *to) {
    client_entity_t &e = client_entities[n];
    e.current_state.number = static_cast<int16_t>(n);
    for (int k = 0; k < 3; k++) e.smooth_origin[k] = e.current_state.origin[k] = to[k];
}

void AdvanceGlides() {
    for (int n = 0; n < MAX_ENTITIES; n++) {
        Glide &g = glide[n];
        if (g.frames_left <= 0) continue;
        // The last step lands on the place itself, whatever the rounding.
        float at[3];
        for (int k = 0; k < 3; k++)
            at[k] = g.frames_left == 1 ? g.to[k]
                                       : client_entities[n].current_state.origin[k] + g.step[k];
        MoveEntity(n, at);
        g.frames_left--;
    }
}

void SetYaw(float degrees) {
    const double a = degrees * (std::numbers::pi / 180.0);
    const float c = static_cast<float>(std::cos(a));
    const float s = static_cast<float>(std::sin(a));
    listener.yaw = degrees;
    listener.forward[0] = c;
    listener.forward[1] = s;
    listener.forward[2] = 0;
    listener.right[0] = s;
    listener.right[1] = -c;
    listener.right[2] = 0;
    listener.up[0] = 0;
    listener.up[1] = 0;
    listener.up[2] = 1;
}

float ArgF(int i) {
    return static_cast<float>(std::atof(Cmd_Arg(i)));
}
int ArgI(int i) {
    return ParseInt(Cmd_Arg(i));
}

bool EntityArg(int i, int &n) {
    n = ArgI(i);
    if (n >= 0 && n < MAX_ENTITIES) return true;
    Com_Printf("entity number %s out of range 0..%d\n", Cmd_Arg(i), MAX_ENTITIES - 1);
    return false;
}

void Cmd_Listener() {
    if (Cmd_ArgCount() != 4 && Cmd_ArgCount() != 5) {
        Com_Printf("usage: listener <x> <y> <z> [yaw]\n");
        return;
    }
    for (int k = 0; k < 3; k++) listener.origin[k] = ArgF(k + 1);
    SetYaw(Cmd_ArgCount() == 5 ? ArgF(4) : listener.yaw);
}

void Cmd_Entity() {
    int n;
    if (Cmd_ArgCount() != 5 && Cmd_ArgCount() != 6) {
        Com_Printf("usage: entity <number> <x> <y> <z> [<frames>]\n");
        return;
    }
    if (!EntityArg(1, n)) return;
    const float to[3] = {ArgF(2), ArgF(3), ArgF(4)};
    const int frames = Cmd_ArgCount() == 6 ? ArgI(5) : 0;
    if (frames <= 0) {
        glide[n].frames_left = 0;
        MoveEntity(n, to);
        return;
    }
    const float *from = client_entities[n].current_state.origin;
    for (int k = 0; k < 3; k++) {
        glide[n].step[k] = (to[k] - from[k]) / static_cast<float>(frames);
        glide[n].to[k] = to[k];
    }
    glide[n].frames_left = frames;
}

void Cmd_Precache() {
    if (Cmd_ArgCount() != 3) {
        Com_Printf("usage: precache <index 1..%d> <sound>\n", MAX_SOUNDS - 1);
        return;
    }
    const int index = ArgI(1);
    if (index < 1 || index >= MAX_SOUNDS) {
        Com_Printf("sound index %s out of range 1..%d\n", Cmd_Arg(1), MAX_SOUNDS - 1);
        return;
    }
    if (!Backend_Ready("precache")) return;
    client.sound_table[index] = se.S_RegisterSound(Cmd_Arg(2));
    if (client.sound_table[index] == nullptr)
        Com_Printf("precache: %s not registered\n", Cmd_Arg(2));
}

void Cmd_Registration() {
    const char *what = Cmd_Arg(1);
    const bool begin = std::strcmp(what, "begin") == 0;
    if (!begin && std::strcmp(what, "end") != 0) {
        Com_Printf("usage: registration begin|end\n");
        return;
    }
    if (!Backend_Ready("registration")) return;
    if (begin)
        se.S_RegistrationBegin();
    else
        se.S_RegistrationEnd();
}

void Cmd_EntLoop() {
    int n;
    if (Cmd_ArgCount() != 3 && Cmd_ArgCount() != 5) {
        Com_Printf("usage: entloop <entity> <sound index> [<volume 0..255> <attenuation 0..7>]\n");
        return;
    }
    if (!EntityArg(1, n)) return;
    const int index = ArgI(2);
    if (index < 0 || index >= MAX_SOUNDS) {
        Com_Printf("sound index %s out of range 0..%d\n", Cmd_Arg(2), MAX_SOUNDS - 1);
        return;
    }
    const int volume = Cmd_ArgCount() == 5 ? ArgI(3) : 255;
    const int attn = Cmd_ArgCount() == 5 ? ArgI(4) : 1;
    loop_sound[n] = static_cast<uint8_t>(index);
    loop_data[n] = static_cast<uint8_t>((volume & 248) | (attn & 7));
}

void Cmd_StartSound() {
    const int argc = Cmd_ArgCount();
    if (argc != 7 && argc != 10) {
        Com_Printf(
            "usage: startsound <sound> <entity> <channel> <volume> <attenuation> <delay> "
            "[<x> <y> <z>]\n");
        return;
    }
    if (!Backend_Ready("startsound")) return;
    struct sfx_s *sfx = se.S_RegisterSound(Cmd_Arg(1));
    if (sfx == nullptr) {
        Com_Printf("startsound: %s not registered\n", Cmd_Arg(1));
        return;
    }
    float origin[3] = {0, 0, 0};
    if (argc == 10)
        for (int k = 0; k < 3; k++) origin[k] = ArgF(7 + k);
    se.S_StartSound(argc == 10 ? origin : nullptr, ArgI(2), ArgI(3), sfx, ArgF(4), ArgI(5),
                    ArgF(6));
}

void Cmd_LocalSound() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("usage: localsound <sound>\n");
        return;
    }
    if (!Backend_Ready("localsound")) return;
    se.S_PlayLocalSound(Cmd_Arg(1));
}

void Cmd_Music() {
    const int argc = Cmd_ArgCount();
    if (argc < 2 || argc > 4) {
        Com_Printf("usage: music <track> [<position> [<looping>]]\n");
        return;
    }
    if (!Backend_Ready("music")) return;
    se.OGG_PlayTrack(ArgI(1), argc > 2 ? ArgI(2) : 0, argc > 3 ? ArgI(3) : 1);
}

void Cmd_MusicStop() {
    if (!Backend_Ready("musicstop")) return;
    se.OGG_Stop();
}

void Cmd_MusicState() {
    if (!Backend_Ready("musicstate")) return;
    int track = 0, position = 0, looping = 0;
    se.OGG_GetState(&track, &position, &looping);
    Com_Printf("music: track %d, position %d, looping %d\n", track, position, looping);
}

void Cmd_Activate() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("usage: activate 0|1\n");
        return;
    }
    if (!Backend_Ready("activate")) return;
    se.S_Activate(ArgI(1));
}

void Cmd_StopAll() {
    if (!Backend_Ready("stopall")) return;
    se.S_StopAll();
}

void Cmd_ClearOutput() {
    if (!Backend_Ready("clearoutput")) return;
    se.S_ClearOutput();
}

// "screen 0" hides the screen, as when a level is being loaded.
void Cmd_Screen() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("usage: screen 0|1\n");
        return;
    }
    conn.screen_disabled = ArgI(1) == 0 ? 1 : 0;
}

void Cmd_Level() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("usage: level 0|1\n");
        return;
    }
    const bool in = ArgI(1) != 0;
    conn.state = in ? CONN_ACTIVE : 1;
    client.sounds_ready = in ? 1 : 0;
}

void Cmd_PlayerIndex() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("usage: playerindex <index>\n");
        return;
    }
    // The player is entity index + 1, which must name an entry of the
    // entity table.
    int index = 0;
    if (!ParseIntInRange(Cmd_Arg(1), 0, MAX_ENTITIES - 2, index)) {
        Com_Printf("playerindex: %s is not an index 0..%d (the player is entity index + 1)\n",
                   Cmd_Arg(1), MAX_ENTITIES - 2);
        return;
    }
    client.player_index = index;
}

void Cmd_PlayerSkin() {
    int n;
    if (Cmd_ArgCount() != 3) {
        Com_Printf("usage: playerskin <entity> <name\\model/skin>\n");
        return;
    }
    if (!EntityArg(1, n)) return;
    char *entry = client.config_strings[CS_PlayerEntry(n)];
    std::strncpy(entry, Cmd_Arg(2), CONFIG_STRING_SIZE - 1);
    entry[CONFIG_STRING_SIZE - 1] = '\0';
}

void Cmd_Status() {
    int loops = 0;
    for (int n = 0; n < MAX_ENTITIES; n++) loops += loop_sound[n] != 0;
    Com_Printf("time %d ms, frame time %d ms, connection %d, screen %s, sounds ready %d\n",
               client.time, client.frame_time, conn.state, conn.screen_disabled ? "off" : "on",
               client.sounds_ready);
    Com_Printf("listener (%g %g %g) yaw %g, player index %d, %d looping entities\n",
               listener.origin[0], listener.origin[1], listener.origin[2], listener.yaw,
               client.player_index, loops);
}

void Cmd_FsLoad() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("usage: fsload <path>\n");
        return;
    }
    void *buffer = nullptr;
    const int len = FS_LoadFile(Cmd_Arg(1), &buffer);
    if (len < 0) {
        Com_Printf("\"%s\": not found\n", Cmd_Arg(1));
        return;
    }
    FS_FreeFile(buffer);
    Com_Printf("\"%s\": %d bytes\n", Cmd_Arg(1), len);
}

// Writes this frame's entities with a looping sound into the ring, right
// after the previous frame's, so frames wrap around the ring as they would
// with a server feeding it.
void BuildEntityFrame() {
    client.frame_first_entity =
        (client.frame_first_entity + client.frame_entity_count) % ENTITY_RING_SIZE;
    int count = 0;
    for (int n = 0; n < MAX_ENTITIES; n++) {
        if (loop_sound[n] == 0) continue;
        entity_state_t &s = entity_ring[(client.frame_first_entity + count) % ENTITY_RING_SIZE];
        s = client_entities[n].current_state;
        s.number = static_cast<int16_t>(n);
        s.sound = loop_sound[n];
        s.sound_data = loop_data[n];
        s.sound_offset[0] = s.sound_offset[1] = s.sound_offset[2] = 0;
        count++;
    }
    client.frame_entity_count = count;
}

}  // namespace

void Client_Init() {
    std::memset(&client, 0, sizeof client);
    std::memset(client_entities, 0, sizeof client_entities);
    std::memset(entity_ring, 0, sizeof entity_ring);
    std::memset(loop_sound, 0, sizeof loop_sound);
    std::memset(loop_data, 0, sizeof loop_data);
    std::memset(glide, 0, sizeof glide);
    for (int n = 0; n < MAX_ENTITIES; n++)
        client_entities[n].current_state.number = static_cast<int16_t>(n);
    listener = Listener{};
    SetYaw(0);
    // The stand-in has no level to load: it is in one from the start.
    conn.state = CONN_ACTIVE;
    conn.screen_disabled = 0;
    client.sounds_ready = 1;

    Cmd_Add("listener", Cmd_Listener);
    Cmd_Add("entity", Cmd_Entity);
    Cmd_Add("precache", Cmd_Precache);
    Cmd_Add("registration", Cmd_Registration);
    Cmd_Add("entloop", Cmd_EntLoop);
    Cmd_Add("startsound", Cmd_StartSound);
    Cmd_Add("localsound", Cmd_LocalSound);
    Cmd_Add("music", Cmd_Music);
    Cmd_Add("musicstop", Cmd_MusicStop);
    Cmd_Add("musicstate", Cmd_MusicState);
    Cmd_Add("activate", Cmd_Activate);
    Cmd_Add("stopall", Cmd_StopAll);
    Cmd_Add("clearoutput", Cmd_ClearOutput);
    Cmd_Add("screen", Cmd_Screen);
    Cmd_Add("level", Cmd_Level);
    Cmd_Add("playerindex", Cmd_PlayerIndex);
    Cmd_Add("playerskin", Cmd_PlayerSkin);
    Cmd_Add("status", Cmd_Status);
    Cmd_Add("fsload", Cmd_FsLoad);
}

void Client_Frame() {
    client.time += kFrameMsec;
    client.frame_time = client.time;
    AdvanceGlides();
    BuildEntityFrame();
    if (backend_running)
        se.S_Update(listener.origin, listener.forward, listener.right, listener.up);
}

}  // namespace orlath
