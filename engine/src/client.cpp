// Client state and the console commands that stand in for a game: they place
// the listener and entities, register and start sounds, loop sounds on
// entities and drive music, all through the backend's export record.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "engine.h"

namespace orlath {

// Keeps one listener, a table of entities and the console commands that change them, and once a
// frame hands the result to the sound backend. Handlers check their words before they write to the
// shared state or call through se, and the ones that call the backend ask Backend_Ready first.
// Client_Init zeroes the state and adds the commands, so it has to run before they can be used.
// Client_Frame then moves the gliding entities, copies the looping ones into the entity ring and
// calls S_Update last, so that the backend is given this frame's positions.
client_state_t client;
connection_state_t conn;
client_entity_t client_entities[MAX_ENTITIES];
entity_state_t entity_ring[ENTITY_RING_SIZE];

namespace {

// Forward, right and up are derived from yaw by SetYaw; change the angle through it, or the axes
// and the yaw that "status" prints drift apart.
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
// Volume in the upper five bits and attenuation in the lower three, as Cmd_EntLoop packs them. An
// entry counts only while the same entity's loop_sound is not 0.
uint8_t loop_data[MAX_ENTITIES];

// An entity on its way to a place, one step each frame, so that a sound it
// carries moves smoothly instead of jumping.
struct Glide {
    // The distance covered in one frame, worked out once when the command is given.
    float step[3];
    float to[3];
    // Zero means at rest: AdvanceGlides then leaves the entity alone.
    int frames_left;
};
Glide glide[MAX_ENTITIES];

// Writes the same place to the current and the smoothed origin, so the two agree after each move.
// The index is not checked here: n must already be within the entity table.
void MoveEntity(int n, const float *to) {
    client_entity_t &e = client_entities[n];
    e.current_state.number = static_cast<int16_t>(n);
    for (int k = 0; k < 3; k++) e.smooth_origin[k] = e.current_state.origin[k] = to[k];
}

// Each step starts from the entity's current origin, which MoveEntity wrote the frame before.
// Going from x = 0 to x = 10 in 4 frames gives a step of 2.5, so x is 2.5, 5 and 7.5, and the
// fourth frame takes 10 from the target itself.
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

// Turns the listener in the horizontal plane, with z as up. Yaw 0 gives forward (1, 0, 0) and
// right (0, -1, 0); yaw 90 gives forward (0, 1, 0) and right (1, 0, 0), up to rounding. The three
// axes stay at unit length and at right angles.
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

// Every argument is checked before anything changes: a command with one
// that is not what it expects does nothing but say so.
bool Entity(int i, int &n, const char *usage) {
    return Cmd_ArgInt(i, 0, MAX_ENTITIES - 1, n, usage);
}

// Reads three words starting at first. When the second or third is bad, the earlier components
// have already been written to v, so callers pass a local array and copy it only on success.
bool Vector(int first, float *v, const char *usage) {
    for (int k = 0; k < 3; k++)
        if (!Cmd_ArgNumber(first + k, v[k], usage)) return false;
    return true;
}

void Cmd_Listener() {
    constexpr const char *kUsage = "listener <x> <y> <z> [yaw]";
    if (Cmd_ArgCount() != 4 && Cmd_ArgCount() != 5) return Cmd_Usage(kUsage);
    // Yaw starts at its present value, so leaving the last word out moves the listener without
    // turning it.
    float at[3], yaw = listener.yaw;
    if (!Vector(1, at, kUsage)) return;
    if (Cmd_ArgCount() == 5 && !Cmd_ArgNumber(4, yaw, kUsage)) return;
    for (int k = 0; k < 3; k++) listener.origin[k] = at[k];
    SetYaw(yaw);
}

void Cmd_Entity() {
    constexpr const char *kUsage = "entity <number> <x> <y> <z> [<frames>]";
    int n, frames = 0;
    float to[3];
    if (Cmd_ArgCount() != 5 && Cmd_ArgCount() != 6) return Cmd_Usage(kUsage);
    if (!Entity(1, n, kUsage) || !Vector(2, to, kUsage)) return;
    if (Cmd_ArgCount() == 6 && !Cmd_ArgInt(5, 0, INT_MAX, frames, kUsage)) return;
    if (frames == 0) {
        // Ends a glide still under way; otherwise the next frame would carry the entity on towards
        // the old target.
        glide[n].frames_left = 0;
        MoveEntity(n, to);
        return;
    }
    // A glide starts from wherever the entity is now, so a new command in the middle of one bends
    // the path without a jump. Nothing moves here: the first step is taken by the next
    // Client_Frame. Frames cannot be 0 at the division, as that case has returned above.
    const float *from = client_entities[n].current_state.origin;
    for (int k = 0; k < 3; k++) {
        glide[n].step[k] = (to[k] - from[k]) / static_cast<float>(frames);
        glide[n].to[k] = to[k];
    }
    glide[n].frames_left = frames;
}

void Cmd_Precache() {
    char usage[64];
    std::snprintf(usage, sizeof usage, "precache <index 1..%d> <sound>", MAX_SOUNDS - 1);
    int index;
    if (Cmd_ArgCount() != 3) return Cmd_Usage(usage);
    // Index 0 is refused because a loop_sound of 0 stands for no sound.
    if (!Cmd_ArgInt(1, 1, MAX_SOUNDS - 1, index, usage)) return;
    if (!Backend_Ready("precache")) return;
    client.sound_table[index] = se.S_RegisterSound(Cmd_Arg(2));
    // A failed registration leaves null in the slot, replacing whatever sound it held before.
    if (client.sound_table[index] == nullptr)
        Com_Printf("precache: %s not registered\n", Cmd_Arg(2));
}

void Cmd_Registration() {
    const char *what = Cmd_Arg(1);
    // A missing word reads as an empty string, so the comparison can come before the count is
    // checked.
    const bool begin = std::strcmp(what, "begin") == 0;
    if (Cmd_ArgCount() != 2 || (!begin && std::strcmp(what, "end") != 0))
        return Cmd_Usage("registration begin|end");
    if (!Backend_Ready("registration")) return;
    if (begin)
        se.S_RegistrationBegin();
    else
        se.S_RegistrationEnd();
}

void Cmd_EntLoop() {
    constexpr const char *kUsage =
        "entloop <entity> <sound index> [<volume 0..255> <attenuation 0..7>]";
    int n, index, volume = 255, attn = 1;
    if (Cmd_ArgCount() != 3 && Cmd_ArgCount() != 5) return Cmd_Usage(kUsage);
    // Here index 0 is accepted: it is how an entity's loop is turned off.
    if (!Entity(1, n, kUsage) || !Cmd_ArgInt(2, 0, MAX_SOUNDS - 1, index, kUsage)) return;
    if (Cmd_ArgCount() == 5 &&
        (!Cmd_ArgInt(3, 0, 255, volume, kUsage) || !Cmd_ArgInt(4, 0, 7, attn, kUsage)))
        return;
    loop_sound[n] = static_cast<uint8_t>(index);
    // Clearing the low three bits of the volume makes room for the attenuation, so volume moves in
    // steps of 8 and a value below 8 becomes 0. Volume 205 with attenuation 3 gives 200 | 3 = 203;
    // the defaults 255 and 1 give 249.
    loop_data[n] = static_cast<uint8_t>((volume & 248) | attn);
}

// The numbers go to the backend as they are: what it makes of an entity
// out of range, a negative channel or a pan code is its own to decide.
void Cmd_StartSound() {
    constexpr const char *kUsage =
        "startsound <sound> <entity> <channel> <volume> <attenuation> <delay> [<x> <y> <z>]";
    const int argc = Cmd_ArgCount();
    // The count includes the command's own name: 7 words without a position, 10 with one. A
    // position given only in part is a usage error.
    if (argc != 7 && argc != 10) return Cmd_Usage(kUsage);
    int ent, channel, attn;
    float volume, delay, origin[3] = {0, 0, 0};
    if (!Cmd_ArgInt(2, INT_MIN, INT_MAX, ent, kUsage) ||
        !Cmd_ArgInt(3, INT_MIN, INT_MAX, channel, kUsage) || !Cmd_ArgNumber(4, volume, kUsage) ||
        !Cmd_ArgInt(5, INT_MIN, INT_MAX, attn, kUsage) || !Cmd_ArgNumber(6, delay, kUsage) ||
        (argc == 10 && !Vector(7, origin, kUsage)))
        return;
    if (!Backend_Ready("startsound")) return;
    struct sfx_s *sfx = se.S_RegisterSound(Cmd_Arg(1));
    if (sfx == nullptr) {
        Com_Printf("startsound: %s not registered\n", Cmd_Arg(1));
        return;
    }
    // Null, not (0, 0, 0), tells the backend that no position was given.
    se.S_StartSound(argc == 10 ? origin : nullptr, ent, channel, sfx, volume, attn, delay);
}

void Cmd_LocalSound() {
    if (Cmd_ArgCount() != 2) return Cmd_Usage("localsound <sound>");
    if (!Backend_Ready("localsound")) return;
    se.S_PlayLocalSound(Cmd_Arg(1));
}

void Cmd_Music() {
    constexpr const char *kUsage = "music <track> [<position> [<looping>]]";
    const int argc = Cmd_ArgCount();
    // With only a track given, the music starts at position 0 and loops.
    int track, position = 0, looping = 1;
    if (argc < 2 || argc > 4) return Cmd_Usage(kUsage);
    if (!Cmd_ArgInt(1, INT_MIN, INT_MAX, track, kUsage) ||
        (argc > 2 && !Cmd_ArgInt(2, INT_MIN, INT_MAX, position, kUsage)) ||
        (argc > 3 && !Cmd_ArgInt(3, INT_MIN, INT_MAX, looping, kUsage)))
        return;
    if (!Backend_Ready("music")) return;
    se.OGG_PlayTrack(track, position, looping);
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

// A switch: 0 or 1, read by the commands below.
bool Switch(int &on, const char *usage) {
    if (Cmd_ArgCount() != 2) {
        Cmd_Usage(usage);
        return false;
    }
    return Cmd_ArgInt(1, 0, 1, on, usage);
}

void Cmd_Activate() {
    int on;
    if (!Switch(on, "activate 0|1") || !Backend_Ready("activate")) return;
    se.S_Activate(on);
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
    int on;
    if (!Switch(on, "screen 0|1")) return;
    // The switch says "shown" while the field says "disabled", so the value is turned round.
    conn.screen_disabled = on == 0 ? 1 : 0;
}

void Cmd_Level() {
    int in;
    if (!Switch(in, "level 0|1")) return;
    // Connection state and sounds_ready change together, so "level 0" both leaves the active state
    // and marks the sounds as not ready.
    conn.state = in != 0 ? CONN_ACTIVE : 1;
    client.sounds_ready = in;
}

void Cmd_PlayerIndex() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("usage: playerindex <index>\n");
        return;
    }
    // The player is entity index + 1, which must name an entry of the
    // entity table.
    int index = 0;
    // Parsed directly, not through Cmd_ArgInt, so that the message can explain the offset of one.
    // The upper bound is MAX_ENTITIES - 2 because index + 1 must still be at most MAX_ENTITIES -
    // 1.
    if (!ParseIntInRange(Cmd_Arg(1), 0, MAX_ENTITIES - 2, index)) {
        Com_Printf("playerindex: %s is not an index 0..%d (the player is entity index + 1)\n",
                   Cmd_Arg(1), MAX_ENTITIES - 2);
        return;
    }
    client.player_index = index;
}

void Cmd_PlayerSkin() {
    constexpr const char *kUsage = "playerskin <entity> <name\\model/skin>";
    int n;
    if (Cmd_ArgCount() != 3) return Cmd_Usage(kUsage);
    if (!Entity(1, n, kUsage)) return;
    char *entry = client.config_strings[CS_PlayerEntry(n)];
    std::strncpy(entry, Cmd_Arg(2), CONFIG_STRING_SIZE - 1);
    // strncpy writes no terminator when the text fills the space it is given, so the last byte is
    // set here; longer text is cut to CONFIG_STRING_SIZE - 1 characters.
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
    // Only a negative length means failure; an empty file is reported as 0 bytes.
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
    // Uses the previous frame's start and count, so it must come before the count is replaced
    // below. A frame that began at slot 10 with 3 entities is followed by one beginning at 13,
    // wrapped to the ring's size.
    client.frame_first_entity =
        (client.frame_first_entity + client.frame_entity_count) % ENTITY_RING_SIZE;
    int count = 0;
    for (int n = 0; n < MAX_ENTITIES; n++) {
        if (loop_sound[n] == 0) continue;
        entity_state_t &s = entity_ring[(client.frame_first_entity + count) % ENTITY_RING_SIZE];
        // The whole state is copied first, since the copy would overwrite the sound fields set
        // after it.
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
    // Zeroing the table also cleared the numbers, and each entity's number must equal its index.
    for (int n = 0; n < MAX_ENTITIES; n++)
        client_entities[n].current_state.number = static_cast<int16_t>(n);
    listener = Listener{};
    // The reset leaves the axes at zero length; this gives them a direction before the first
    // S_Update.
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
    // Time advances by a fixed amount each frame and does not follow the real clock, so a glide of
    // a given number of frames spans the same client time on each run.
    client.time += kFrameMsec;
    client.frame_time = client.time;
    AdvanceGlides();
    BuildEntityFrame();
    // Time, glides and the ring advance even with no backend running, so one started later is
    // handed current state.
    if (backend_running)
        se.S_Update(listener.origin, listener.forward, listener.right, listener.up);
}

}  // namespace orlath
