// What "help" and "cvarlist" say about each command and setting. The
// backend's settings and commands are described here too: the backend
// registers them without a word of explanation, and a person at the console
// needs one.
#include <cstring>
#include <string_view>

#include "engine.h"

namespace orlath {

namespace {

// The one description of every setting: cvarlist prints the range and the
// meaning, and scripts/check_settings.py holds the README's tables and the
// defaults the owners create the settings with to this table.
struct SettingHelp {
    // Matched with strcmp, so spelling and case must be those the setting is created with. If a
    // name appeared twice, the first row would answer for both.
    const char *name;
    // The lookups below don't read this, and changing it changes no setting: cvarlist prints the
    // default held in the setting itself. It is kept as text, so "0" and "0.0" are different
    // entries. For "game" it matches the "base" that FS_Init passes to Cvar_Get.
    const char *default_value;  // as its owner creates it; "" for empty
    // Wording for a person, not a limit: Cvar_Set stores a value without looking here. cvarlist
    // prints it inside the parentheses after the default, so it should read well there.
    const char *range;
    // More than display text: its ending decides what Setting_ReadAtStart answers, so rewording
    // the end of a row can switch the snd_restart notice on or off.
    const char *meaning;
};

// The rows also serve before the backend has registered its settings. With +set s_khz 22 on the
// command line, the set runs before the backend library is loaded, and the row here keeps Cmd_Set
// from reporting an unknown setting. The order of rows doesn't matter to the lookups. Where a
// meaning is split over two literals the compiler joins them with nothing between, so the blank at
// the break must stay: "(read " and "at start)" give the ending that Setting_ReadAtStart looks
// for.
constexpr SettingHelp kSettings[] = {
    // the sound backend's
    {"s_initsound", "1", "0 or 1", "0 = do not start the sound backend at all (read at start)"},
    {"s_volume", "0.5", "0..2", "volume of sound effects"},
    {"s_sounddir", "sound", "a folder",
     "where plain sound names are looked for, below the game directory"},
    {"s_khz", "44", "44 or 22",
     "output rate: exactly 44 gives 44100 Hz, anything else 22050 Hz (read at start)"},
    {"s_loadas8bit", "0", "0 or 1", "1 = keep sounds as 8-bit samples"},
    {"s_mixahead", "0.14", "seconds, up to one ring", "how far ahead of the device the mix runs"},
    {"s_show", "0", "0 or 1",
     "1 = print each sound started and, every frame, the audible channels"},
    {"s_testsound", "0", "0 or 1",
     "1 = replace the mix with a test tone (702 Hz at 44 kHz, 351 Hz at 22 kHz)"},
    {"s_underwater_gain_hf", "0.25", "0..1", "high-frequency gain of the underwater filter"},
    {"cl_camera_under_surface", "0.0", "0 or 1",
     "1 = the camera is under water: underwater filter on"},
    {"s_attn_norm", "0.0008", "0 or more",
     "fall-off with distance of attenuation 1 (normal sounds)"},
    {"s_attn_idle", "0.002", "0 or more", "fall-off with distance of attenuation 2 (idle sounds)"},
    {"s_attn_static", "0.006", "0 or more",
     "fall-off with distance of attenuation 3 (static sounds)"},
    {"paused", "0", "0 or 1", "1 = the game is paused: entity loops are silent"},
    {"s_resample", "0", "0 or 1",
     "1 = convert sounds (as they load) and music tracks (as they start) to the output rate "
     "with a band-limited filter; 0 = repeat or skip samples"},
    {"s_lowlatency", "0", "0 or 1",
     "1 = a sound started with no delay is heard a short lead after the device's position, the "
     "mix-ahead mixed again with it; 0 = after the mix-ahead"},
    {"m_volume", "0.5", "any number", "music volume, used as it is"},
    // the engine stand-in's
    {"developer", "0", "0 or 1",
     "1 = show diagnostics: paths tried, CD-audio calls, ALSA's and SDL's own messages"},
    {"basedir", "", "a folder",
     "the folder that holds the game directory; empty = the folder the game's program is in"},
    {"game", "base", "a folder name",
     "the game directory below basedir: scripts, sound/ and music/"},
    {"cd_enabled", "1", "0 or 1", "0 = no CD audio for music tracks that are missing"},
    {"snd_render", "", "FILE.wav",
     "render the output into this file through SDL's disk driver instead of playing it (read "
     "at start)"},
    {"snd_render_speed", "10", "1..20",
     "speed of a render in multiples of real time (1 = real time; read at start)"},
    {"snd_driver", "", "an SDL driver",
     "the SDL audio driver to play through (dummy discards); empty = SDL's choice (read at "
     "start)"},
};

struct CommandHelp {
    const char *name;
    // Syntax and explanation in one string, starting with the command's name so that it reads on
    // its own. Capitals stand for arguments, square brackets for optional ones and a bar for a
    // choice.
    const char *text;
};

// Kept in alphabetical order for the reader; Command_Help doesn't depend on it. Limits written
// here are plain text and have to be changed along with the code that applies them: 0..255 for
// quit is checked in Cmd_Quit, and the 10 ms of wait is kFrameMsec.
constexpr CommandHelp kCommands[] = {
    {"activate", "activate 0|1: switch sound off and on, as when the game loses focus"},
    {"clearoutput", "clearoutput: silence what the device has not played yet"},
    {"cmdlist", "cmdlist: list the command names"},
    {"cvarlist",
     "cvarlist [PREFIX]: list the settings (those whose names start with PREFIX) with their "
     "defaults, ranges and meaning"},
    {"echo", "echo TEXT: print TEXT"},
    {"entity", "entity N X Y Z [FRAMES]: put entity N at X Y Z, gliding there over FRAMES frames"},
    {"entloop", "entloop N INDEX [VOLUME ATTN]: loop sound INDEX on entity N (INDEX 0 stops it)"},
    {"exec",
     "exec FILE: run the script FILE from the game directory (or any path); up to 1 MiB, 16 "
     "scripts deep, and never one inside itself"},
    {"fsload", "fsload PATH: load a file through the game's file system and print its size"},
    {"help", "help: this list"},
    {"level", "level 0|1: leave or enter a level"},
    {"listener", "listener X Y Z [YAW]: place the listener, facing YAW degrees"},
    {"localsound", "localsound NAME: play a sound on the player, not placed in space"},
    {"music",
     "music TRACK [POS [LOOP]]: play music/TrackNN.ogg from POS samples, looping unless LOOP is 0"},
    {"musicstate", "musicstate: print the music's track, position and looping"},
    {"musicstop", "musicstop: stop the music"},
    {"play", "play NAME...: play sounds on the player (the backend's command)"},
    {"playerindex", "playerindex N: the local player is entity N + 1 (N 0..1022)"},
    {"playerskin", "playerskin N TEXT: set entity N's player entry (name\\model/skin)"},
    {"precache", "precache INDEX NAME: register sound NAME as sound index INDEX (1..255)"},
    {"quit", "quit [CODE]: end the run with exit code CODE (0..255, default 0)"},
    {"registration", "registration begin|end: the window in which a level registers its sounds"},
    {"screen", "screen 0|1: hide or show the screen, as while a level loads"},
    {"set", "set NAME VALUE: set a setting (NAME VALUE does the same for one that exists)"},
    {"snd_restart", "snd_restart: stop and start the sound backend, reading its settings anew"},
    {"soundinfo", "soundinfo: describe the output device (the backend's command)"},
    {"soundlist",
     "soundlist: list the registered sounds (the backend's command); each line: L for a looped "
     "sound, the bits per sample, the size in bytes, the name"},
    {"startsound", "startsound NAME ENT CHAN VOL ATTN DELAY [X Y Z]: start a sound on an entity"},
    {"status", "status: print the client's time, connection and listener"},
    {"stopall", "stopall: stop every sound"},
    {"stopsound", "stopsound: stop every sound (the backend's command)"},
    {"wait", "wait [FRAMES]: hold the rest of the script back for FRAMES frames of 10 ms"},
};

}  // namespace

// The name must not be null, as strcmp reads it. The result points to a string literal, so it
// stays valid for the whole run and must not be freed.
const char *Setting_Range(const char *name) {
    for (const SettingHelp &s : kSettings)
        if (std::strcmp(s.name, name) == 0) return s.range;
    // cvarlist then leaves the range out and closes the parenthesis right after the default.
    return nullptr;
}

// Cmd_Set also uses this as a test for a known name, so a row with a null meaning would count as
// unknown there.
const char *Setting_Meaning(const char *name) {
    for (const SettingHelp &s : kSettings)
        if (std::strcmp(s.name, name) == 0) return s.meaning;
    return nullptr;
}

bool Setting_ReadAtStart(const char *name) {
    // The opening parenthesis is left out on purpose, because the note may share its parentheses:
    // s_khz ends in "(read at start)", but snd_render_speed in "(1 = real time; read at start)".
    // Both match this.
    constexpr std::string_view kMark = "read at start)";
    const char *meaning = Setting_Meaning(name);
    // The null test comes first, since a string_view can't be built from null. Only the very end
    // counts, so the mark in the middle of a meaning would give false.
    return meaning != nullptr && std::string_view(meaning).ends_with(kMark);
}

const char *Command_Help(const char *name) {
    for (const CommandHelp &c : kCommands)
        if (std::strcmp(c.name, name) == 0) return c.text;
    // Null tells the caller that the command has no row here; it doesn't mean that no such command
    // exists.
    return nullptr;
}

}  // namespace orlath
