// One engine frame of the backend: S_Update with 16 started sounds that
// follow their entities, and 256 frame entities carrying 16 different
// looping sounds, which merge into 16 loop channels; all 32 mixing channels
// play. The device is paused and the read position moved by one 60 Hz frame
// (735 sample frames at 44100 Hz) per iteration, so each iteration spatialises,
// rebuilds the loops and paints exactly what a real frame would.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "device/device.h"
#include "frame/update.h"
#include "lifecycle/lifecycle.h"
#include "output/ring.h"
#include "playback/queue.h"
#include "state/state.h"
#include "support/fake_engine.h"
#include "support/hand_sfx.h"

extern "C" sound_export_t GetSoundAPI(sound_import_t import);

namespace {

constexpr int kLoopSounds = 16;
constexpr int kStartedSounds = 16;
constexpr int kEntities = 256;
constexpr int kFrameSamples = 735;

std::vector<int16_t> Noise(int count, unsigned seed) {
    std::vector<int16_t> values(static_cast<size_t>(count));
    for (int16_t &v : values) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(seed >> 16);
    }
    return values;
}

// The backend on the dummy driver with its device paused, so that only the
// benchmark moves the read position, and a client in the game.
bool StartFrozenBackend(fake::Engine &engine, benchmark::State &state) {
    GetSoundAPI(engine.Import());
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    S_Init();
    if (!s_started) {
        state.SkipWithError("backend did not start");
        return false;
    }
    SDL_PauseAudioDevice(SDL_GetAudioStreamDevice(s_stream));
    s_output.read_pos.store(0);

    engine.conn.state = CONN_ACTIVE;
    engine.client.sounds_ready = 1;
    engine.client.player_index = 0;
    return true;
}

// Entities on a circle around the listener, each carrying a loop at full
// volume and attenuation 1, the sound indices 1..sounds dealt round-robin.
void PlaceLoopingEntities(fake::Engine &engine, int entities, int sounds) {
    engine.client.frame_entity_count = entities;
    for (int i = 0; i < entities; i++) {
        entity_state_t &ent = engine.ring[static_cast<size_t>(i)];
        const float angle = 0.1f * static_cast<float>(i);
        ent.origin[0] = 600.0f * std::cos(angle);
        ent.origin[1] = 600.0f * std::sin(angle);
        ent.sound = static_cast<uint8_t>(i % sounds + 1);
        ent.sound_data = 128 | 1;
    }
}

void BM_UpdateFrame(benchmark::State &state) {
    fake::Engine engine;
    if (!StartFrozenBackend(engine, state)) return;
    engine.SetCvar("s_lowlatency", state.range(0) != 0 ? "1" : "0");
    const bool start_each_frame = state.range(1) != 0;

    for (int s = 0; s < kLoopSounds; s++) {
        const std::string name = "loop" + std::to_string(s) + ".wav";
        engine.client.sound_table[s + 1] =
            hand::Sfx(name.c_str(), 22050 + 100 * s, Noise(22050 + 100 * s, s + 1u));
    }
    PlaceLoopingEntities(engine, kEntities, kLoopSounds);
    for (int s = 0; s < kStartedSounds; s++) {
        const std::string name = "voice" + std::to_string(s) + ".wav";
        // A loop start keeps the sound playing for as long as the benchmark runs.
        sfx_t *sfx = hand::Sfx(name.c_str(), 30000, Noise(30000, 100u + s), 0);
        const int entnum = 2 + s;
        engine.entities[static_cast<size_t>(entnum)].smooth_origin[0] = 100.0f + 20.0f * s;
        S_StartSound(nullptr, entnum, 1, sfx, 1.0f, 1, 0.0f);
    }

    const float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, 1, 0},
                up[3] = {0, 0, 1};
    auto frame = [&] {
        const int values = s_output.samples;
        s_output.read_pos.store((s_output.read_pos.load() + 2 * kFrameSamples) % values);
        S_Update(origin, forward, right, up);
    };
    // Get past the first mix-ahead so every timed frame paints one frame's worth.
    for (int i = 0; i < 20; i++) frame();

    int playing = 0;
    for (const mixchannel_t &ch : s_mix_channels) playing += ch.sfx != nullptr;
    state.counters["channels"] = playing;

    // A shot started before each frame's update, on the same entity
    // channel, so it replaces the last one and the channels stay 32.
    sfx_t *shot = hand::Sfx("shot.wav", 44100, Noise(44100, 7u));
    for (auto _ : state) {
        if (start_each_frame) S_StartSound(nullptr, 2, 1, shot, 1.0f, 1, 0.0f);
        frame();
        benchmark::ClobberMemory();
    }
    state.counters["sample_frames"] = benchmark::Counter(
        static_cast<double>(kFrameSamples) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    S_Shutdown();
}
// lowlatency:1 keeps the unclipped mix for late starts; start:1 starts a
// sound with no delay before every frame: with the setting on, each is a
// late start that mixes the stretch ahead of the device again (the device
// here takes no passes, so the lead is its margin alone and the stretch the
// longest it can be).
BENCHMARK(BM_UpdateFrame)
    ->ArgNames({"lowlatency", "start"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The cost of a frame against the number of looping entities and the variety
// of their sounds: one S_Update per iteration with every frame entity
// carrying a loop, the sounds dealt round-robin. 16 started sounds keep all
// 32 channels playing whatever the variety, so the painting stays the same
// and the difference between columns is the loops' own.
void BM_EntityLoops(benchmark::State &state) {
    const int entities = static_cast<int>(state.range(0));
    const int sounds = static_cast<int>(state.range(1));
    fake::Engine engine;
    if (!StartFrozenBackend(engine, state)) return;
    for (int s = 0; s < sounds; s++) {
        const std::string name = "loop" + std::to_string(s) + ".wav";
        const int length = 4000 + 37 * s;
        engine.client.sound_table[s + 1] =
            hand::Sfx(name.c_str(), length, Noise(length, static_cast<unsigned>(s) + 1u));
    }
    PlaceLoopingEntities(engine, entities, sounds);
    for (int s = 0; s < kStartedSounds; s++) {
        const std::string name = "voice" + std::to_string(s) + ".wav";
        sfx_t *sfx = hand::Sfx(name.c_str(), 30000, Noise(30000, 100u + s), 0);
        S_StartSound(nullptr, 2 + s, 1, sfx, 1.0f, 1, 0.0f);
    }

    const float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, 1, 0},
                up[3] = {0, 0, 1};
    auto frame = [&] {
        s_output.read_pos.store((s_output.read_pos.load() + 2 * kFrameSamples) % s_output.samples);
        S_Update(origin, forward, right, up);
    };
    for (int i = 0; i < 20; i++) frame();
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    int playing = 0;
    for (const mixchannel_t &ch : s_mix_channels) playing += ch.sfx != nullptr;
    state.counters["channels"] = playing;
    S_Shutdown();
}
BENCHMARK(BM_EntityLoops)
    ->ArgNames({"entities", "sounds"})
    ->ArgsProduct({{64, 256, 1024}, {16, 128, 255}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
