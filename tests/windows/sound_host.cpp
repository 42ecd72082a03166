// A 64-bit Windows engine in miniature: loads tonewell.dll by name as the
// engine does, hands it an import record whose services print and remember,
// starts the backend on SDL's disk driver and checks what "soundinfo" says.
// Run under wine; exits 0 when every check holds.
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sound_api.h"

namespace {

// The checks compare whole entries, newline included, so a line printed in two calls would not
// match.
std::vector<std::string> printed;  // one entry per Com_Printf call
std::deque<cvar_t> cvars;          // a deque keeps cvar addresses stable
std::map<std::string, void (*)(void)> commands;
// Raised by Mem_Alloc and lowered by Mem_Free; main expects zero after each shutdown.
int blocks_outstanding = 0;
int failures = 0;

// Text beyond 4095 characters is cut. The caller starts and ends the va_list.
std::string Format(const char *fmt, va_list ap) {
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

void Com_Printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = Format(fmt, ap);
    va_end(ap);
    std::fputs(s.c_str(), stdout);
    printed.push_back(s);
}
// Not added to printed, so developer messages cannot upset the line count of "soundinfo".
void Com_DevPrintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = Format(fmt, ap);
    va_end(ap);
    std::printf("[dev] %s", s.c_str());
}
void Com_Error(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = Format(fmt, ap);
    va_end(ap);
    std::printf("[error %d] %s\n", level, s.c_str());
}

// Keeps string, value and modified in step. A new cvar has a null string, which free accepts. The
// value must not point into c.string, which is freed before the copy.
void SetCvarString(cvar_t &c, const char *value) {
    std::free(c.string);
    c.string = _strdup(value);
    c.value = static_cast<float>(std::atof(value));
    c.modified = 1;
}
// An existing cvar comes back untouched, with value and flags ignored. This is how the "1" that
// main gives s_resample outlasts a later Cvar_Get with another default.
cvar_t *Cvar_Get(const char *name, const char *value, int flags) {
    for (cvar_t &c : cvars)
        if (std::strcmp(c.name, name) == 0) return &c;
    cvar_t &c = cvars.emplace_back();
    c.name = _strdup(name);
    c.default_string = _strdup(value);
    c.flags = flags;
    SetCvarString(c, value);
    return &c;
}
// A missing cvar is created with flags 0, and the value then becomes its default as well.
cvar_t *Cvar_Set(const char *name, const char *value) {
    cvar_t *c = Cvar_Get(name, value, 0);
    SetCvarString(*c, value);
    return c;
}

void Cmd_Add(const char *name, void (*handler)(void)) {
    commands[name] = handler;
}
void Cmd_Remove(const char *name) {
    commands.erase(name);
}
// One argument means the command name alone, as if "soundinfo" had been typed with nothing after
// it.
int Cmd_ArgCount() {
    return 1;
}
const char *Cmd_Arg(int) {
    return "";
}

// The files of this engine: half a second of a 16-bit mono square wave at
// the output rate (tone.wav), and of a 1 kHz sine at 22050 Hz (sine22.wav).
std::vector<unsigned char> ToneWav(bool sine22) {
    // Half a second is 22050 frames for the square wave and 11025 for the sine.
    const int rate = sine22 ? 22050 : 44100, frames = rate / 2;
    std::vector<unsigned char> w;
    // Writes the low byte first, as WAV requires: 44100 (0xAC44) in four bytes becomes 44 AC 00
    // 00.
    auto put = [&w](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) w.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto tag = [&w](const char *t) { w.insert(w.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's head make 36, plus two bytes per frame.
    put(36 + frames * 2, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(frames * 2, 4);
    for (int i = 0; i < frames; i++) {
        // The sign flips every 50 frames, so a period is 100 frames, or 441 Hz at 44100.
        const double square = (i / 50) % 2 ? 12000 : -12000;
        const double sine = 12000 * std::sin(2 * 3.14159265358979 * 1000 * i / rate);
        // Going through int16_t keeps the two's-complement bits of negative samples: -12000
        // becomes 0xD120, stored as 20 D1.
        put(static_cast<uint16_t>(static_cast<int16_t>(sine22 ? sine : square)), 2);
    }
    return w;
}
int files_outstanding = 0;
// Returns the size in bytes, or -1 with a null buffer for an unknown name. A null buffer argument
// asks for the size alone, so nothing is allocated or counted. Otherwise the caller owns the block
// until FS_FreeFile.
int FS_LoadFile(const char *path, void **buffer) {
    std::string p = path;
    // Only the end of the path is compared, so any directory put before the name is accepted.
    auto ends = [&p](const char *name) {
        const size_t n = std::strlen(name);
        return p.size() >= n && p.compare(p.size() - n, n, name) == 0;
    };
    if (!ends("tone.wav") && !ends("sine22.wav")) {
        if (buffer != nullptr) *buffer = nullptr;
        return -1;
    }
    std::vector<unsigned char> wav = ToneWav(ends("sine22.wav"));
    if (buffer == nullptr) return static_cast<int>(wav.size());
    *buffer = std::malloc(wav.size());
    std::memcpy(*buffer, wav.data(), wav.size());
    files_outstanding++;
    return static_cast<int>(wav.size());
}
void FS_FreeFile(void *buffer) {
    if (buffer != nullptr) files_outstanding--;
    std::free(buffer);
}
const char *FS_GameDirectory() {
    return ".";
}
// Blocks are zero-filled, and each needs one Mem_Free to bring the counter back.
void *Mem_Alloc(int size) {
    blocks_outstanding++;
    return std::calloc(1, static_cast<size_t>(size));
}
void Mem_Free(void *block) {
    blocks_outstanding--;
    std::free(block);
}
void CD_Nothing() {}
void CD_Play(int, int) {}
int CD_IsEnabled() {
    return 0;
}

// These four are handed to the backend by address and, as globals, start out all zero.
client_state_t client;
connection_state_t conn;
client_entity_t entities[MAX_ENTITIES];
entity_state_t ring[ENTITY_RING_SIZE];

// A failed check is counted and the run goes on, so one run can report several failures.
void Check(bool ok, const std::string &what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what.c_str());
        failures++;
    }
}

// Searches everything printed since the program began, so it cannot tell one start of the backend
// from another.
bool Printed(const std::string &line) {
    for (const std::string &s : printed)
        if (s == line) return true;
    return false;
}

// Plays a sound for 40 frames of 10 ms, shuts the backend down and returns
// what the disk device wrote, interleaved.
std::vector<int16_t> PlayAndRead(const sound_export_t &api, const char *name) {
    const float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0},
                up[3] = {0, 0, 1};
    api.S_PlayLocalSound(name);
    // 40 frames of 10 ms take about 400 ms, less than the half second the sound lasts. The sleep
    // gives SDL's thread time to drain the ring.
    for (int frame = 0; frame < 40; frame++) {
        api.S_Update(origin, forward, right, up);
        Sleep(10);
    }
    // Shutting down first lets the device finish its file before it is read. The backend must
    // therefore be started again before the next call.
    api.S_Shutdown();
    std::vector<int16_t> values;
    // The variable has to be set by whoever runs this program. If it is unset, the result is empty
    // and the caller's check fails.
    const char *out = std::getenv("SDL_AUDIO_DISK_OUTPUT_FILE");
    std::FILE *f = out != nullptr ? std::fopen(out, "rb") : nullptr;
    // One read takes a left and right pair of 4 bytes; an incomplete pair at the end is dropped.
    int16_t frame[2];
    while (f != nullptr && std::fread(frame, sizeof frame, 1, f) == 1)
        values.insert(values.end(), frame, frame + 2);
    if (f != nullptr) std::fclose(f);
    return values;
}

}  // namespace

int main() {
    HMODULE lib = LoadLibraryA("tonewell.dll");
    if (lib == nullptr) {
        std::printf("FAIL: cannot load tonewell.dll (error %lu)\n", GetLastError());
        return 1;
    }
    auto get_api = reinterpret_cast<GetSoundAPI_t>(
        reinterpret_cast<void *>(GetProcAddress(lib, "GetSoundAPI")));
    if (get_api == nullptr) {
        std::printf("FAIL: tonewell.dll has no GetSoundAPI\n");
        return 1;
    }

    sound_import_t import{};
    import.client = &client;
    import.conn = &conn;
    import.client_entities = entities;
    import.entity_ring = ring;
    import.Com_Error = Com_Error;
    import.Com_Printf = Com_Printf;
    import.Com_DevPrintf = Com_DevPrintf;
    import.Cvar_Get = Cvar_Get;
    import.Cvar_Set = Cvar_Set;
    import.Cmd_Add = Cmd_Add;
    import.Cmd_Remove = Cmd_Remove;
    import.Cmd_ArgCount = Cmd_ArgCount;
    import.Cmd_Arg = Cmd_Arg;
    import.FS_LoadFile = FS_LoadFile;
    import.FS_FreeFile = FS_FreeFile;
    import.FS_GameDirectory = FS_GameDirectory;
    import.Mem_Alloc = Mem_Alloc;
    import.Mem_Free = Mem_Free;
    import.CD_Init = CD_Nothing;
    import.CD_Shutdown = CD_Nothing;
    import.CD_Play = CD_Play;
    import.CD_Stop = CD_Nothing;
    import.CD_Update = CD_Nothing;
    import.CD_IsEnabled = CD_IsEnabled;

    sound_export_t api = get_api(import);
    Check(api.api_version == SOUND_API_VERSION, "api_version");
    Check(api.S_Init != nullptr && api.S_Update != nullptr && api.S_Shutdown != nullptr,
          "export record filled");

    api.S_Init();
    Check(Printed("SDL3 audio driver: 'disk'.\n"), "S_Init opened the disk driver");
    Check(Printed("Sound sampling rate: 44100\n"), "S_Init reached the end of a successful start");

    auto info = commands.find("soundinfo");
    Check(info != commands.end(), "\"soundinfo\" registered");
    if (info != commands.end()) {
        // Marks where the output of "soundinfo" begins, after all that S_Init printed.
        size_t first = printed.size();
        info->second();
        const std::vector<std::string> expected = {"sounddir: sound\n",  "    1 stereo\n",
                                                   "32768 samples\n",    "    0 samplepos\n",
                                                   "   16 samplebits\n", "    1 submission_chunk\n",
                                                   "44100 speed\n"};
        // Seven fixed lines plus the pointer line, whose value differs from run to run and is
        // checked by shape below.
        Check(printed.size() - first == expected.size() + 1, "\"soundinfo\" prints eight lines");
        // Both bounds matter: with too few lines the loop stops at the end of printed.
        for (size_t i = 0; i < expected.size() && first + i < printed.size(); i++)
            Check(printed[first + i] == expected[i],
                  "soundinfo line " + std::to_string(i + 1) + ": [" + printed[first + i] + "]");
        if (printed.size() == first + expected.size() + 1) {
            const std::string &last = printed.back();
            const std::string suffix = " sound buffer\n";
            // The strict comparison demands some text before the suffix. A pointer of only zeros,
            // such as 00000000, then fails the next check as null.
            bool shape = last.size() > suffix.size() &&
                         last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
            std::string pointer = shape ? last.substr(0, last.size() - suffix.size()) : "";
            Check(shape && pointer.find_first_not_of("0") != std::string::npos,
                  "pointer line: [" + last + "]");
        }
    }

    // A sound played through frames with the device running: loading,
    // mixing with this processor's kernels, and SDL's own thread draining
    // the ring, all in this platform's build.
    const std::vector<int16_t> walked = PlayAndRead(api, "tone.wav");
    // PlayAndRead has already shut the backend down, so whatever it registered or borrowed must be
    // back by now.
    Check(commands.empty(), "S_Shutdown removed every command");
    Check(blocks_outstanding == 0, "every engine block freed");
    Check(files_outstanding == 0, "every file buffer released");
    long loud = 0;
    // Counts frames whose left and right values are both nonzero; the square wave itself never
    // passes through zero.
    for (size_t i = 0; i + 1 < walked.size(); i += 2)
        if (walked[i] != 0 && walked[i + 1] != 0) loud++;
    std::printf("disk output: %zu frames, %ld with sound on both sides\n", walked.size() / 2, loud);
    Check(!walked.empty() && loud > 0, "the tone reached the device file");

    // The band-limited conversion in this platform's build: a 22050 Hz sine
    // through the plain conversion repeats every value; filtered, a frame
    // equal to the one before it is rare.
    Cvar_Set("s_resample", "1");
    // The cvar is set before this start, and the start is needed because PlayAndRead ended the
    // previous one.
    api.S_Init();
    const std::vector<int16_t> filtered = PlayAndRead(api, "sine22.wav");
    Cvar_Set("s_resample", "0");
    long sounding = 0, repeated = 0;
    // Begins at the second frame so that i - 2 exists, and looks at the left channel only.
    for (size_t i = 2; i + 1 < filtered.size(); i += 2) {
        // Silent frames equal each other and would count as repeats.
        if (filtered[i] == 0) continue;
        sounding++;
        if (filtered[i] == filtered[i - 2]) repeated++;
    }
    std::printf("band-limited: %ld frames with sound, %ld equal to the one before\n", sounding,
                repeated);
    // Doubling the rate by repetition gives v0 v0 v1 v1, where about half the frames equal the one
    // before. The limit is under a tenth: 1001 sounding frames allow at most 100 repeats.
    Check(sounding > 1000 && repeated * 10 < sounding, "s_resample 1 filtered the 22050 Hz sine");
    Check(blocks_outstanding == 0 && files_outstanding == 0, "the second start freed everything");

    // Comes after the last S_Shutdown, since the export record's functions live in the library.
    FreeLibrary(lib);
    // The success text has no %d; printf ignores the extra argument.
    std::printf(failures == 0 ? "sound host: all checks passed\n" : "sound host: %d failures\n",
                failures);
    return failures == 0 ? 0 : 1;
}
