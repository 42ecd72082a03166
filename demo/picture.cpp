// Draws the picture of a render, to be read without any other page: a title,
// the spectrogram of the left and of the right channel on a logarithmic
// frequency axis, under them one level-over-time strip per channel in dBFS,
// a time axis in seconds, and the marks of the times the script started each
// sound, music track, entity loop and the test tone, with their legend.
//
//   render_picture RENDER.wav RENDER.events.txt RENDER.png [MARK_DELAY]
//
// A command takes effect in the next mix, which runs the mix-ahead in front
// of what the device is playing, so a sound is heard about that long after
// its command ran. The marks are drawn where the sound is heard: at the
// command's time plus MARK_DELAY seconds (default 0.14, the backend's default
// s_mixahead); the picture says so in its legend.
//
// Every part shares one time axis: a column is the same stretch of time in
// the spectrograms, the strips and the marks.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "font.h"

namespace {

constexpr int kPlotWidth = 1200;  // columns of the time axis
constexpr int kLeft = 112;        // room for the axis labels
constexpr int kRight = 24;
constexpr int kTitleHeight = 36;
constexpr int kSpectrumHeight = 210;
constexpr int kStripHeight = 72;
constexpr int kGap = 10;
constexpr int kAxisHeight = 44;
constexpr int kLegendHeight = 60;
constexpr int kTextScale = 2;  // font pixels are drawn 2x2
constexpr double kSpectrumFloorDb = -100.0;
constexpr double kLevelFloorDb = -60.0;
constexpr double kLowestHz = 40.0;
constexpr double kDefaultMarkDelay = 0.14;

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kBackground{16, 16, 22};
constexpr Rgb kText{230, 230, 230};
constexpr Rgb kDimText{160, 160, 170};
constexpr Rgb kGuide{90, 90, 110};

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Image(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) Set(x, y, kBackground);
    }
    void Set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void Fill(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) Set(x, y, c);
    }
};

int TextWidth(const std::string &s) {
    return static_cast<int>(s.size()) * (font::kWidth + 1) * kTextScale;
}
constexpr int kTextHeight = font::kHeight * kTextScale;

void DrawText(Image &img, int x, int y, const std::string &s, Rgb c) {
    for (char ch : s) {
        if (const uint8_t *rows = font::RowsOf(ch)) {
            for (int r = 0; r < font::kHeight; r++)
                for (int col = 0; col < font::kWidth; col++)
                    if (rows[r] & (0x10 >> col))
                        img.Fill(x + col * kTextScale, y + r * kTextScale, kTextScale, kTextScale,
                                 c);
        }
        x += (font::kWidth + 1) * kTextScale;
    }
}

void DrawTextRight(Image &img, int right, int y, const std::string &s, Rgb c) {
    DrawText(img, right - TextWidth(s), y, s, c);
}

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

constexpr Rgb kSoundMark{255, 210, 60};
constexpr Rgb kMusicMark{90, 220, 255};
constexpr Rgb kLoopMark{120, 255, 120};
constexpr Rgb kToneMark{255, 120, 220};

constexpr struct {
    const char *label;
    Rgb color;
} kMarkKinds[] = {{"SOUND STARTED", kSoundMark},
                  {"MUSIC", kMusicMark},
                  {"ENTITY LOOP", kLoopMark},
                  {"TEST TONE", kToneMark}};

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
            marks.push_back({seconds, kSoundMark});
        else if (command == "music")
            marks.push_back({seconds, kMusicMark});
        else if (command == "entloop" && b != "0")
            marks.push_back({seconds, kLoopMark});
        else if (command == "set" && a == "s_testsound" && b != "0")
            marks.push_back({seconds, kToneMark});
    }
    return marks;
}

// Black through blue, purple and red to yellow-white, for -100..0 dBFS.
Rgb Heat(double t) {
    static constexpr Rgb kStops[] = {{0, 0, 0},     {20, 20, 120},  {130, 30, 160},
                                     {230, 60, 50}, {255, 200, 40}, {255, 255, 230}};
    constexpr int kLast = static_cast<int>(sizeof kStops / sizeof kStops[0]) - 1;
    t = std::clamp(t, 0.0, 1.0) * kLast;
    const int i = std::min(static_cast<int>(t), kLast - 1);
    const double f = t - i;
    auto mix = [f](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a + (b - a) * f + 0.5); };
    return {mix(kStops[i].r, kStops[i + 1].r), mix(kStops[i].g, kStops[i + 1].g),
            mix(kStops[i].b, kStops[i + 1].b)};
}

void Fft(std::vector<std::complex<double>> &a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; k++, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Row 0 is the top, at the Nyquist frequency; the bottom row is kLowestHz.
double RowHz(double row, int rate) {
    const double top = rate / 2.0;
    return top * std::pow(kLowestHz / top, row / kSpectrumHeight);
}

// One panel: each column is a Hann-windowed transform centred on its time,
// each row the strongest bin inside its stretch of the log axis, in dB
// against a full-scale sine, so a quiet broadband noise stays dim beside a
// loud tone.
void DrawSpectrogram(Image &img, int left, int top, const std::vector<int16_t> &values, int rate) {
    size_t n = 256;
    while (n < static_cast<size_t>(rate) / 11) n <<= 1;
    std::vector<double> window(n);
    for (size_t i = 0; i < n; i++) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1));
    const double full_scale = 32768.0 * static_cast<double>(n) / 4.0;
    const double bin_hz = static_cast<double>(rate) / n;
    std::vector<std::complex<double>> a(n);
    const size_t frames = values.size();
    for (int x = 0; x < kPlotWidth; x++) {
        const long centre = static_cast<long>((x + 0.5) * frames / kPlotWidth);
        for (size_t i = 0; i < n; i++) {
            const long at = centre - static_cast<long>(n / 2) + static_cast<long>(i);
            const double v = at >= 0 && at < static_cast<long>(frames) ? values[at] : 0.0;
            a[i] = v * window[i];
        }
        Fft(a);
        for (int y = 0; y < kSpectrumHeight; y++) {
            const double hi = RowHz(y, rate), lo = RowHz(y + 1, rate);
            size_t b0 = static_cast<size_t>(lo / bin_hz + 0.5),
                   b1 = static_cast<size_t>(hi / bin_hz + 0.5);
            b1 = std::min(std::max(b1, b0), n / 2);
            double power = 0;
            for (size_t b = b0; b <= b1; b++) power = std::max(power, std::norm(a[b]));
            const double db =
                power > 0 ? 10.0 * std::log10(power / (full_scale * full_scale)) : kSpectrumFloorDb;
            img.Set(left + x, top + y, Heat((db - kSpectrumFloorDb) / -kSpectrumFloorDb));
        }
    }
}

void DrawFrequencyAxis(Image &img, int left, int top, int rate) {
    static constexpr struct {
        double hz;
        const char *label;
    } kTicks[] = {{50, "50"},   {100, "100"}, {200, "200"},   {500, "500"},  {1000, "1K"},
                  {2000, "2K"}, {5000, "5K"}, {10000, "10K"}, {20000, "20K"}};
    for (const auto &t : kTicks) {
        if (t.hz > rate / 2.0) break;
        const double row =
            kSpectrumHeight * std::log(t.hz / (rate / 2.0)) / std::log(kLowestHz / (rate / 2.0));
        const int y = top + static_cast<int>(row);
        img.Fill(left - 6, y, 6, 1, kText);
        for (int x = left; x < left + kPlotWidth; x += 6) img.Set(x, y, kGuide);
        DrawTextRight(img, left - 9, y - kTextHeight / 2, t.label, kDimText);
    }
}

void DrawStrip(Image &img, int left, int top, const std::vector<int16_t> &values, Rgb color) {
    const size_t frames = values.size();
    for (int x = 0; x < kPlotWidth; x++) {
        const size_t from = frames * static_cast<size_t>(x) / kPlotWidth;
        size_t to = frames * static_cast<size_t>(x + 1) / kPlotWidth;
        if (to <= from) to = from + 1;
        double sum = 0;
        for (size_t i = from; i < to && i < frames; i++) sum += double(values[i]) * values[i];
        const double rms = std::sqrt(sum / static_cast<double>(to - from)) / 32768.0;
        const double db = rms > 0 ? 20.0 * std::log10(rms) : kLevelFloorDb;
        const double level = std::fmax(0.0, (db - kLevelFloorDb) / -kLevelFloorDb);
        const int bar = static_cast<int>(level * kStripHeight);
        for (int y = 0; y < kStripHeight; y++)
            img.Set(left + x, top + y, y >= kStripHeight - bar ? color : Rgb{28, 28, 38});
    }
    for (int db : {0, -20, -40, -60}) {
        const int y = std::min(top + kStripHeight - 1,
                               top + static_cast<int>((db / kLevelFloorDb) * kStripHeight));
        if (db != 0 && db != -60)
            for (int x = left; x < left + kPlotWidth; x += 4) img.Set(x, y, kGuide);
        img.Fill(left - 6, y, 6, 1, kText);
        const int ty = std::clamp(y - kTextHeight / 2, top, top + kStripHeight - kTextHeight);
        DrawTextRight(img, left - 9, ty, std::to_string(db), kDimText);
    }
}

void DrawTimeAxis(Image &img, int left, int top, double seconds) {
    // A labelled tick every 1, 2, 5 or 10 s, whichever leaves room for the numbers.
    int step = 1;
    for (int s : {1, 2, 5, 10, 20, 60})
        if ((step = s) * kPlotWidth / seconds >= 70) break;
    for (int s = 0; s <= static_cast<int>(seconds); s++) {
        const int x = left + static_cast<int>(s / seconds * kPlotWidth);
        const bool labelled = s % step == 0;
        img.Fill(x, top, 1, labelled ? 8 : 4, kText);
        if (labelled)
            DrawText(img, x - TextWidth(std::to_string(s)) / 2, top + 11, std::to_string(s),
                     kDimText);
    }
    const std::string unit = "TIME (S)";
    DrawText(img, left + kPlotWidth / 2 - TextWidth(unit) / 2, top + 14 + kTextHeight, unit, kText);
}

std::string Fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(
            stderr, "usage: render_picture RENDER.wav RENDER.events.txt RENDER.png [MARK_DELAY]\n");
        return 2;
    }
    Render render;
    if (!ReadRender(argv[1], render)) {
        std::fprintf(stderr, "render_picture: %s is not a 16-bit stereo render\n", argv[1]);
        return 1;
    }
    const double delay = argc == 5 ? std::atof(argv[4]) : kDefaultMarkDelay;
    const double seconds = static_cast<double>(render.left.size()) / render.rate;

    const int spectrum_l = kTitleHeight, spectrum_r = spectrum_l + kSpectrumHeight + kGap;
    const int strip_l = spectrum_r + kSpectrumHeight + kGap,
              strip_r = strip_l + kStripHeight + kGap;
    const int axis = strip_r + kStripHeight + 4, legend = axis + kAxisHeight + 6;
    Image img(kLeft + kPlotWidth + kRight, legend + kLegendHeight);

    std::string name = argv[1];
    name = name.substr(name.find_last_of('/') + 1);
    DrawText(img, kLeft, 10,
             "RENDER " + name + ": " + std::to_string(render.rate) + " HZ, 16-BIT STEREO, " +
                 Fixed(seconds, 1) + " S",
             kText);

    DrawSpectrogram(img, kLeft, spectrum_l, render.left, render.rate);
    DrawSpectrogram(img, kLeft, spectrum_r, render.right, render.rate);
    DrawFrequencyAxis(img, kLeft, spectrum_l, render.rate);
    DrawFrequencyAxis(img, kLeft, spectrum_r, render.rate);
    DrawStrip(img, kLeft, strip_l, render.left, {80, 160, 255});
    DrawStrip(img, kLeft, strip_r, render.right, {255, 130, 80});
    DrawTimeAxis(img, kLeft, axis, seconds);

    // Channel names and the units of each part, in the left margin.
    for (int top : {spectrum_l, strip_l}) DrawText(img, 6, top + 4, "L", kText);
    for (int top : {spectrum_r, strip_r}) DrawText(img, 6, top + 4, "R", kText);
    for (int top : {spectrum_l, spectrum_r})
        DrawText(img, 6, top + kSpectrumHeight - kTextHeight - 2, "HZ", kDimText);
    for (int top : {strip_l, strip_r})
        DrawText(img, 6, top + kStripHeight - kTextHeight - 2, "DBFS", kDimText);

    const std::vector<Mark> marks = ReadMarks(argv[2]);
    for (const Mark &m : marks) {
        const int x = kLeft + static_cast<int>((m.seconds + delay) / seconds * kPlotWidth);
        if (x >= kLeft + kPlotWidth) continue;
        for (int y = strip_l; y < strip_r + kStripHeight; y++) img.Set(x, y, m.color);
        for (int top : {spectrum_l, spectrum_r})
            for (int y = top; y < top + 8; y++)
                img.Set(x, y, m.color);  // a notch at the top of each panel
    }

    // The legend: the marks' colours, what their place means, and the
    // spectrogram's level scale.
    int x = kLeft;
    for (const auto &[label, color] : kMarkKinds) {
        img.Fill(x, legend + 2, 12, 12, color);
        DrawText(img, x + 18, legend, label, kText);
        x += 18 + TextWidth(label) + 24;
    }
    DrawText(img, kLeft, legend + kTextHeight + 10,
             "MARKS: COMMAND TIME + " + Fixed(delay, 2) + " S MIX-AHEAD, WHEN IT IS HEARD",
             kDimText);
    const int bar_w = 200, bar_x = kLeft + kPlotWidth - bar_w;
    for (int i = 0; i < bar_w; i++)
        img.Fill(bar_x + i, legend + 2, 1, 12, Heat(static_cast<double>(i) / (bar_w - 1)));
    DrawTextRight(img, bar_x - 8, legend, "-100", kDimText);
    DrawText(img, bar_x + bar_w + 6, legend, "0", kDimText);
    DrawTextRight(img, kLeft + kPlotWidth, legend + kTextHeight + 10, "SPECTRUM, DBFS", kDimText);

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
