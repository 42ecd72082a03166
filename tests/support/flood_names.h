// Sound names chosen against an index whose hash is known in advance: every
// one lands in the same home bucket of a 4096-bucket table under the plain
// 32-bit FNV-1a, the unkeyed hash the registry's index once used. Names come
// from the server, so a hostile one can send exactly such a set; tests and
// benchmarks use it to show that the lever is gone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace flood {

inline uint32_t PlainFnv1a(const char *name) {
    uint32_t h = 2166136261u;
    for (const char *p = name; *p != '\0'; p++) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}

// The first `count` names of the form "flood/NNNNNNN.wav" that share the
// home bucket of the first one; about 4096 candidates are tried per name.
inline std::vector<std::string> Names(int count) {
    constexpr uint32_t kBucketMask = 4096 - 1;
    std::vector<std::string> out;
    uint32_t home = 0;
    char name[32];
    for (int i = 0; static_cast<int>(out.size()) < count; i++) {
        std::snprintf(name, sizeof(name), "flood/%07d.wav", i);
        const uint32_t bucket = PlainFnv1a(name) & kBucketMask;
        if (out.empty()) home = bucket;
        if (bucket == home) out.emplace_back(name);
    }
    return out;
}

}  // namespace flood
