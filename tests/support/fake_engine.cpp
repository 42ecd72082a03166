/*
 * Plays the engine's side of the sound interface for tests. Import fills a table of plain function
 * pointers; these carry no object, so the functions behind them work on whichever Engine current
 * points to, and one must be alive whenever the backend calls. The services log what was asked of
 * them in the Engine's public members, where a test reads it back, and serve cvars, commands,
 * files and memory from that same object. Blocks and file buffers are tracked from hand-out to
 * release, so a leak or a wrong release shows up as a count.
 */
#include "support/fake_engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fake {

namespace {

// Set by the constructor and put back by the destructor, so Engines may nest: the inner one serves
// until it goes, then the outer one again.
Engine *current = nullptr;

// Formats twice: once to measure, once to write. The first pass uses up its va_list, hence the
// copy. For "rate %d" with 44100, n is 10, and the second call gets room for 11 because vsnprintf
// also writes the terminator. A failed or empty format gives an empty string.
std::string Format(const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

}  // namespace

struct Services {
    // Only records the error and its level, then returns, so backend code after a Com_Error call
    // does run here.
    static void ComError(int level, const char *fmt, ...) {
        va_list args;
        va_start(args, fmt);
        current->console.push_back({Channel::Error, level, Format(fmt, args)});
        va_end(args);
    }
    static void ComPrintf(const char *fmt, ...) {
        va_list args;
        va_start(args, fmt);
        current->console.push_back({Channel::Print, 0, Format(fmt, args)});
        va_end(args);
    }
    static void ComDevPrintf(const char *fmt, ...) {
        va_list args;
        va_start(args, fmt);
        current->console.push_back({Channel::DevPrint, 0, Format(fmt, args)});
        va_end(args);
    }
    // The log sees just the calls made through the import table; a test's own GetCvar or SetCvar
    // goes past it.
    static cvar_t *CvarGet(const char *name, const char *value, int flags) {
        current->cvar_gets.push_back({name, value, flags});
        return current->GetCvar(name, value, flags);
    }
    static cvar_t *CvarSet(const char *name, const char *value) {
        current->cvar_sets.emplace_back(name, value);
        return current->SetCvar(name, value);
    }
    static void CmdAdd(const char *name, void (*handler)()) {
        current->commands_added.emplace_back(name);
        current->commands[name] = handler;
    }
    static void CmdRemove(const char *name) {
        current->commands_removed.emplace_back(name);
        current->commands.erase(name);
    }
    static int CmdArgCount() { return static_cast<int>(current->args.size()); }
    static const char *CmdArg(int index) {
        // Any index out of range gives an empty string and not null. After RunCommand has cleared
        // args, that holds for index 0 as well.
        if (index < 0 || index >= static_cast<int>(current->args.size())) return "";
        return current->args[static_cast<size_t>(index)].c_str();
    }
    static int FsLoadFile(const char *path, void **buffer) {
        auto it = current->files.find(path);
        // A null buffer is a question about existence and length: it is logged apart from real
        // loads and leaves no buffer to free.
        if (buffer == nullptr) {
            current->files_tested.emplace_back(path);
            return it == current->files.end() ? -1 : static_cast<int>(it->second.size());
        }
        current->files_loaded.emplace_back(path);
        if (it == current->files.end()) {
            *buffer = nullptr;
            return -1;
        }
        // One spare zero byte, as engines commonly add; never counted in the length.
        auto *block = static_cast<uint8_t *>(std::malloc(it->second.size() + 1));
        // An empty file still gets a real buffer with length 0. Its data() may be null, which
        // memcpy must not be given even for zero bytes.
        if (!it->second.empty()) std::memcpy(block, it->second.data(), it->second.size());
        block[it->second.size()] = 0;
        *buffer = block;
        current->open_file_buffers++;
        return static_cast<int>(it->second.size());
    }
    static void FsFreeFile(void *buffer) {
        if (buffer == nullptr) {
            current->bad_file_frees++;
            return;
        }
        current->open_file_buffers--;
        std::free(buffer);
    }
    static const char *FsGameDirectory() { return current->game_directory.c_str(); }
    static void *MemAlloc(int size) {
        // Logged before any refusal, so the list also holds the requests that failed.
        current->alloc_sizes.push_back(size);
        if (size < 0) return nullptr;
        if (current->refuse_alloc && current->refuse_alloc(size)) return nullptr;
        // A request for 0 bytes gets one, so that it has an address of its own to be tracked by in
        // blocks.
        void *block = std::calloc(1, static_cast<size_t>(size) > 0 ? static_cast<size_t>(size) : 1);
        if (block != nullptr) current->blocks[block] = size;
        return block;
    }
    static void MemFree(void *block) {
        // Null, a foreign pointer and a second release all miss in blocks. They are counted and
        // never reach free, so the test lives on to report them.
        if (current->blocks.erase(block) == 0) {
            current->bad_mem_frees++;
            return;
        }
        std::free(block);
    }
    static void CdInit() { current->cd_calls.emplace_back("Init"); }
    static void CdShutdown() { current->cd_calls.emplace_back("Shutdown"); }
    static void CdPlay(int track, int looping) {
        current->cd_calls.push_back("Play " + std::to_string(track) + " " +
                                    std::to_string(looping));
    }
    static void CdStop() { current->cd_calls.emplace_back("Stop"); }
    static void CdUpdate() { current->cd_calls.emplace_back("Update"); }
    static int CdIsEnabled() { return current->cd_enabled; }
};

// Both vectors get their full size here, as Import hands out their data pointers and a later
// resize could move them. previous_ takes the old current before the body replaces it.
Engine::Engine() : entities(MAX_ENTITIES), ring(ENTITY_RING_SIZE), previous_(current) {
    current = this;
}

Engine::~Engine() {
    // Whatever the backend did not release is freed here, after the test had its chance to count
    // it.
    for (auto &[block, size] : blocks) std::free(block);
    if (current == this) current = previous_;
}

Engine &Engine::Current() {
    if (current == nullptr) throw std::logic_error("no fake engine");
    return *current;
}

// The table points into this object (client, conn, entities, ring), so the Engine must outlive the
// backend's use of it.
sound_import_t Engine::Import() {
    sound_import_t si{};
    si.client = &client;
    si.conn = &conn;
    si.client_entities = entities.data();
    si.entity_ring = ring.data();
    si.Com_Error = Services::ComError;
    si.Com_Printf = Services::ComPrintf;
    si.Com_DevPrintf = Services::ComDevPrintf;
    si.Cvar_Get = Services::CvarGet;
    si.Cvar_Set = Services::CvarSet;
    si.Cmd_Add = Services::CmdAdd;
    si.Cmd_Remove = Services::CmdRemove;
    si.Cmd_ArgCount = Services::CmdArgCount;
    si.Cmd_Arg = Services::CmdArg;
    si.FS_LoadFile = Services::FsLoadFile;
    si.FS_FreeFile = Services::FsFreeFile;
    si.FS_GameDirectory = Services::FsGameDirectory;
    si.Mem_Alloc = Services::MemAlloc;
    si.Mem_Free = Services::MemFree;
    si.CD_Init = Services::CdInit;
    si.CD_Shutdown = Services::CdShutdown;
    si.CD_Play = Services::CdPlay;
    si.CD_Stop = Services::CdStop;
    si.CD_Update = Services::CdUpdate;
    si.CD_IsEnabled = Services::CdIsEnabled;
    return si;
}

namespace {
std::vector<std::string> Select(const std::vector<ConsoleLine> &lines, Channel channel) {
    std::vector<std::string> out;
    for (const auto &line : lines)
        if (line.channel == channel) out.push_back(line.text);
    return out;
}
}  // namespace

std::vector<std::string> Engine::Printed() const {
    return Select(console, Channel::Print);
}
std::vector<std::string> Engine::DevPrinted() const {
    return Select(console, Channel::DevPrint);
}
std::vector<std::string> Engine::Errors() const {
    return Select(console, Channel::Error);
}

// Joins the separate prints, so a search also finds text that was printed in several calls;
// Printed keeps them apart.
std::string Engine::PrintedText() const {
    std::string out;
    for (const auto &line : console)
        if (line.channel == Channel::Print) out += line.text;
    return out;
}

void Engine::Assign(CvarSlot &slot, const std::string &value) {
    slot.string = value;
    // Taken anew after each assignment, since the string may have moved its buffer. A char pointer
    // kept from before may dangle, while the cvar_t itself stays put.
    slot.var.string = slot.string.data();
    slot.var.value = static_cast<float>(std::atof(slot.string.c_str()));
    slot.var.modified = 1;
}

cvar_t *Engine::GetCvar(const char *name, const char *value, int flags) {
    auto it = cvars_.find(name);
    if (it != cvars_.end()) {
        // A repeated get adds flags and leaves the value alone: flags 1, then 4, make 5.
        it->second->var.flags |= flags;
        return &it->second->var;
    }
    // The slot lives on the heap, so its cvar_t and the strings it points to keep their addresses
    // while the map grows.
    auto slot = std::make_unique<CvarSlot>();
    slot->name = name;
    slot->default_string = value;
    slot->var.name = slot->name.data();
    slot->var.default_string = slot->default_string.data();
    slot->var.flags = flags;
    Assign(*slot, value);
    cvar_t *var = &slot->var;
    cvars_[name] = std::move(slot);
    return var;
}

cvar_t *Engine::FindCvar(const std::string &name) {
    auto it = cvars_.find(name);
    return it == cvars_.end() ? nullptr : &it->second->var;
}

cvar_t *Engine::SetCvar(const std::string &name, const std::string &value) {
    auto it = cvars_.find(name);
    if (it == cvars_.end()) {
        // A cvar set before anyone asked for it gets this value as its default too; a later get
        // then finds it and keeps the value.
        GetCvar(name.c_str(), value.c_str(), 0);
        it = cvars_.find(name);
    }
    Assign(*it->second, value);
    return &it->second->var;
}

bool Engine::RunCommand(const std::vector<std::string> &arguments) {
    if (arguments.empty()) return false;
    auto it = commands.find(arguments[0]);
    if (it == commands.end()) return false;
    // The arguments must be in place before the handler runs, as it reads them back through
    // Cmd_ArgCount and Cmd_Arg.
    args = arguments;
    it->second();
    args.clear();
    return true;
}

// Compares the whole logged text: track 2 played looping counts under "Play 2 1", not under
// "Play".
int Engine::CdCount(const std::string &call) const {
    int n = 0;
    for (const auto &c : cd_calls)
        if (c == call) n++;
    return n;
}

}  // namespace fake
