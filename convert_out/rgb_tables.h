// BT.601 Y'CbCr-to-RGB tables and the pixel arithmetic of every RGB output.
//
// Fixed point: one step of an 8-bit output channel is 2^23 units. Each table
// row holds, for one sample value, the luma term (with half a step added, so
// that the final truncation rounds to nearest) and the four chroma terms.
// Channel sums are exact signed 64-bit values, clamped to 0..255.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

struct ycbcr_rgb_row {
    int64_t luma;  // base of all three channels
    int64_t cb_g;  // subtracted from green
    int64_t cb_b;  // added to blue
    int64_t cr_g;  // subtracted from green
    int64_t cr_r;  // added to red
};

using ycbcr_rgb_table = std::array<ycbcr_rgb_row, 256>;

namespace rgb_table_rule {

constexpr double kr = 0.299;
constexpr double kb = 0.114;
constexpr double kg = 1.0 - kr - kb;
constexpr double cb_to_g = 2.0 * kb * (1.0 - kb) / kg;
constexpr double cb_to_b = 2.0 * (1.0 - kb);
constexpr double cr_to_g = 2.0 * kr * (1.0 - kr) / kg;
constexpr double cr_to_r = 2.0 * (1.0 - kr);
constexpr double one_step = 8388608.0;  // 2^23
constexpr int64_t half_step = int64_t(1) << 22;

// No value of the rule lies near a rounding tie, so plain half-away rounding
// of the double result gives every term.
constexpr int64_t round_to_int(double v)
{
    return v >= 0 ? int64_t(v + 0.5) : -int64_t(-v + 0.5);
}

// chroma_scale: 219/224 keeps studio-range RGB, 255/224 stretches to full range.
constexpr ycbcr_rgb_table build(bool full_range)
{
    const double chroma_scale = full_range ? 255.0 / 224.0 : 219.0 / 224.0;
    ycbcr_rgb_table table{};
    for (int v = 0; v < 256; ++v) {
        ycbcr_rgb_row& row = table[size_t(v)];
        if (full_range) {
            const int above_black = v > 16 ? v - 16 : 0;
            row.luma = round_to_int(above_black * 255.0 / 219.0 * one_step) + half_step;
        } else {
            row.luma = int64_t(v) * int64_t(one_step) + half_step;
        }
        const double d = double(v - 128) * chroma_scale * one_step;
        row.cb_g = round_to_int(d * cb_to_g);
        row.cb_b = round_to_int(d * cb_to_b);
        row.cr_g = round_to_int(d * cr_to_g);
        row.cr_r = round_to_int(d * cr_to_r);
    }
    return table;
}

}  // namespace rgb_table_rule

// R32C: on neutral chroma Y' 16..235 gives R = G = B = 16..235.
inline constexpr ycbcr_rgb_table ycbcr_rgb_studio_tab = rgb_table_rule::build(false);
// BGR4, BGRA, ARGB, BGR3, R565, R555: Y' 16 gives 0 and Y' 235 gives 255.
inline constexpr ycbcr_rgb_table ycbcr_rgb_tab = rgb_table_rule::build(true);

// The blue, green and red contributions of one chroma sample pair.
struct chroma_terms {
    int64_t blue;
    int64_t green;
    int64_t red;
};

struct rgb_channels {
    uint8_t b, g, r;
};

inline chroma_terms make_chroma_terms(const ycbcr_rgb_table& table, uint8_t cb, uint8_t cr)
{
    const ycbcr_rgb_row& cb_row = table[cb];
    const ycbcr_rgb_row& cr_row = table[cr];
    return {cb_row.cb_b, -cb_row.cb_g - cr_row.cr_g, cr_row.cr_r};
}

// 0 below zero, 255 from 256 steps up, otherwise the whole steps of the sum.
inline uint8_t clamp_channel(int64_t sum)
{
    return uint8_t(std::clamp<int64_t>(sum >> 23, 0, 255));
}

inline rgb_channels rgb_of(const ycbcr_rgb_table& table, uint8_t y, const chroma_terms& terms)
{
    const int64_t luma = table[y].luma;
    return {clamp_channel(luma + terms.blue), clamp_channel(luma + terms.green),
            clamp_channel(luma + terms.red)};
}

// Bytes B, G, R, 255 in memory order.
inline uint32_t rgb32_pixel(const ycbcr_rgb_table& table, uint8_t y, const chroma_terms& terms)
{
    const rgb_channels c = rgb_of(table, y, terms);
    return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | 0xFF000000u;
}
