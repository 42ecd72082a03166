#include "lifecycle/lifecycle.h"

#include <cstdio>
#include <cstdlib>

#include "device/device.h"
#include "mix/kernel_pick.h"
#include "output/ring.h"
#include "playback/queue.h"
#include "samples/registry.h"
#include "state/state.h"
#include "state/thread_check.h"
#include "streams/music.h"

namespace {

// Every slot the backend may call, the two unused ones excepted: a host
// that leaves one null would otherwise crash the first time some path
// reaches it, often long after the start and without a word. Two dozen
// comparisons once per start, so every build makes them, the shipped ones
// above all: that is where a host's mistake meets the backend.
bool ImportRecordComplete() {
    const struct {
        int slot;
        const char *name;
        bool missing;
    } slots[] = {
        {0, "client", s_import.client == nullptr},
        {1, "conn", s_import.conn == nullptr},
        {2, "client_entities", s_import.client_entities == nullptr},
        {3, "entity_ring", s_import.entity_ring == nullptr},
        {4, "Com_Error", s_import.Com_Error == nullptr},
        {5, "Com_Printf", s_import.Com_Printf == nullptr},
        {6, "Com_DevPrintf", s_import.Com_DevPrintf == nullptr},
        {7, "Cvar_Get", s_import.Cvar_Get == nullptr},
        {8, "Cvar_Set", s_import.Cvar_Set == nullptr},
        {9, "Cmd_Add", s_import.Cmd_Add == nullptr},
        {10, "Cmd_Remove", s_import.Cmd_Remove == nullptr},
        {11, "Cmd_ArgCount", s_import.Cmd_ArgCount == nullptr},
        {12, "Cmd_Arg", s_import.Cmd_Arg == nullptr},
        {15, "FS_LoadFile", s_import.FS_LoadFile == nullptr},
        {16, "FS_FreeFile", s_import.FS_FreeFile == nullptr},
        {17, "FS_GameDirectory", s_import.FS_GameDirectory == nullptr},
        {18, "Mem_Alloc", s_import.Mem_Alloc == nullptr},
        {19, "Mem_Free", s_import.Mem_Free == nullptr},
        {20, "CD_Init", s_import.CD_Init == nullptr},
        {21, "CD_Shutdown", s_import.CD_Shutdown == nullptr},
        {22, "CD_Play", s_import.CD_Play == nullptr},
        {23, "CD_Stop", s_import.CD_Stop == nullptr},
        {24, "CD_Update", s_import.CD_Update == nullptr},
        {25, "CD_IsEnabled", s_import.CD_IsEnabled == nullptr},
    };
    bool complete = true;
    for (const auto &s : slots) {
        if (!s.missing) continue;
        complete = false;
        // With no console to print to, the host's standard error is the one
        // place left that a person reads.
        if (s_import.Com_Printf != nullptr)
            s_import.Com_Printf("S_Init: import slot %d (%s) is null\n", s.slot, s.name);
        else
            std::fprintf(stderr, "S_Init: import slot %d (%s) is null\n", s.slot, s.name);
    }
    if (!complete) {
        const char *why =
            "Sound not started: the import record must set every slot but 13 and 14.\n";
        if (s_import.Com_Printf != nullptr)
            s_import.Com_Printf("%s", why);
        else
            std::fputs(why, stderr);
    }
    return complete;
}

}  // namespace

void S_Init() {
    // A host that starts the backend twice (a restart path that skipped
    // S_Shutdown) would open a second device over the first one's ring and
    // forget every cache; the first start stays as it is.
    if (s_started) {
        s_import.Com_Printf("S_Init: sound already started, ignored\n");
        return;
    }
    TONEWELL_RECORD_ENGINE_THREAD();
    if (!ImportRecordComplete()) return;
    s_import.Com_Printf("\n------- Sound initialization -------\n");

    s_initsound = s_import.Cvar_Get("s_initsound", "1", 0);
    if (CvarInt(s_initsound) == 0) {
        s_import.Com_Printf("Not initializing.\n");
        s_import.Com_Printf("------------------------------------\n");
        return;
    }

    s_volume = s_import.Cvar_Get("s_volume", "0.5", CVAR_SAVED);
    s_sounddir = s_import.Cvar_Get("s_sounddir", "sound", CVAR_SAVED);
    s_khz = s_import.Cvar_Get("s_khz", "44", CVAR_SAVED);
    s_loadas8bit = s_import.Cvar_Get("s_loadas8bit", "0", CVAR_SAVED);
    s_mixahead = s_import.Cvar_Get("s_mixahead", "0.14", CVAR_SAVED);
    s_show = s_import.Cvar_Get("s_show", "0", 0);
    s_testsound = s_import.Cvar_Get("s_testsound", "0", 0);
    s_underwater_gain_hf = s_import.Cvar_Get("s_underwater_gain_hf", "0.25", CVAR_SAVED);
    cl_camera_under_surface = s_import.Cvar_Get("cl_camera_under_surface", "0.0", 0);
    s_attn_norm = s_import.Cvar_Get("s_attn_norm", "0.0008", 0);
    s_attn_idle = s_import.Cvar_Get("s_attn_idle", "0.002", 0);
    s_attn_static = s_import.Cvar_Get("s_attn_static", "0.006", 0);
    paused = s_import.Cvar_Get("paused", "0", 0);
    s_resample = s_import.Cvar_Get("s_resample", "0", CVAR_SAVED);
    s_lowlatency = s_import.Cvar_Get("s_lowlatency", "0", CVAR_SAVED);

    s_import.Cmd_Add("play", S_Cmd_Play);
    s_import.Cmd_Add("stopsound", S_StopAll);
    s_import.Cmd_Add("soundlist", S_Cmd_SoundList);
    s_import.Cmd_Add("soundinfo", S_Cmd_SoundInfo);

    // The painter's kernels are timed once per process; doing it here, before
    // the device runs, keeps that millisecond out of the first frame, when
    // the device is already waiting for its first mix. TONEWELL_KERNELS lets
    // a player step around a kernel that misbehaves on their processor.
    S_StartKernels(std::getenv("TONEWELL_KERNELS"));

    if (SDL_BackendInit()) {
        s_started = 1;
        S_ClearRegistry();
        painted_time = 0;
        s_active = 1;
        OGG_Init();

        s_import.Com_Printf("Sound sampling rate: %i\n", s_output.speed);
        S_StopAll();
    }

    s_import.Com_Printf("------------------------------------\n");
}

void S_Shutdown() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return;

    s_import.Cmd_Remove("play");
    s_import.Cmd_Remove("stopsound");
    s_import.Cmd_Remove("soundlist");
    s_import.Cmd_Remove("soundinfo");

    S_StopAll();
    OGG_Shutdown();

    S_ClearRegistry();

    SDL_BackendShutdown();
    s_started = 0;
}

void S_Activate(int active) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    s_active = active;
    if (!active) S_StopAll();
}

void S_Cmd_SoundInfo() {
    if (!s_started) {
        s_import.Com_Printf("SDL3 sound system not started\n");
        return;
    }
    s_import.Com_Printf("sounddir: %s\n", s_sounddir->string);
    s_import.Com_Printf("%5d stereo\n", s_output.channels - 1);
    s_import.Com_Printf("%5d samples\n", s_output.samples);
    s_import.Com_Printf("%5d samplepos\n", s_output.samplepos);
    s_import.Com_Printf("%5d samplebits\n", s_output.samplebits);
    s_import.Com_Printf("%5d submission_chunk\n", s_output.submission_chunk);
    s_import.Com_Printf("%5d speed\n", s_output.speed);
    s_import.Com_Printf("%p sound buffer\n", static_cast<void *>(s_output.buffer));
}
