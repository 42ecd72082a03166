// The engine stand-in's inner pieces: console, settings, commands, file
// system, memory, client state and the sound backend it drives.
//
// Everything runs on one thread, the one that called OrlathMain. The globals
// here are set up at the start of OrlathMain and released before it returns,
// so it can run more than once in a process and starts afresh each time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine_state.h"
#include "sound_api.h"

#if defined(__GNUC__)
#define ORLATH_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ORLATH_PRINTF(f, a)
#endif

namespace orlath {

// ---- printing (print.cpp) ------------------------------------------------------
void Com_Printf(const char *fmt, ...) ORLATH_PRINTF(1, 2);
// Printed only while "developer" is nonzero.
void Com_DevPrintf(const char *fmt, ...) ORLATH_PRINTF(1, 2);
void Com_Error(int level, const char *fmt, ...) ORLATH_PRINTF(2, 3);
void Print_Init();  // creates "developer"

// ---- settings (cvar.cpp) --------------------------------------------------------
// Settings keep their address from creation to Cvar_Shutdown.
cvar_t *Cvar_Get(const char *name, const char *value, int flags);
cvar_t *Cvar_Set(const char *name, const char *value);
cvar_t *Cvar_Find(const char *name);
// A setting tested as a number: its value truncated toward zero, 0 if missing.
// Beyond the int range it saturates and NaN counts as 0, as the backend
// reads its own settings, so that both sides agree on every value.
int Cvar_Int(const char *name);
int TruncToInt(float value);
// A setting set by a person (set NAME VALUE, or NAME VALUE): says so when
// the new value is read only when the backend starts.
void Cvar_SetFromConsole(const char *name, const char *value);
std::vector<std::string> Cvar_Names();
const char *Cvar_String(const char *name);  // "" if missing
void Cvar_Init();                           // "set", "cvarlist"
void Cvar_Shutdown();

// ---- commands and their arguments (cmd.cpp) -------------------------------------
void Cmd_Add(const char *name, void (*handler)());
void Cmd_Remove(const char *name);
int Cmd_ArgCount();
const char *Cmd_Arg(int index);

// Splits one command into words. Double quotes group blanks and semicolons
// into a word and are dropped; "" gives an empty word.
std::vector<std::string> Tokenize(std::string_view command);
// Splits text into commands at line ends and at semicolons outside quotes,
// dropping // comments.
std::vector<std::string> SplitCommands(std::string_view text);
// Joins words back into one command that Tokenize splits the same way.
std::string QuoteWords(const std::vector<std::string> &words);

void Cmd_ExecuteWords(const std::vector<std::string> &words);
std::vector<std::string> Cmd_Names();  // sorted
// False unless text is a whole decimal number within lo..hi.
bool ParseIntInRange(const char *text, int lo, int hi, int &out);
// False unless text is all one finite number that a float holds.
bool ParseNumber(const char *text, float &out);
// For a command's handler: "usage: USAGE" on a line.
void Cmd_Usage(const char *usage);
// Argument index of the running command as a number; when it is none, the
// command's name, the argument and the usage line are printed, and the
// handler is to do nothing.
bool Cmd_ArgNumber(int index, float &out, const char *usage);
bool Cmd_ArgInt(int index, int lo, int hi, int &out, const char *usage);
void Cmd_Init();  // "echo", "cmdlist", "help"
void Cmd_Shutdown();

// ---- the console: command queue and input (console.cpp) -------------------------
void Cbuf_AddText(std::string_view text);  // runs after what is queued
// Queues commands given on the command line: when one of them cannot do its
// job (an exec of a missing script), the run ends with a failure.
void Cbuf_AddCommandLine(std::string_view text);
void Cbuf_InsertText(std::string_view text);  // runs before what is queued
bool Cbuf_Empty();
// Runs queued commands until the queue is empty, a wait is pending or quit
// was asked for.
void Cbuf_Execute();

// Reads whatever console input is ready without blocking and queues the
// complete lines. Returns false once the input has ended (or never existed).
// Between Console_OpenInput and Console_CloseInput a terminal gets a prompt,
// line editing, history and completion (terminal.cpp).
bool Console_PollInput();
void Console_OpenInput();
void Console_CloseInput();
// The names Tab completes: commands and settings, or settings only.
std::vector<std::string> Console_CompletionNames(bool commands);
void Console_Init();  // "exec", "wait"
void Console_Shutdown();
#if defined(_WIN32)
// win_console.cpp: a console for the windowed program where it has none
// (first thing in OrlathMain), and console input read on a thread of its own
// into buf (4096 bytes), with the "] " prompt when the first call asks for it.
void WinConsole_Attach(const char *cmdline);
// Last thing in OrlathMain: a console window of the game's own is kept after
// a run that failed (a nonzero exit code) until a key is pressed or some
// seconds passed.
void WinConsole_Release(int exit_code);
bool WinConsole_Reading();
int WinConsole_Read(void *handle, char *buf, int size, bool prompt);
// For the line editor on a console (terminal.cpp): whether standard input or
// output is one; its input switched to single keys (and back); its width;
// the keys pressed so far, as a terminal sends them (false once the console
// is gone); and the editor's output, with its cursor-control sequences done
// through the console's own calls.
bool WinConsole_IsConsole(bool output);
bool WinConsole_KeysMode(bool on);
int WinConsole_Columns();
bool WinConsole_ReadKeys(std::string &keys);
void WinConsole_Emit(std::string_view text);
#endif

// ---- the terminal (terminal.cpp) -----------------------------------------------
// Every console text goes out through Terminal_Write. On a terminal the
// status line (Terminal_SetStatus; empty for none) and, while input is
// awaited, the prompt with the typed text stay below the output.
void Terminal_Write(std::string_view text);
void Terminal_SetStatus(std::string_view text);
// The line editor: Terminal_Open is false where standard input and output
// are not both this process's terminal. Terminal_Poll appends each line
// entered (ending in '\n') to lines, and is false once input has ended.
bool Terminal_Open();
void Terminal_Close();
bool Terminal_Active();
bool Terminal_Poll(std::string &lines);
// Draws the bottom lines again after the game was stopped and continued;
// the frame loop calls it every turn.
void Terminal_Refresh();
// For the signal handlers, safe in one, on any thread: the terminal back
// in the mode it was found in, before the game stops or (for_good) dies,
// and in the editor's again when the game continues.
void Terminal_RestoreMode(bool for_good);
void Terminal_ResumeMode();

// ---- the host: exit codes and the run's state (main.cpp) ------------------------
// The run's exit codes, documented in the README; a signal gives 128 + its
// number.
constexpr int kExitOk = 0;
constexpr int kExitNoBackend = 1;      // the sound backend library could not be loaded
constexpr int kExitBadCommand = 2;     // "quit" with something that is not an exit code
constexpr int kExitMissingScript = 3;  // a script named on the command line is not there
constexpr int kExitNoSound = 4;        // the sound backend did not start
constexpr int kExitRender = 5;         // the render could not be written, or is empty

struct HostState {
    int wait_frames = 0;  // frames still to run before the queue goes on
    bool quit = false;
    int exit_code = 0;
    int failure = kExitOk;  // a failure the run went on after; the exit code unless quit gave one
};
extern HostState host;

// ---- signals (signals.cpp) ------------------------------------------------------
// Host_Interrupted is the number of the signal that ends the run once one
// arrived, else 0. Every other way a signal ends or stops the game puts the
// terminal back first.
void Host_CatchSignals();
void Host_ReleaseSignals();
int Host_Interrupted();

// ---- help texts (help.cpp): null for names nobody described -------------
const char *Setting_Range(const char *name);
const char *Setting_Meaning(const char *name);
// True for a setting its owner reads only when the backend starts: its
// meaning ends in "(read at start)".
bool Setting_ReadAtStart(const char *name);
const char *Command_Help(const char *name);

// ---- file system and memory (filesystem.cpp) -------------------------------
// A path from the server or a script may only name a file below the game
// directory: relative, no "..", no backslash, no drive.
bool FS_PathIsSafe(const char *path);
int FS_LoadFile(const char *path, void **buffer);
void FS_FreeFile(void *buffer);
const char *FS_GameDirectory();
void *Mem_Alloc(int size);
void Mem_Free(void *block);
int FS_OpenBuffers();
int Mem_OpenBlocks();
void FS_Init();

// ---- client state and the commands that drive the backend (client.cpp) -----
extern client_state_t client;
extern connection_state_t conn;
extern client_entity_t client_entities[MAX_ENTITIES];
extern entity_state_t entity_ring[ENTITY_RING_SIZE];

constexpr int kFrameMsec = 10;  // 100 frames per second of real time

void Client_Init();
// One client frame: time moves on, the entity frame is rebuilt, S_Update runs.
void Client_Frame();

// ---- the sound backend (backend.cpp) -------------------------------------------
extern sound_export_t se;
extern bool backend_running;  // between S_Init and S_Shutdown
// Loads the library from beside the engine library and fills se; false,
// with a message, when it cannot.
bool Backend_Load();
void Backend_Unload();
void Backend_Init();  // its settings and "snd_restart"
// Returns kExitOk, or the exit code of the failure it printed.
int Backend_Start();
void Backend_Stop();
// For a command that calls into se: true while the backend runs, else it
// says so, naming the command.
bool Backend_Ready(const char *command);
// After SDL_Quit: the handle that kept ALSA quiet.
void Backend_ReleaseAlsa();

// ---- CD audio (cdaudio.cpp) ---------------------------------------------------
void CD_Init();
void CD_Shutdown();
void CD_Play(int track, int looping);
void CD_Stop();
void CD_Update();
int CD_IsEnabled();
void CD_RegisterSettings();

}  // namespace orlath
