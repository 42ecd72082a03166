// Arbitrary bytes as a sound file, through the whole loader: reader, cache
// builder and the file buffer's release, at both output rates and with
// 8-bit loading on and off.
//
// The fake engine's file buffers carry a spare zero byte; here every file
// is copied into a block of exactly its size, so that reading one byte past
// the end is caught. Every cache built is checked and read in full before
// it is freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output/ring.h"
#include "samples/cache.h"
#include "state/state.h"
#include "support/fake_engine.h"

namespace {

fake::Engine *engine = nullptr;
int (*engine_load)(const char *, void **) = nullptr;
void (*engine_free)(void *) = nullptr;
int open_buffers = 0;

int ExactLoad(const char *path, void **buffer) {
    if (buffer == nullptr) return engine_load(path, nullptr);
    void *loaded = nullptr;
    const int length = engine_load(path, &loaded);
    if (loaded == nullptr) {
        *buffer = nullptr;
        return length;
    }
    void *copy = std::malloc(static_cast<size_t>(length > 0 ? length : 0));
    if (copy == nullptr) copy = std::malloc(1);
    if (length > 0) std::memcpy(copy, loaded, static_cast<size_t>(length));
    engine_free(loaded);
    open_buffers++;
    *buffer = copy;
    return length;
}

void ExactFree(void *buffer) {
    open_buffers--;
    std::free(buffer);
}

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "wav_fuzzer: %s\n", what);
    std::abort();
}

void CheckCache(const samplecache_t *sc) {
    if (sc->length < 1) Fail("cache of no values");
    if (sc->width != 1 && sc->width != 2) Fail("cache width neither 1 nor 2");
    if (sc->stereo != 0) Fail("cache claims two streams");
    if (sc->loopstart != -1 && (sc->loopstart < 0 || sc->loopstart >= sc->length))
        Fail("loop start outside the cache");
    if (sc->speed != s_output.speed) Fail("cache speed is not the output rate");
    auto block = engine->blocks.find(const_cast<samplecache_t *>(sc));
    if (block == engine->blocks.end()) Fail("cache is not an engine block");
    if (static_cast<int64_t>(block->second) <
        static_cast<int64_t>(sizeof(samplecache_t)) + int64_t{sc->length} * sc->width)
        Fail("cache block too small for its values");
    // Touch every value, so that the sanitizer sees the whole range.
    unsigned sum = 0;
    for (int64_t i = 0; i < int64_t{sc->length} * sc->width; i++) sum += sc->data[i];
    volatile unsigned sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static fake::Engine fuzz_engine;
    engine = &fuzz_engine;
    s_import = engine->Import();
    engine_load = s_import.FS_LoadFile;
    engine_free = s_import.FS_FreeFile;
    s_import.FS_LoadFile = ExactLoad;
    s_import.FS_FreeFile = ExactFree;
    // Caches of a few megabytes cover every real rate for inputs of the
    // fuzzer's size; a file claiming a rate of a few values per second
    // asks for hundreds. Refusing those takes the loader's allocation
    // failure path and keeps each run fast.
    engine->refuse_alloc = [](int size) { return size > (4 << 20); };
    s_sounddir = engine->SetCvar("s_sounddir", "sound");
    s_loadas8bit = engine->SetCvar("s_loadas8bit", "0");
    // The loader builds nothing while the backend is not started; the device
    // itself plays no part here.
    s_started = 1;
    s_output.speed = 44100;

    // A run in which no input can load would pass while testing nothing:
    // make sure a plain file (mono, 16-bit, two values) becomes a cache.
    static const uint8_t plain[] = {'R',  'I',  'F', 'F', 40,   0,    0,    0, 'W', 'A', 'V', 'E',
                                    'f',  'm',  't', ' ', 16,   0,    0,    0, 1,   0,   1,   0,
                                    0x44, 0xAC, 0,   0,   0x88, 0x58, 0x01, 0, 2,   0,   16,  0,
                                    'd',  'a',  't', 'a', 4,    0,    0,    0, 1,   0,   2,   0};
    engine->files["sound/plain.wav"].assign(plain, plain + sizeof plain);
    sfx_t sfx{};
    std::strcpy(sfx.name, "plain.wav");
    samplecache_t *sc = S_LoadSound(&sfx);
    if (sc == nullptr || sc->length != 2) Fail("a plain file does not load: the harness is broken");
    s_import.Mem_Free(sc);
    engine->files.erase("sound/plain.wav");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    engine->files["sound/fuzz.wav"].assign(data, data + size);

    struct Setting {
        int speed;
        const char *as8bit;
    };
    static const Setting settings[] = {{44100, "0"}, {22050, "1"}};
    for (const Setting &setting : settings) {
        s_output.speed = setting.speed;
        s_loadas8bit = engine->SetCvar("s_loadas8bit", setting.as8bit);

        sfx_t sfx{};
        std::strcpy(sfx.name, "fuzz.wav");
        samplecache_t *sc = S_LoadSound(&sfx);
        if (open_buffers != 0) Fail("file buffer not released");
        if (sc != sfx.cache) Fail("returned cache is not the entry's");
        if (sc != nullptr) {
            CheckCache(sc);
            s_import.Mem_Free(sc);
        }
        if (!engine->blocks.empty()) Fail("engine block left behind");

        // The fake engine records everything; keep it from growing.
        engine->console.clear();
        engine->files_loaded.clear();
        engine->alloc_sizes.clear();
    }
    return 0;
}
