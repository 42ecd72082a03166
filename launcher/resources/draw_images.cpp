// Draws the executable's icon and splash bitmap at build time, so the
// repository holds the pictures as code rather than as opaque files.
//
//   draw_images <icon.ico> <splash.bmp>
//
// Runs on the build machine (it is compiled with the host compiler even when
// the game is cross-compiled), needs the C++ standard library and the stb
// image writer (for the icon's one PNG image), and writes the same bytes on
// every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 72, 96, 128, 256};
constexpr int kPngIconSize = 256;  // the one size the shell wants compressed

constexpr int kSplashWidth = 800;
constexpr int kSplashHeight = 641;
constexpr int kPixelsPerMetre = 2834;  // 72 dots per inch

struct Rgba {
    double r, g, b, a;
};

void Put16(Bytes &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
uint8_t ToByte(double v) {
    long n = std::lround(v * 255.0);
    return static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}
Rgba Mix(const Rgba &a, const Rgba &b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}
double Clamp01(double v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// ---- PNG ----

void AppendBytes(void *context, void *data, int size) {
    Bytes &out = *static_cast<Bytes *>(context);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// 8-bit RGBA, rows top-down; empty when the writer fails.
Bytes EncodePng(int width, int height, const std::vector<Rgba> &pixels) {
    Bytes rgba;
    rgba.reserve(pixels.size() * 4);
    for (const Rgba &p : pixels)
        rgba.insert(rgba.end(), {ToByte(p.r), ToByte(p.g), ToByte(p.b), ToByte(p.a)});
    Bytes png;
    if (stbi_write_png_to_func(AppendBytes, &png, width, height, 4, rgba.data(), width * 4) == 0)
        png.clear();
    return png;
}

// ---- Pictures ----

// The emblem in a unit square (x right, y up, both -1..1): a tower with a
// gate in a gold-rimmed blue disc. Transparent outside the disc.
Rgba EmblemAt(double x, double y) {
    double r = std::sqrt(x * x + y * y);
    if (r > 0.94) return {0, 0, 0, 0};
    const Rgba gold = {0.83, 0.67, 0.27, 1};
    if (r > 0.82) return Mix(gold, {0.55, 0.40, 0.12, 1}, (r - 0.82) / 0.12);

    const Rgba stone = {0.92, 0.90, 0.84, 1};
    bool in_body = std::fabs(x) < 0.30 && y > -0.58 && y < 0.36;
    bool in_merlon = y >= 0.36 && y < 0.52 && std::fabs(x) < 0.38 &&
                     static_cast<int>(std::floor((x + 0.38) / 0.152)) % 2 == 0;
    bool in_gate =
        std::fabs(x) < 0.12 && y > -0.58 && (y < -0.25 || x * x + (y + 0.25) * (y + 0.25) < 0.0144);
    bool in_window = std::fabs(x) < 0.05 && y > 0.05 && y < 0.22;
    if ((in_body || in_merlon) && !in_gate && !in_window) return stone;
    if (y < -0.58) return Mix({0.16, 0.30, 0.20, 1}, {0.08, 0.16, 0.10, 1}, (-0.58 - y) / 0.36);
    return Mix({0.20, 0.36, 0.62, 1}, {0.06, 0.10, 0.24, 1}, r / 0.82);
}

// Averages 4 x 4 samples per pixel, weighting colour by coverage, so the
// rim's edge fades out instead of showing stairs. Rows are top-down.
std::vector<Rgba> DrawIcon(int size) {
    std::vector<Rgba> pixels(static_cast<size_t>(size) * size);
    constexpr int kSub = 4;
    for (int py = 0; py < size; py++) {
        for (int px = 0; px < size; px++) {
            Rgba sum = {0, 0, 0, 0};
            for (int sy = 0; sy < kSub; sy++) {
                for (int sx = 0; sx < kSub; sx++) {
                    double x = ((px + (sx + 0.5) / kSub) / size) * 2 - 1;
                    double y = 1 - ((py + (sy + 0.5) / kSub) / size) * 2;
                    Rgba c = EmblemAt(x, y);
                    sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
                }
            }
            Rgba &out = pixels[static_cast<size_t>(py) * size + px];
            out = sum.a > 0
                      ? Rgba{sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / (kSub * kSub)}
                      : Rgba{0, 0, 0, 0};
        }
    }
    return pixels;
}

// A dusk sky over two mountain ridges with a hold on the near one.
Rgba SplashAt(int px, int py) {
    double x = px / static_cast<double>(kSplashWidth);
    double y = py / static_cast<double>(kSplashHeight);  // 0 at the top
    auto near_ridge_at = [](double u) {
        return 0.70 - 0.06 * std::sin(u * 5.0 + 2.5) - 0.03 * std::sin(u * 17.0);
    };
    const double far_ridge = 0.55 - 0.08 * std::sin(x * 9.0 + 1.0) - 0.05 * std::sin(x * 23.0);
    const double near_ridge = near_ridge_at(x);
    const double base = near_ridge_at(0.5);  // the hold stands level on the ridge
    bool in_hold = std::fabs(x - 0.5) < 0.07 && y > base - 0.18 && y < near_ridge + 0.02;
    bool in_hold_merlon = std::fabs(x - 0.5) < 0.08 && y > base - 0.22 && y <= base - 0.18 &&
                          static_cast<int>(std::floor((x - 0.42) / 0.02)) % 2 == 0;
    bool in_light = std::fabs(x - 0.5) < 0.008 && y > base - 0.14 && y < base - 0.10;
    if (in_light) return {1.0, 0.85, 0.45, 1};
    if (in_hold || in_hold_merlon) return {0.10, 0.09, 0.12, 1};
    if (y > near_ridge)
        return Mix({0.12, 0.16, 0.14, 1}, {0.04, 0.05, 0.05, 1}, Clamp01((y - near_ridge) / 0.3));
    if (y > far_ridge)
        return Mix({0.25, 0.27, 0.38, 1}, {0.18, 0.20, 0.28, 1}, Clamp01((y - far_ridge) / 0.15));
    double sun = std::exp(-((x - 0.72) * (x - 0.72) + (y - 0.48) * (y - 0.48)) * 60.0);
    Rgba sky = Mix({0.10, 0.14, 0.34, 1}, {0.93, 0.55, 0.33, 1}, Clamp01(y / 0.55));
    return Mix(sky, {1.0, 0.88, 0.60, 1}, sun);
}

// An icon image as the shell stores it: an info header with twice the
// height (colour rows, then the mask), BGRA rows bottom-up, then a 1-bit
// mask with rows padded to 32 bits, set where the pixel is transparent.
Bytes EncodeDibIcon(int size, const std::vector<Rgba> &pixels) {
    const uint32_t mask_stride = static_cast<uint32_t>((size + 31) / 32 * 4);
    const uint32_t colour_bytes = static_cast<uint32_t>(size * size * 4);
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(size));
    Put32(out, static_cast<uint32_t>(size * 2));
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, 0);   // uncompressed
    Put32(out, colour_bytes + mask_stride * static_cast<uint32_t>(size));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = size - 1; y >= 0; y--) {
        for (int x = 0; x < size; x++) {
            const Rgba &p = pixels[static_cast<size_t>(y) * size + x];
            out.insert(out.end(), {ToByte(p.b), ToByte(p.g), ToByte(p.r), ToByte(p.a)});
        }
    }
    for (int y = size - 1; y >= 0; y--) {
        Bytes row(mask_stride, 0);
        for (int x = 0; x < size; x++) {
            if (ToByte(pixels[static_cast<size_t>(y) * size + x].a) == 0)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes BuildIconFile() {
    std::vector<Bytes> images;
    for (int size : kIconSizes) {
        std::vector<Rgba> pixels = DrawIcon(size);
        images.push_back(size == kPngIconSize ? EncodePng(size, size, pixels)
                                              : EncodeDibIcon(size, pixels));
        if (images.back().empty()) return {};
    }
    constexpr int kCount = sizeof kIconSizes / sizeof kIconSizes[0];
    Bytes out;
    Put16(out, 0);  // reserved
    Put16(out, 1);  // icon, not cursor
    Put16(out, kCount);
    uint32_t offset = 6 + 16 * kCount;
    for (int i = 0; i < kCount; i++) {
        int size = kIconSizes[i];
        out.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
        out.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));
        out.push_back(0);  // no palette
        out.push_back(0);
        Put16(out, 1);   // planes
        Put16(out, 32);  // bits per pixel
        Put32(out, static_cast<uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const Bytes &image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

Bytes BuildSplashFile() {
    const uint32_t stride = (kSplashWidth * 3 + 3) / 4 * 4;
    const uint32_t image_bytes = stride * kSplashHeight;
    Bytes out = {'B', 'M'};
    Put32(out, 14 + 40 + image_bytes);
    Put32(out, 0);
    Put32(out, 14 + 40);
    Put32(out, 40);
    Put32(out, kSplashWidth);
    Put32(out, kSplashHeight);  // positive: rows bottom-up
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);  // uncompressed
    Put32(out, image_bytes);
    Put32(out, kPixelsPerMetre);
    Put32(out, kPixelsPerMetre);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = kSplashHeight - 1; y >= 0; y--) {
        size_t row_start = out.size();
        for (int x = 0; x < kSplashWidth; x++) {
            Rgba p = SplashAt(x, y);
            out.insert(out.end(), {ToByte(p.b), ToByte(p.g), ToByte(p.r)});
        }
        out.resize(row_start + stride, 0);
    }
    return out;
}

bool WriteFile(const char *path, const Bytes &bytes) {
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_images <icon.ico> <splash.bmp>\n");
        return 2;
    }
    const Bytes icon = BuildIconFile();
    if (icon.empty()) {
        std::fprintf(stderr, "draw_images: cannot encode the icon's PNG image\n");
        return 1;
    }
    if (!WriteFile(argv[1], icon)) {
        std::fprintf(stderr, "draw_images: cannot write %s\n", argv[1]);
        return 1;
    }
    if (!WriteFile(argv[2], BuildSplashFile())) {
        std::fprintf(stderr, "draw_images: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
