// Mutated Ogg files, played from memory as music track 2 until they end.
//
// Each input is played twice: as it is, which exercises our check of pages
// and headers (most mutations end there), and with every page's checksum
// rewritten, so that mutations of headers and audio packets that our check
// lets through reach the decoder. The first run checks the pages past the
// headers one at a time while the track plays (the player's stretch of
// checked pages cut to a byte), so that a damaged page ends a track that
// already plays, and the decoder meets the end of what it was given at
// every page. The second run checks as the player does and resumes at a
// position taken from the input, which exercises the decoder's seek.
//
// Run with ASAN_OPTIONS=allocator_may_return_null=1: the decoder sizes some
// allocations from the file, and a request no allocator can meet must come
// back as null, as a release allocator's does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/sound_api.h"
#include "output/ring.h"
#include "state/state.h"
#include "streams/decoder.h"
#include "streams/music.h"
#include "streams/ogg_check.h"
#include "streams/raw.h"
#include "support/fake_engine.h"
#include "support/ogg_repair.h"

namespace {

constexpr int kMaxUpdates = 20000;  // far more than the longest track a corpus file holds

fake::Engine *engine;

void Setup() {
    engine = new fake::Engine;
    s_import = engine->Import();
    // The raw stream needs only a started backend and an output rate; the
    // device itself plays no part here.
    s_started = 1;
    s_output.speed = 44100;
    OGG_Init();
}

void Play(const std::vector<uint8_t> &file, int position) {
    engine->files["music/Track02.ogg"] = file;
    painted_time = 0;
    raw_end = 0;
    OGG_PlayTrack(2, position, 0);
    for (int n = 0; n < kMaxUpdates && OGG_PlayerState().stopped == 0; n++) {
        OGG_Update();
        // The mixer takes what was queued.
        if (raw_end - painted_time > RAW_RING_SIZE) __builtin_trap();
        painted_time = raw_end;
    }
    OGG_Stop();
    if (engine->open_file_buffers != 0) __builtin_trap();
    // The decoder's blocks stay reachable through the list that tracks
    // them, so the leak checker cannot see one that is lost: count them.
    if (OGG_DecoderBlocksInUse() != 0) __builtin_trap();
    engine->cd_calls.clear();
    engine->console.clear();
    engine->files_loaded.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (engine == nullptr) Setup();
    std::vector<uint8_t> file(data, data + size);
    OGG_SetCheckAhead(1);
    Play(file, 0);
    OGG_SetCheckAhead(kOggCheckAhead);
    OggCheck_RepairCrcs(file.data(), file.size());
    const int position = size > 0 ? data[size - 1] * 1000 : 0;
    Play(file, position);
    return 0;
}
