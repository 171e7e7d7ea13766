// The two BT.601 RGB to Y'CbCr lookup tables, built at compile time.
//
// Row v (component value v) holds four words:
//   word 0, read in the row of R: luma of R in bits 16-31, Cr of R in bits 0-15
//   word 1, read in the row of G: the same for G
//   word 2, read in the row of B: the same for B
//   word 3, the Cb word: R field bits 0-10 (1/32 level), G field bits 11-21
//           (1/16 level), B field bits 22-31 (1/8 level)
// Luma and Cr count 1/256 of a level. The halves that make truncation round
// to the nearest level are held in the tables, so a kernel only adds words,
// masks and shifts:
//   s = word0[R] + word1[G] + word2[B];  Y' = s >> 24;  Cr part = s & 0xFFFF
//   Cb term = R field of word3[R] + 2 * G field of word3[G] + 4 * B field of word3[B]
//   4:2:0 (four pixels): Cr = sum of Cr parts >> 10, Cb = sum of Cb terms >> 7
//   4:2:2 (two pixels):  Cr = sum of Cr parts >> 9,  Cb = sum of Cb terms >> 6
#pragma once

#include <array>
#include <cstdint>

using rgb_table = std::array<uint32_t, 1024>;

namespace rgb_table_rules {

// Field value of row v: floor(offset + slope * v + 0.5), limited to [low, high].
struct field_rule {
    double offset;
    double slope;
    int64_t low = 0;
    int64_t high = 0xFFFF;
};

struct table_rules {
    field_rule luma_r, luma_g, luma_b;
    field_rule cr_r, cr_g, cr_b;
    field_rule cb_r, cb_g, cb_b;
};

constexpr int64_t floor_to_integer(double x)
{
    const auto t = static_cast<int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

constexpr uint32_t field_value(const field_rule& rule, int v)
{
    int64_t x = floor_to_integer(rule.offset + rule.slope * v + 0.5);
    if (x < rule.low)
        x = rule.low;
    if (x > rule.high)
        x = rule.high;
    return static_cast<uint32_t>(x);
}

constexpr rgb_table make_table(const table_rules& t)
{
    rgb_table tab{};
    for (int v = 0; v < 256; ++v) {
        uint32_t* row = &tab[static_cast<std::size_t>(4 * v)];
        row[0] = (field_value(t.luma_r, v) << 16) | field_value(t.cr_r, v);
        row[1] = (field_value(t.luma_g, v) << 16) | field_value(t.cr_g, v);
        row[2] = (field_value(t.luma_b, v) << 16) | field_value(t.cr_b, v);
        row[3] = field_value(t.cb_r, v) | (field_value(t.cb_g, v) << 11) |
                 (field_value(t.cb_b, v) << 22);
    }
    return tab;
}

// BT.601 weights. The quotients are evaluated as written, left to right.
inline constexpr double kr = 0.299, kg = 0.587, kb = 0.114;
inline constexpr double cr_div = 1.402; // 2 * (1 - kr)
inline constexpr double cb_div = 1.772; // 2 * (1 - kb)

// Full-range RGB (0-255) to studio-range Y'CbCr.
inline constexpr table_rules full_range{
    .luma_r = {0, kr * 219 / 255 * 256},
    .luma_g = {4224, kg * 219 / 255 * 256}, // luma offset 16.5 levels
    .luma_b = {0, kb * 219 / 255 * 256},
    .cr_r = {0, 0.5 * 224 / 255 * 256},
    .cr_g = {27520, -kg / cr_div * 224 / 255 * 256}, // 107.5 of the 128.5 Cr offset
    .cr_b = {5376, -kb / cr_div * 224 / 255 * 256},  // the other 21
    .cb_r = {1391.36, -kr / cb_div * 224 / 255 * 32},
    .cb_g = {1360.13, -kg / cb_div * 224 / 255 * 16},
    .cb_b = {-0.01, 0.5 * 224 / 255 * 8},
};

// Studio-range RGB (16-235) to Y'CbCr without a change of levels, bounded so
// that every pixel stays within 0-255.
inline constexpr table_rules studio_range{
    .luma_r = {0.01, kr * 256},
    .luma_g = {128.01, kg * 256},
    .luma_b = {0.03, kb * 256},
    .cr_r = {0, 0.5 * 224 / 219 * 256, 0, 32637},
    .cr_g = {27520, -kg / cr_div * 224 / 219 * 256},
    .cr_b = {5376, -kb / cr_div * 224 / 219 * 256},
    .cb_r = {1392, -kr / cb_div * 224 / 219 * 32},
    .cb_g = {1360.15, -kg / cb_div * 224 / 219 * 16},
    .cb_b = {-0.09, 0.5 * 224 / 219 * 8, 0, 1019},
};

} // namespace rgb_table_rules

inline constexpr rgb_table rgb_ycbcr_tab = rgb_table_rules::make_table(rgb_table_rules::full_range);
inline constexpr rgb_table rgb_studio_ycbcr_tab =
    rgb_table_rules::make_table(rgb_table_rules::studio_range);
