/*
 * Synthesises repeatable 8-bit test pictures and converts them between planar and packed 4:2:2
 * layouts. test_picture evaluates luma and chroma as functions of sample position and picture
 * time, then adds noise seeded from the picture number, so a picture can be produced alone and in
 * any order with the same result. The only state kept between calls is the sine table, filled on
 * first use. pack_yuy2 accepts 4:2:0 or 4:2:2 planes, whereas unpack_yuy2 returns 4:2:2 whatever
 * chroma format the geometry names.
 */
#include "conformance/test_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace conformance {

namespace {

// Has to stay a power of two, because wave wraps its index with the mask sine_steps - 1.
constexpr int sine_steps = 4096;
constexpr double two_pi = 6.283185307179586;

const std::array<float, sine_steps>& sine_table()
{
    static const std::array<float, sine_steps> table = [] {
        std::array<float, sine_steps> t{};
        for (int i = 0; i < sine_steps; ++i) t[size_t(i)] = float(std::sin(two_pi * i / sine_steps));
        return t;
    }();
    return table;
}

// sin(2 pi * turns), by table.
inline float wave(double turns)
{
    // Subtracting the floor leaves the fraction of a turn for negative input too: -0.25 becomes
    // 0.75, index 3072, value -1. A tiny negative input can round up to exactly 1.0, and the mask
    // then wraps index 4096 back to 0.
    const double f = turns - std::floor(turns);
    return sine_table()[size_t(int(f * sine_steps) & (sine_steps - 1))];
}

// Fine grain fixed to the texture: a hash of the integer texture position.
inline int grain(int u, int v, uint32_t seed)
{
    // Negative positions convert to unsigned modulo 2^32, so the hash is well defined on both
    // sides of the origin.
    uint32_t h = uint32_t(u) * 0x9E3779B1u ^ uint32_t(v) * 0x85EBCA77u ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // The low five bits give -16 to 15, which luma_at scales by 0.6 to between -9.6 and 9.
    return int(h & 31) - 16;
}

struct scene {
    double pan_x, pan_y;     // pels per picture
    double freq_a, freq_b;   // turns per pel of the two background waves
    double zoom_rate;        // relative scale change per picture
    double luma_base;
    double cb_base, cr_base;
    uint32_t seed;
};

constexpr scene scenes[2] = {
    {2.5, 1.25, 1.0 / 23.0, 1.0 / 9.5, 0.035, 120.0, 110.0, 150.0, 0x1234567u},
    {-1.75, 2.0, 1.0 / 13.0, 1.0 / 31.0, -0.03, 100.0, 150.0, 105.0, 0x7654321u},
};

// Luma of one sample at picture time t (in pictures).
double luma_at(const picture_geometry& g, const scene& s, double t, int x, int y)
{
    // Panning moves the sampling point through a fixed texture. With pan_x 2.5, what is at column
    // 10 in one picture is at column 7.5 in the next, so the content drifts left.
    const double u = x + s.pan_x * t, v = y + s.pan_y * t;
    double value = s.luma_base + 38.0 * wave(u * s.freq_a + 0.3 * wave(v / 97.0)) * wave(v * s.freq_a * 0.8) +
                   20.0 * wave((u - 0.6 * v) * s.freq_b) + grain(int(std::floor(u)), int(std::floor(v)), s.seed) * 0.6;
    // A zooming ring pattern in the middle third.
    const double cx = g.width * 0.5, cy = g.height * 0.5;
    const double dx = x - cx, dy = y - cy;
    const double radius = std::min(g.width, g.height) / 3.0;
    if (dx * dx + dy * dy < radius * radius) {
        const double scale = 1.0 + s.zoom_rate * t;
        // Dividing by the scale stretches the rings: at t = 10 the first scene has scale 1.35, so
        // the 11-pel ring spacing becomes 14.85 pels.
        const double r = std::sqrt(dx * dx + dy * dy) / scale;
        value = 128.0 + 70.0 * wave(r / 11.0) + 25.0 * wave(std::atan2(dy, dx) * 6.0 / two_pi) * wave(r / 37.0);
    }
    // An object moving right and down, with a texture of its own.
    const double ox = g.width * 0.1 + 3.5 * t, oy = g.height * 0.15 + 1.5 * t;
    const double ow = g.width / 6.0, oh = g.height / 5.0;
    // Tested last, so the object covers both the ring pattern and the background. Its checks are
    // 4x4 pels, alternating between 200 and 150 before the ripple of up to 8 is added.
    if (x >= ox && x < ox + ow && y >= oy && y < oy + oh)
        value = 200.0 - 50.0 * (((int(x - ox) >> 2) ^ (int(y - oy) >> 2)) & 1) + 8.0 * wave((x - ox) / 7.0);
    return value;
}

// Takes x and y in luma pels, so that colour pans at the same speed as the luma background.
double chroma_at(const scene& s, double base, double t, double x, double y, double phase)
{
    const double u = x + s.pan_x * t, v = y + s.pan_y * t;
    return base + 40.0 * wave(u / 150.0 + phase) * wave(v / 110.0) + 12.0 * wave((u + v) / 19.0 + phase);
}

inline uint8_t clip(double v)
{
    // Clamping comes before the rounding half, so the largest value, 235.5, still truncates to
    // 235.
    return uint8_t(std::clamp(v, 16.0, 235.0) + 0.5);
}

// Noise that changes with every picture.
struct noise_source {
    uint32_t state;
    int next()
    {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % 7) - 3;
    }
};

}  // namespace

std::vector<uint8_t> test_picture(const picture_geometry& g, int n)
{
    std::vector<uint8_t> planes(g.picture_bytes());
    const scene& s = scenes[(g.scene_cut >= 0 && n >= g.scene_cut) ? 1 : 0];
    // Time restarts at the cut: with scene_cut 10, picture 12 is drawn from the second scene at
    // time 2.
    const double local = (g.scene_cut >= 0 && n >= g.scene_cut) ? n - g.scene_cut : n;
    // Lines of the field shown second are sampled half a picture later
    // (chroma lines alternate between the fields as luma lines do).
    auto line_time = [&](int line) {
        if (!g.interlaced) return local;
        const bool bottom = (line & 1) != 0;
        // The two flags are equal just for lines of the later field: odd lines when the top field
        // is first, even lines when it is not.
        return bottom == g.top_field_first ? local + 0.5 : local;
    };
    // One generator runs through all luma samples and then through Cb and Cr alternately, so
    // reordering the loops changes the noise in the picture.
    noise_source noise{0x9E37u + uint32_t(n) * 7919u};
    uint8_t* luma = planes.data();
    for (int y = 0; y < g.height; ++y) {
        const double t = line_time(y);
        for (int x = 0; x < g.width; ++x) luma[size_t(y) * g.width + x] = clip(luma_at(g, s, t, x, y) + noise.next());
    }
    uint8_t* cb = planes.data() + g.luma_bytes();
    uint8_t* cr = cb + g.chroma_bytes();
    const int cw = g.chroma_width(), ch = g.chroma_height();
    // Luma rows per chroma row, which turns a chroma row into the luma position chroma_at expects.
    const double vertical = g.chroma_format == 2 ? 1.0 : 2.0;
    for (int y = 0; y < ch; ++y) {
        const double t = line_time(y);
        for (int x = 0; x < cw; ++x) {
            const size_t i = size_t(y) * cw + x;
            // Integer division truncates toward zero, so chroma noise is only -1 to 1.
            cb[i] = clip(chroma_at(s, s.cb_base, t, 2.0 * x, vertical * y, 0.0) + noise.next() / 2);
            cr[i] = clip(chroma_at(s, s.cr_base, t, 2.0 * x, vertical * y, 0.37) + noise.next() / 2);
        }
    }
    return planes;
}

std::vector<uint8_t> pack_yuy2(const picture_geometry& g, const std::vector<uint8_t>& planar)
{
    std::vector<uint8_t> packed(g.luma_bytes() * 2);
    const uint8_t* cb = planar.data() + g.luma_bytes();
    const uint8_t* cr = cb + g.chroma_bytes();
    const int cw = g.chroma_width();
    for (int y = 0; y < g.height; ++y) {
        // For 4:2:0 input each chroma row is used twice: luma rows 6 and 7 both take chroma row 3.
        const int cy = g.chroma_format == 2 ? y : y / 2;
        uint8_t* row = packed.data() + size_t(y) * g.width * 2;
        for (int x = 0; x < cw; ++x) {
            row[4 * x + 0] = planar[size_t(y) * g.width + 2 * x];
            row[4 * x + 1] = cb[size_t(cy) * cw + x];
            row[4 * x + 2] = planar[size_t(y) * g.width + 2 * x + 1];
            row[4 * x + 3] = cr[size_t(cy) * cw + x];
        }
    }
    return packed;
}

std::vector<uint8_t> unpack_yuy2(const picture_geometry& g, const uint8_t* packed, int stride)
{
    // The sizes and plane offsets below must describe the 4:2:2 output, so the format is
    // overridden in a copy.
    picture_geometry g422 = g;
    g422.chroma_format = 2;
    std::vector<uint8_t> planar(g422.picture_bytes());
    uint8_t* cb = planar.data() + g422.luma_bytes();
    uint8_t* cr = cb + g422.chroma_bytes();
    const int cw = g422.chroma_width();
    for (int y = 0; y < g.height; ++y) {
        const uint8_t* row = packed + size_t(y) * size_t(stride);
        for (int x = 0; x < cw; ++x) {
            planar[size_t(y) * g.width + 2 * x] = row[4 * x + 0];
            cb[size_t(y) * cw + x] = row[4 * x + 1];
            planar[size_t(y) * g.width + 2 * x + 1] = row[4 * x + 2];
            cr[size_t(y) * cw + x] = row[4 * x + 3];
        }
    }
    return planar;
}

}  // namespace conformance
