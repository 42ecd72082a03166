// A host of a few lines: loads the backend by path, hands it an engine's
// services, plays one sound through a few frames and shuts it down.
//
//   host GAME_DIR SOUND    SOUND is a name below GAME_DIR/sound/
// Exits 0 when the backend started, loaded the sound and shut down clean.
#include <dlfcn.h>
#include <tonewell/sound_api.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Prefix of each path LoadFile opens, and what FS_GameDirectory hands out as a C string. main sets
// it once, before the backend is loaded, so that pointer stays valid for the whole run.
std::string game_dir;
std::deque<cvar_t> cvars;  // stable addresses, as the backend keeps pointers
std::map<std::string, void (*)()> commands;
// The tallies behind the exit code. blocks is a balance, up in Alloc and down in Free, so it is 0
// at the end only if as many blocks came back as were handed out.
int errors = 0, files_loaded = 0, blocks = 0;

void Print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
// Returns to the caller like an ordinary print, so the run goes on after an error, but one call is
// enough to make main exit with 1.
void Error(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::printf("error %d: ", level);
    std::vprintf(fmt, ap);
    std::printf("\n");
    va_end(ap);
    errors++;
}
cvar_t *CvarSet(const char *name, const char *value) {
    cvar_t *c = nullptr;
    for (cvar_t &v : cvars)
        if (std::strcmp(v.name, name) == 0) c = &v;
    if (c == nullptr) {
        c = &cvars.emplace_back();
        c->name = strdup(name);
        c->default_string = strdup(value);
    }
    // A cvar just created still has a null string here, which free accepts; an older one gives up
    // its previous value.
    std::free(c->string);
    c->string = strdup(value);
    c->value = std::strtof(value, nullptr);
    c->modified = 1;
    return c;
}
// An existing cvar comes back untouched, with value and flags ignored. A new one takes value both
// as its default and as its current string, through CvarSet.
cvar_t *CvarGet(const char *name, const char *value, int flags) {
    for (cvar_t &v : cvars)
        if (std::strcmp(v.name, name) == 0) return &v;
    cvar_t *c = CvarSet(name, value);
    c->flags = flags;
    return c;
}
// A null buffer asks for the length alone: nothing is allocated and files_loaded stays as it was.
// A file that cannot be opened gives -1 and, where there is a buffer, a null pointer in it.
int LoadFile(const char *path, void **buffer) {
    std::ifstream in(game_dir + "/" + path, std::ios::binary);
    if (!in) {
        if (buffer != nullptr) *buffer = nullptr;
        return -1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (buffer != nullptr) {
        *buffer = std::malloc(bytes.size());
        std::memcpy(*buffer, bytes.data(), bytes.size());
        files_loaded++;
    }
    return static_cast<int>(bytes.size());
}
void *Alloc(int size) {
    blocks++;
    return std::calloc(1, static_cast<size_t>(size));
}
void Free(void *block) {
    blocks--;
    std::free(block);
}

client_state_t client;
connection_state_t conn;
client_entity_t entities[MAX_ENTITIES];
entity_state_t ring[ENTITY_RING_SIZE];

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: host GAME_DIR SOUND\n");
        return 2;
    }
    game_dir = argv[1];
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here
    // with a message and not in the middle of a frame.
    void *lib = dlopen(TONEWELL_BACKEND, RTLD_NOW | RTLD_LOCAL);
    auto get_api = lib ? reinterpret_cast<GetSoundAPI_t>(dlsym(lib, "GetSoundAPI")) : nullptr;
    if (get_api == nullptr) {
        std::printf("cannot load GetSoundAPI from %s: %s\n", TONEWELL_BACKEND, dlerror());
        return 1;
    }

    sound_import_t im{};
    im.client = &client;
    im.conn = &conn;
    im.client_entities = entities;
    im.entity_ring = ring;
    im.Com_Error = Error;
    im.Com_Printf = Print;
    im.Com_DevPrintf = Print;
    im.Cvar_Get = CvarGet;
    im.Cvar_Set = CvarSet;
    im.Cmd_Add = [](const char *name, void (*handler)()) { commands[name] = handler; };
    im.Cmd_Remove = [](const char *name) { commands.erase(name); };
    // The host runs none of the registered commands, so fixed answers do for the argument calls.
    im.Cmd_ArgCount = [] { return 1; };
    im.Cmd_Arg = [](int) { return ""; };
    im.FS_LoadFile = LoadFile;
    im.FS_FreeFile = [](void *buffer) { std::free(buffer); };
    im.FS_GameDirectory = [] { return game_dir.c_str(); };
    im.Mem_Alloc = Alloc;
    im.Mem_Free = Free;
    im.CD_Init = im.CD_Shutdown = im.CD_Stop = im.CD_Update = [] {};
    im.CD_Play = [](int, int) {};
    im.CD_IsEnabled = [] { return 0; };

    const sound_export_t se = get_api(im);
    // Checked before the first call through the table, as another version may lay its members out
    // differently.
    if (se.api_version != SOUND_API_VERSION) {
        std::printf("interface %d, want %d\n", se.api_version, SOUND_API_VERSION);
        return 1;
    }
    se.S_Init();
    se.S_PlayLocalSound(argv[2]);
    const float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0},
                up[3] = {0, 0, 1};
    // 50 frames with 10 ms of sleep after each: about half a second of updates.
    for (int frame = 0; frame < 50; frame++) {
        se.S_Update(origin, forward, right, up);
        usleep(10000);
    }
    // Read before S_Shutdown, which may take the command away again through Cmd_Remove.
    const bool started = commands.count("soundinfo") == 1;
    se.S_Shutdown();
    std::printf("started %d, files loaded %d, blocks left %d, errors %d\n", started, files_loaded,
                blocks, errors);
    // Exactly one file must have been loaded, the sound named on the command line: 0 means it was
    // not found, 2 that something was read besides or twice.
    return started && files_loaded == 1 && blocks == 0 && errors == 0 ? 0 : 1;
}
