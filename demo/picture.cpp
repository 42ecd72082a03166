// Draws the picture of a render: the spectrogram of both channels (drawn by
// sox), and under it one level-over-time strip per channel, marked at the
// times the script started each sound and music track.
//
//   render_picture RENDER.wav RENDER.events.txt RENDER.png
//
// The strips share the spectrogram's time axis: one column is the same
// stretch of time in every part of the picture. Ticks under the strips mark
// each second.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1200;          // columns of the time axis
constexpr int kSpectrumHeight = 257;  // rows per channel in sox's spectrogram
constexpr int kStripHeight = 90;
constexpr int kGap = 6;
constexpr int kTickHeight = 8;
constexpr double kFloorDb = -60.0;

struct Rgb {
    uint8_t r, g, b;
};

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    void Set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
};

struct Render {
    int rate = 0;
    std::vector<int16_t> left, right;
};

uint32_t LE(const std::string &s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Only the renders' own layout: 16-bit stereo PCM after a 44-byte header.
bool ReadRender(const char *path, Render &out) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string d = s.str();
    if (d.size() < 44 || d.compare(0, 4, "RIFF") != 0 || LE(d, 22, 2) != 2 || LE(d, 34, 2) != 16)
        return false;
    out.rate = static_cast<int>(LE(d, 24, 4));
    const size_t frames = (d.size() - 44) / 4;
    for (size_t i = 0; i < frames; i++) {
        out.left.push_back(static_cast<int16_t>(LE(d, 44 + 4 * i, 2)));
        out.right.push_back(static_cast<int16_t>(LE(d, 46 + 4 * i, 2)));
    }
    return out.rate > 0 && frames > 0;
}

struct Mark {
    double seconds;
    Rgb color;
};

// Commands that start something audible, each kind in its own colour.
std::vector<Mark> ReadMarks(const char *path) {
    std::vector<Mark> marks;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        double seconds;
        unsigned long long frame;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lf %llu %n", &seconds, &frame, &used) < 2) continue;
        std::istringstream words(line.substr(static_cast<size_t>(used)));
        std::string command, a, b;
        words >> command >> a >> b;
        if (command == "startsound" || command == "localsound" || command == "play")
            marks.push_back({seconds, {255, 210, 60}});
        else if (command == "music")
            marks.push_back({seconds, {90, 220, 255}});
        else if (command == "entloop" && b != "0")
            marks.push_back({seconds, {120, 255, 120}});
        else if (command == "set" && a == "s_testsound" && b != "0")
            marks.push_back({seconds, {255, 120, 220}});
    }
    return marks;
}

bool ReadPng(const std::string &path, Image &img) {
    png_image p;
    std::memset(&p, 0, sizeof p);
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&p, path.c_str())) return false;
    p.format = PNG_FORMAT_RGB;
    img.width = static_cast<int>(p.width);
    img.height = static_cast<int>(p.height);
    img.rgb.assign(PNG_IMAGE_SIZE(p), 0);
    return png_image_finish_read(&p, nullptr, img.rgb.data(), 0, nullptr) != 0;
}

void DrawStrip(Image &img, int top, const std::vector<int16_t> &values, Rgb color) {
    const size_t frames = values.size();
    for (int x = 0; x < img.width; x++) {
        const size_t from = frames * static_cast<size_t>(x) / static_cast<size_t>(img.width);
        size_t to = frames * static_cast<size_t>(x + 1) / static_cast<size_t>(img.width);
        if (to <= from) to = from + 1;
        double sum = 0;
        for (size_t i = from; i < to && i < frames; i++) sum += double(values[i]) * values[i];
        const double rms = std::sqrt(sum / static_cast<double>(to - from)) / 32768.0;
        const double db = rms > 0 ? 20.0 * std::log10(rms) : kFloorDb;
        const double level = std::fmax(0.0, (db - kFloorDb) / -kFloorDb);
        const int bar = static_cast<int>(level * kStripHeight);
        for (int y = 0; y < kStripHeight; y++) {
            const bool lit = y >= kStripHeight - bar;
            img.Set(x, top + y, lit ? color : Rgb{24, 24, 32});
        }
    }
    // -20 and -40 dBFS guides
    for (int db : {-20, -40}) {
        const int y = top + static_cast<int>((db / kFloorDb) * kStripHeight);
        for (int x = 0; x < img.width; x += 4) img.Set(x, y, {90, 90, 110});
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_picture RENDER.wav RENDER.events.txt RENDER.png\n");
        return 2;
    }
    Render render;
    if (!ReadRender(argv[1], render)) {
        std::fprintf(stderr, "render_picture: %s is not a 16-bit stereo render\n", argv[1]);
        return 1;
    }
    const std::string spectrum_path = std::string(argv[3]) + ".spectrogram.png";
    const std::string sox = "sox '" + std::string(argv[1]) + "' -n spectrogram -r -x " +
                            std::to_string(kWidth) + " -y " + std::to_string(kSpectrumHeight) +
                            " -z 90 -o '" + spectrum_path + "'";
    Image spectrum;
    if (std::system(sox.c_str()) != 0 || !ReadPng(spectrum_path, spectrum)) {
        std::fprintf(stderr, "render_picture: sox could not draw the spectrogram of %s\n", argv[1]);
        return 1;
    }
    std::remove(spectrum_path.c_str());

    Image img;
    img.width = spectrum.width;
    const int strips_top = spectrum.height + kGap;
    img.height = strips_top + 2 * kStripHeight + kGap + kTickHeight;
    img.rgb.assign(static_cast<size_t>(img.width) * img.height * 3, 0);
    std::memcpy(img.rgb.data(), spectrum.rgb.data(), spectrum.rgb.size());

    DrawStrip(img, strips_top, render.left, {80, 160, 255});
    DrawStrip(img, strips_top + kStripHeight + kGap, render.right, {255, 130, 80});

    const double seconds = static_cast<double>(render.left.size()) / render.rate;
    const int ticks_top = strips_top + 2 * kStripHeight + kGap;
    for (int s = 0; s <= static_cast<int>(seconds); s++) {
        const int x = static_cast<int>(s / seconds * img.width);
        for (int y = 0; y < (s % 5 == 0 ? kTickHeight : kTickHeight / 2); y++)
            img.Set(x, ticks_top + y, {220, 220, 220});
    }
    for (const Mark &m : ReadMarks(argv[2])) {
        const int x = static_cast<int>(m.seconds / seconds * img.width);
        for (int y = strips_top; y < ticks_top; y++) img.Set(x, y, m.color);
        for (int y = 0; y < 6; y++) img.Set(x, y, m.color);  // a notch at the top as well
    }

    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(img.width);
    out.height = static_cast<png_uint_32>(img.height);
    out.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&out, argv[3], 0, img.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "render_picture: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
