// The sound registry's lookups and a level's registration, at table sizes
// from a small level's to a full one's. A lookup must cost the same whatever
// the table holds; a level's registration must grow with its size alone.
// The linear walk the registry once made is measured beside it as the anchor,
// and names a server could choose against a hash known in advance beside
// ordinary ones.
//
// The backend is marked started without a device or settings, so that
// S_RegistrationEnd's loads return at once and only the registry is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "samples/registry.h"
#include "state/state.h"
#include "support/fake_engine.h"
#include "support/flood_names.h"

namespace {

// Names shaped as a game's are: a folder or two, a word and a number.
std::string SoundName(int set, int i) {
    char name[kMaxSfxName];
    std::snprintf(name, sizeof(name), "world/level%d/ambient_%04d.wav", set, i);
    return name;
}

void ResetTable(fake::Engine &engine) {
    s_import = engine.Import();
    S_ClearRegistry();
    s_started = 1;
    s_reg_open = 0;
}

void Register(int set, int count) {
    for (int i = 0; i < count; i++) S_FindName(SoundName(set, i).c_str(), 1);
}

std::vector<std::string> Names(int set, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(SoundName(set, i));
    return names;
}

void BM_FindRegistered(benchmark::State &state) {
    fake::Engine engine;
    ResetTable(engine);
    const int count = static_cast<int>(state.range(0));
    Register(0, count);
    const std::vector<std::string> names = Names(0, count);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(S_FindName(names[i].c_str(), 0));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_FindRegistered)->Arg(16)->Arg(1500);

void BM_FindUnknown(benchmark::State &state) {
    fake::Engine engine;
    ResetTable(engine);
    Register(0, static_cast<int>(state.range(0)));
    const std::vector<std::string> names = Names(1, 1024);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(S_FindName(names[i].c_str(), 0));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_FindUnknown)->Arg(16)->Arg(1500);

// A server's names chosen to share one home bucket of an unkeyed index
// (support/flood_names.h): 1500 registered, 1024 more looked up and missing.
constexpr int kFloodRegistered = 1500;
constexpr int kFloodMissing = 1024;

const std::vector<std::string> &FloodNames() {
    static const std::vector<std::string> names = flood::Names(kFloodRegistered + kFloodMissing);
    return names;
}

void BM_FindRegisteredFlooded(benchmark::State &state) {
    fake::Engine engine;
    ResetTable(engine);
    const std::vector<std::string> &names = FloodNames();
    for (int i = 0; i < kFloodRegistered; i++) S_FindName(names[static_cast<size_t>(i)].c_str(), 1);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(S_FindName(names[i].c_str(), 0));
        if (++i == kFloodRegistered) i = 0;
    }
}
BENCHMARK(BM_FindRegisteredFlooded);

void BM_FindUnknownFlooded(benchmark::State &state) {
    fake::Engine engine;
    ResetTable(engine);
    const std::vector<std::string> &names = FloodNames();
    for (int i = 0; i < kFloodRegistered; i++) S_FindName(names[static_cast<size_t>(i)].c_str(), 1);
    size_t i = kFloodRegistered;
    for (auto _ : state) {
        benchmark::DoNotOptimize(S_FindName(names[i].c_str(), 0));
        if (++i == names.size()) i = kFloodRegistered;
    }
}
BENCHMARK(BM_FindUnknownFlooded);

// The walk in index order that lookups were before the index: the anchor.
const sfx_t *LinearFind(const char *name) {
    for (int i = 0; i < sfx_count; i++)
        if (std::strcmp(sfx_table[static_cast<size_t>(i)].name, name) == 0)
            return &sfx_table[static_cast<size_t>(i)];
    return nullptr;
}

void BM_LinearWalkAnchor(benchmark::State &state) {
    fake::Engine engine;
    ResetTable(engine);
    const int count = static_cast<int>(state.range(0));
    Register(0, count);
    const std::vector<std::string> names = Names(0, count);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LinearFind(names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_LinearWalkAnchor)->Arg(16)->Arg(1500);

// One level after another, each bringing 32 sounds of its own and dropping
// 32 of the previous one's, so that every window keeps most entries, releases
// some and reuses their slots (a full table holds one level and the next
// one's new sounds).
constexpr int kLevelTurnover = 32;

void BM_RegisterLevel(benchmark::State &state) {
    fake::Engine engine;
    ResetTable(engine);
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> names = Names(0, count + kLevelTurnover);
    int level = 0;
    for (auto _ : state) {
        const int first = level * kLevelTurnover;
        S_RegistrationBegin();
        for (int i = first; i < first + count; i++)
            S_RegisterSound(names[static_cast<size_t>(i)].c_str());
        S_RegistrationEnd();
        level ^= 1;
    }
    if (!engine.Errors().empty()) state.SkipWithError(engine.Errors()[0].c_str());
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}
BENCHMARK(BM_RegisterLevel)->Arg(18)->Arg(100)->Arg(500)->Arg(1000)->Arg(1500)->Complexity();

}  // namespace
