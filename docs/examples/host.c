/* A minimal engine host in C, built against the installed package by the
 * CMakeLists.txt beside it: plays a tone to the listener's left and reads
 * back what SDL's disk driver wrote (raw 16-bit stereo, no header).
 *   cmake -S . -B build -DCMAKE_PREFIX_PATH=P && cmake --build build
 *   SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE=OUT.raw build/c_host OUT.raw
 * Exits 0 when the output is not silent and louder on the left, 3 when the
 * backend did not start, 1 on any other failure. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tonewell/sound_api.h>

static client_state_t client;
static connection_state_t conn;
static client_entity_t entities[MAX_ENTITIES];
static entity_state_t ring[ENTITY_RING_SIZE];
static cvar_t cvars[32];
static int cvar_count, errors;
static unsigned char wav[44 + 2 * 11025]; /* half a second, 22050 Hz mono 16-bit */

static void Print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}
static void Error(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("error %d: ", level);
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    errors++;
}
/* Every change of a value marks the setting modified: the backend reacts to
 * the flag and clears it. */
static cvar_t *CvarSet(const char *name, const char *value) {
    cvar_t *c = NULL;
    for (int i = 0; i < cvar_count; i++)
        if (strcmp(cvars[i].name, name) == 0) c = &cvars[i];
    if (c == NULL) {
        if (cvar_count == 32) abort();
        c = &cvars[cvar_count++];
        c->name = strdup(name);
        c->default_string = strdup(value);
    }
    free(c->string);
    c->string = strdup(value);
    c->value = strtof(value, NULL);
    c->modified = 1;
    return c;
}
static cvar_t *CvarGet(const char *name, const char *value, int flags) {
    for (int i = 0; i < cvar_count; i++)
        if (strcmp(cvars[i].name, name) == 0) return &cvars[i];
    cvar_t *c = CvarSet(name, value);
    c->flags = flags;
    return c;
}
// clang-format off
/* The services this host has no use for, as small as they can be. */
static void CmdAdd(const char *name, void (*handler)(void)) { (void)name, (void)handler; }
static void CmdRemove(const char *name) { (void)name; }
static int ArgCount(void) { return 1; }
static const char *Arg(int index) { return (void)index, ""; }
static const char *GameDirectory(void) { return "."; }
static void Nothing(void) {}
static void CdPlay(int track, int looping) { (void)track, (void)looping; }
static int CdEnabled(void) { return 0; }
// clang-format on
static int LoadFile(const char *path, void **buffer) {
    const int found = strcmp(path, "sound/tone.wav") == 0;
    if (buffer != NULL) *buffer = found ? memcpy(malloc(sizeof wav), wav, sizeof wav) : NULL;
    return found ? (int)sizeof wav : -1;
}
/* Not zeroed: the backend writes every byte it reads of a block. */
static void *Alloc(int size) {
    return memset(malloc((size_t)size), 0xa5, (size_t)size);
}
static void Put(unsigned char *p, unsigned value, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = (unsigned char)(value >> (8 * i));
}
static void MakeTone(void) {
    memcpy(wav, "RIFF....WAVEfmt ", 16);
    Put(wav + 4, sizeof wav - 8, 4);
    Put(wav + 16, 16, 4), Put(wav + 20, 1, 2), Put(wav + 22, 1, 2); /* PCM, mono */
    Put(wav + 24, 22050, 4), Put(wav + 28, 44100, 4), Put(wav + 32, 2, 2), Put(wav + 34, 16, 2);
    memcpy(wav + 36, "data", 4);
    Put(wav + 40, sizeof wav - 44, 4);
    for (int i = 0; i < 11025; i++)
        Put(wav + 44 + 2 * i, (unsigned)(int)(12000 * sin(i * 2 * 3.14159265 * 440 / 22050)), 2);
}

int main(int argc, char **argv) {
    if (argc != 2) return fprintf(stderr, "usage: c_host OUTPUT.raw\n"), 1;
    void *lib = dlopen(TONEWELL_BACKEND, RTLD_NOW | RTLD_LOCAL);
    GetSoundAPI_t get_api = NULL;
    if (lib != NULL) *(void **)&get_api = dlsym(lib, "GetSoundAPI");
    if (get_api == NULL) return printf("cannot load %s: %s\n", TONEWELL_BACKEND, dlerror()), 1;

    /* Every slot but the two unused ones is set: the backend may call each. */
    // clang-format off
    sound_import_t im = {.client = &client, .conn = &conn, .client_entities = entities,
        .entity_ring = ring, .Com_Error = Error, .Com_Printf = Print, .Com_DevPrintf = Print,
        .Cvar_Get = CvarGet, .Cvar_Set = CvarSet, .Cmd_Add = CmdAdd, .Cmd_Remove = CmdRemove,
        .Cmd_ArgCount = ArgCount, .Cmd_Arg = Arg, .FS_LoadFile = LoadFile, .FS_FreeFile = free,
        .FS_GameDirectory = GameDirectory, .Mem_Alloc = Alloc, .Mem_Free = free,
        .CD_Init = Nothing, .CD_Shutdown = Nothing, .CD_Play = CdPlay, .CD_Stop = Nothing,
        .CD_Update = Nothing, .CD_IsEnabled = CdEnabled};
    // clang-format on
    const sound_export_t se = get_api(im);
    if (se.api_version != SOUND_API_VERSION) return printf("interface %d\n", se.api_version), 1;
    MakeTone();
    conn.state = CONN_ACTIVE; /* in a level: sounds are placed, not centred */
    se.S_Init();
    /* S_Init has no result: only a started backend registers a sound. */
    struct sfx_s *tone = se.S_RegisterSound("tone.wav");
    if (tone == NULL) return printf("the sound backend did not start\n"), 3;

    /* Facing +x with +z up, the right vector is -y: +y is to the left. */
    const float ear[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0},
                up[3] = {0, 0, 1}, left_of_us[3] = {0, 50, 0};
    se.S_StartSound(left_of_us, 0, 0, tone, 1.0f, 1, 0.0f);
    for (int frame = 0; frame < 80; frame++) {
        se.S_Update(ear, forward, right, up);
        nanosleep(&(struct timespec){0, 10000000}, NULL);
    }
    se.S_Shutdown();

    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) return printf("no output in %s\n", argv[1]), 1;
    double level[2] = {0, 0};
    unsigned char frame[4]; /* the device's format: 16-bit stereo */
    while (fread(frame, 1, 4, f) == 4)
        for (int side = 0; side < 2; side++)
            level[side] += fabs((double)(short)(frame[2 * side] | frame[2 * side + 1] << 8));
    fclose(f);
    printf("left %.0f, right %.0f, errors %d\n", level[0], level[1], errors);
    return level[0] > 0 && level[0] > 4 * level[1] && errors == 0 ? 0 : 1;
}
