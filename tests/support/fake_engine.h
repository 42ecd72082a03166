// A fake engine for tests: an import record whose services record what the
// backend did with them, and engine state a test can set field by field.
//
// One Engine is current at a time (the services are plain functions); the
// constructor makes it current and the destructor hands back to the one
// that was current before. Nothing here depends on the backend's code,
// so integration tests that load the shared library use it too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/sound_api.h"

namespace fake {

enum class Channel { Print, DevPrint, Error };

struct ConsoleLine {
    Channel channel;
    int level;  // Com_Error's level; 0 otherwise
    std::string text;
};

struct CvarGet {
    std::string name;
    std::string default_value;
    int flags;
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    static Engine &Current();

    // The record handed to GetSoundAPI.
    sound_import_t Import();

    // ---- engine state, zero at start (entities and ring: 1024 each) ----
    client_state_t client{};
    connection_state_t conn{};
    std::vector<client_entity_t> entities;
    std::vector<entity_state_t> ring;

    // ---- console ----
    std::vector<ConsoleLine> console;             // every print, dev print and error, in order
    std::vector<std::string> Printed() const;     // Com_Printf texts only
    std::vector<std::string> DevPrinted() const;  // Com_DevPrintf texts only
    std::vector<std::string> Errors() const;      // Com_Error texts only
    std::string PrintedText() const;              // Com_Printf texts joined
    void ClearConsole() { console.clear(); }

    // ---- settings ----
    std::vector<CvarGet> cvar_gets;                              // every Cvar_Get, in order
    std::vector<std::pair<std::string, std::string>> cvar_sets;  // every Cvar_Set, in order
    cvar_t *FindCvar(const std::string &name);
    // Creates or changes a variable as the console would (marks it modified).
    cvar_t *SetCvar(const std::string &name, const std::string &value);

    // ---- commands ----
    std::vector<std::string> commands_added;    // in order
    std::vector<std::string> commands_removed;  // in order
    std::map<std::string, void (*)()> commands;
    // Runs a registered command with the given arguments (argument 0 is the
    // command). Returns false when no such command is registered.
    bool RunCommand(const std::vector<std::string> &args);
    std::vector<std::string> args;  // what Cmd_ArgCount / Cmd_Arg answer

    // ---- files ----
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> files_loaded;  // every FS_LoadFile path with a buffer, in order
    std::vector<std::string> files_tested;  // every FS_LoadFile path without a buffer
    int open_file_buffers = 0;
    int bad_file_frees = 0;
    std::string game_directory = "/nonexistent/gamedir";
    void AddFile(const std::string &path, std::vector<uint8_t> bytes) {
        files[path] = std::move(bytes);
    }

    // ---- memory ----
    std::map<void *, int> blocks;  // outstanding Mem_Alloc blocks and their sizes
    std::vector<int> alloc_sizes;  // every Mem_Alloc request, in order
    int bad_mem_frees = 0;
    std::function<bool(int size)> refuse_alloc;  // return true to make Mem_Alloc fail

    // ---- CD audio ----
    std::vector<std::string> cd_calls;  // "Init", "Shutdown", "Play 5 1", "Stop", "Update"
    int cd_enabled = 0;
    int CdCount(const std::string &call) const;

private:
    struct CvarSlot {
        cvar_t var{};
        std::string name, string, default_string;
    };
    std::map<std::string, std::unique_ptr<CvarSlot>> cvars_;
    Engine *previous_;  // made current again when this one goes
    friend struct Services;
    cvar_t *GetCvar(const char *name, const char *value, int flags);
    void Assign(CvarSlot &slot, const std::string &value);
};

}  // namespace fake
