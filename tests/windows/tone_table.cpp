// The backend's test tone from sample time 0 on, computed by the Windows C
// runtime's sine: tone_table.exe FILE FRAMES writes FRAMES stereo frames of
// 16-bit samples, as the device would receive them. A render cannot give the
// tone's first moments (its file starts once the device runs), and glibc's
// sine differs from this runtime's by one step at a few points.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/test_tone.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tone_table FILE FRAMES\n");
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    std::vector<short> samples;
    samples.reserve(2 * static_cast<size_t>(frames > 0 ? frames : 0));
    for (int t = 0; t < frames; t++) {
        const short v = tone::Sample(t);
        samples.push_back(v);
        samples.push_back(v);
    }
    FILE *f = std::fopen(argv[1], "wb");
    if (f == nullptr) return 1;
    const bool ok = std::fwrite(samples.data(), sizeof(short), samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
