// Loose-file file system rooted at basedir/game, and the engine allocator.
//
// Sound names reach FS_LoadFile from servers and scripts, so this is the one
// place that decides which files they may name.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orlath {

namespace {

int open_buffers;
int open_blocks;
std::string game_directory;

}  // namespace

bool FS_PathIsSafe(const char *path) {
    if (path == nullptr || path[0] == '\0') return false;
    if (path[0] == '/') return false;
    // Backslashes and colons only mean something on Windows, where they
    // name other directories, drives and streams.
    if (std::strchr(path, '\\') != nullptr || std::strchr(path, ':') != nullptr) return false;
    const char *p = path;
    while (*p != '\0') {
        const char *slash = std::strchr(p, '/');
        const size_t len = slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        if (slash == nullptr) break;
        p = slash + 1;
    }
    return true;
}

namespace {

// The game is unpacked as one folder and started from anywhere: the game
// directory lies beside the program, not in the current directory.
std::string ProgramDirectory() {
    std::string path;
#if defined(_WIN32)
    // The name is cut short, without an error, when the buffer is too small.
    for (DWORD size = MAX_PATH; path.empty(); size *= 2) {
        if (size > 32768) return ".";
        std::string buf(size, '\0');
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), size);
        if (n == 0) return ".";
        if (n < size) path = buf.substr(0, n);
    }
    const size_t cut = path.find_last_of("\\/");
#else
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return ".";
    path.assign(buf, static_cast<size_t>(n));
    const size_t cut = path.rfind('/');
#endif
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

const char *FS_GameDirectory() {
    game_directory = Cvar_String("basedir");
    if (game_directory.empty()) {
        static const std::string program_directory = ProgramDirectory();
        game_directory = program_directory;
    }
    game_directory += '/';
    game_directory += Cvar_String("game");
    return game_directory.c_str();
}

int FS_LoadFile(const char *path, void **buffer) {
    if (buffer != nullptr) *buffer = nullptr;
    if (!FS_PathIsSafe(path)) {
        Com_DevPrintf("FS_LoadFile: refused \"%s\"\n", path != nullptr ? path : "(null)");
        return -1;
    }
    const std::string full = std::string(FS_GameDirectory()) + '/' + path;

    // Names are case-sensitive, and a file that is not where it is looked
    // for is the usual question: a developer sees each path tried.
    struct stat st {};
    if (stat(full.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) {
        Com_DevPrintf("FS_LoadFile: %s: not found\n", full.c_str());
        return -1;
    }
    FILE *f = std::fopen(full.c_str(), "rb");
    if (f == nullptr) {
        Com_DevPrintf("FS_LoadFile: %s: can't open\n", full.c_str());
        return -1;
    }
    Com_DevPrintf("FS_LoadFile: %s\n", full.c_str());
    if (std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return -1;
    }
    const long size = std::ftell(f);
    if (size < 0 || size > 0x7fffffffL - 1) {
        std::fclose(f);
        return -1;
    }
    const int len = static_cast<int>(size);
    if (buffer == nullptr) {
        std::fclose(f);
        return len;
    }

    // One spare zero byte, so a script can be read as text in place.
    auto *data = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
    std::rewind(f);
    if (data == nullptr ||
        std::fread(data, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) {
        std::free(data);
        std::fclose(f);
        return -1;
    }
    std::fclose(f);
    data[len] = '\0';
    *buffer = data;
    open_buffers++;
    return len;
}

void FS_FreeFile(void *buffer) {
    if (buffer == nullptr) return;
    std::free(buffer);
    open_buffers--;
}

void *Mem_Alloc(int size) {
    if (size < 0) return nullptr;
    void *block = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
    if (block != nullptr) open_blocks++;
    return block;
}

void Mem_Free(void *block) {
    if (block == nullptr) return;
    std::free(block);
    open_blocks--;
}

int FS_OpenBuffers() {
    return open_buffers;
}
int Mem_OpenBlocks() {
    return open_blocks;
}

void FS_Init() {
    open_buffers = 0;
    open_blocks = 0;
    Cvar_Get("basedir", "", 0);
    Cvar_Get("game", "base", 0);
}

}  // namespace orlath
