// The two BT.601 lookup tables: reference words, bounded rows, colours and
// the ranges over every RGB colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "convert_in/rgb_tables.h"

namespace {

struct ycbcr {
    uint32_t y, cb, cr;
    bool operator==(const ycbcr&) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// ycbcr; without it a failed EXPECT_EQ shows the struct as raw bytes.
void PrintTo(const ycbcr& c, std::ostream* os)
{
    *os << "(" << c.y << ", " << c.cb << ", " << c.cr << ")";
}

uint32_t pixel_sum(const rgb_table& t, uint32_t r, uint32_t g, uint32_t b)
{
    return t[4 * r] + t[4 * g + 1] + t[4 * b + 2];
}

// Unpacks word 3, which carries the Cb shares in fields of 11, 11 and 10 bits. Green is stored at
// half scale and blue at a quarter, hence the factors 2 and 4; the result has 5 fraction bits.
uint32_t cb_term(const rgb_table& t, uint32_t r, uint32_t g, uint32_t b)
{
    return (t[4 * r + 3] & 0x7FF) + 2 * ((t[4 * g + 3] >> 11) & 0x7FF) + 4 * (t[4 * b + 3] >> 22);
}

// A flat 2x2 block of one colour, as the 4:2:0 kernels form it.
ycbcr flat_block(const rgb_table& t, uint32_t r, uint32_t g, uint32_t b)
{
    // Four equal pixels add 2 bits to the chroma sums, so Cb shifts by 5 + 2 and Cr by 8 + 2. Luma
    // is per pixel and needs just its top byte.
    const uint32_t s = pixel_sum(t, r, g, b);
    return {s >> 24, (4 * cb_term(t, r, g, b)) >> 7, (4 * (s & 0xFFFF)) >> 10};
}

TEST(RgbTables, ReferenceWords)
{
    struct row_words {
        int row;
        std::array<uint32_t, 4> full, studio;
    };
    // Row 0 shows the offsets alone. In the full table Cr's 128.5 is split into 0x6B80 in the G
    // word and 0x1500 in the B word, which keeps the falling shares non-negative: by row 255 they
    // are down to 0x0DB7 and 0x02C9.
    const row_words cases[] = {
        {0, {0x00000000, 0x10806B80, 0x00001500, 0x002A856F}, {0x00000000, 0x00806B80, 0x00001500, 0x002A8570}},
        {1, {0x00420070, 0x11016B22, 0x001914EE, 0x012A5D6B}, {0x004D0083, 0x01166B12, 0x001D14EB, 0x012A5D6A}},
        {128, {0x20DE3838, 0x51073C6C, 0x0C880BDB, 0x7097E310}, {0x26464176, 0x4BA334AF, 0x0E980A5B, 0x8314D2AD}},
        {255, {0x417B7000, 0x910E0DB7, 0x18F702C9, 0xE00568B6}, {0x4C3F7F7D, 0x962F0000, 0x1D120000, 0xFEC00000}},
    };
    for (const row_words& c : cases)
        for (int w = 0; w < 4; ++w) {
            EXPECT_EQ(rgb_ycbcr_tab[4 * c.row + w], c.full[w]) << "row " << c.row << " word " << w;
            EXPECT_EQ(rgb_studio_ycbcr_tab[4 * c.row + w], c.studio[w]) << "row " << c.row << " word " << w;
        }
}

// The studio table holds its fields within 0-255 per pixel by bounding them;
// exactly the rows from `first` on sit on the bound.
TEST(RgbTables, StudioBoundedRowsAreExactlyTheListedOnes)
{
    struct bounded_field {
        const char* name;
        int word, shift;
        uint32_t mask, bound;
        int first;
    };
    const bounded_field fields[] = {
        {"Cr of R", 0, 0, 0xFFFF, 32637, 250}, {"Cr of G", 1, 0, 0xFFFF, 0, 252},
        {"Cr of B", 2, 0, 0xFFFF, 0, 253},     {"Cb R field", 3, 0, 0x7FF, 0, 252},
        {"Cb G field", 3, 11, 0x7FF, 0, 251},  {"Cb B field", 3, 22, 0x3FF, 1019, 249},
    };
    for (const bounded_field& f : fields)
        for (int v = 0; v < 256; ++v) {
            const uint32_t value = (rgb_studio_ycbcr_tab[4 * v + f.word] >> f.shift) & f.mask;
            // Checking both sides pins the row exactly: a field that reaches its bound one row
            // early fails just like one that reaches it late.
            if (v >= f.first)
                EXPECT_EQ(value, f.bound) << f.name << " row " << v;
            else
                EXPECT_NE(value, f.bound) << f.name << " row " << v;
        }
}

TEST(RgbTables, Colours)
{
    struct colour_case {
        const rgb_table* table;
        uint32_t r, g, b;
        ycbcr expected;
    };
    const colour_case cases[] = {
        {&rgb_ycbcr_tab, 0, 0, 0, {16, 128, 128}},
        {&rgb_ycbcr_tab, 255, 255, 255, {235, 128, 128}},
        {&rgb_ycbcr_tab, 255, 0, 0, {81, 90, 240}},
        {&rgb_ycbcr_tab, 0, 255, 0, {145, 54, 34}},
        {&rgb_ycbcr_tab, 0, 0, 255, {41, 240, 110}},
        {&rgb_ycbcr_tab, 255, 255, 0, {210, 16, 146}},
        {&rgb_ycbcr_tab, 0, 255, 255, {170, 166, 16}},
        {&rgb_ycbcr_tab, 255, 0, 255, {106, 202, 222}},
        {&rgb_studio_ycbcr_tab, 16, 16, 16, {16, 128, 128}},
        {&rgb_studio_ycbcr_tab, 235, 235, 235, {235, 128, 128}},
        {&rgb_studio_ycbcr_tab, 235, 16, 16, {81, 90, 240}},
        {&rgb_studio_ycbcr_tab, 255, 0, 0, {76, 85, 255}},
        {&rgb_studio_ycbcr_tab, 0, 0, 255, {29, 255, 107}},
        {&rgb_studio_ycbcr_tab, 255, 255, 255, {255, 127, 127}},
        {&rgb_studio_ycbcr_tab, 0, 0, 0, {0, 128, 128}},
    };
    for (const colour_case& c : cases)
        EXPECT_EQ(flat_block(*c.table, c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;

    // The corners of the studio table reach their field bounds.
    EXPECT_EQ(pixel_sum(rgb_studio_ycbcr_tab, 255, 0, 0) & 0xFFFF, 65533u);
    // The fields give 1392 + 2 * 1360 + 4 * 1019 = 8188, and 4 * 8188 >> 7 is still 255.
    EXPECT_EQ(cb_term(rgb_studio_ycbcr_tab, 0, 0, 255), 8188u);
    EXPECT_EQ(flat_block(rgb_studio_ycbcr_tab, 255, 255, 0).cb, 0u);
    EXPECT_EQ(flat_block(rgb_studio_ycbcr_tab, 0, 255, 255).cr, 0u);
}

TEST(RgbTables, Greys)
{
    for (uint32_t v = 0; v < 256; ++v) {
        // The 16.5 is the offset 16 plus a rounding half: 255 gives 235.5, floored to 235.
        const auto full_y = static_cast<uint32_t>(std::floor(16.5 + 219.0 * v / 255.0));
        EXPECT_EQ(flat_block(rgb_ycbcr_tab, v, v, v), (ycbcr{full_y, 128, 128})) << v;
        // The bounded fields lower the sums near white: at 255 the Cr sum is 32637, or 127.49,
        // which truncates to 127.
        const uint32_t studio_c = v <= 250 ? 128 : 127;
        EXPECT_EQ(flat_block(rgb_studio_ycbcr_tab, v, v, v), (ycbcr{v, studio_c, studio_c})) << v;
    }
}

// Over all 2^24 colours the per-pixel quantities keep to ranges that make the
// kernels' sums safe: no carry out of a half, every result a byte.
TEST(RgbTables, RangesOverEveryColour)
{
    struct range {
        uint32_t lo = UINT32_MAX, hi = 0;
        void add(uint32_t v) { lo = std::min(lo, v), hi = std::max(hi, v); }
    };
    struct expected_ranges {
        const rgb_table* table;
        uint32_t luma_lo, luma_hi, cr_lo, cr_hi, cb_lo, cb_hi;
    };
    const expected_ranges cases[] = {
        {&rgb_ycbcr_tab, 4224, 60288, 4224, 61568, 528, 7695},
        {&rgb_studio_ycbcr_tab, 128, 65408, 0, 65533, 0, 8188},
    };
    for (const expected_ranges& c : cases) {
        const rgb_table& t = *c.table;
        range luma, cr, cb;
        for (uint32_t r = 0; r < 256; ++r)
            for (uint32_t g = 0; g < 256; ++g)
                for (uint32_t b = 0; b < 256; ++b) {
                    // Each half is summed on its own rather than through pixel_sum, where a carry
                    // out of Cr would disappear into luma instead of showing up as a Cr maximum
                    // above 65535.
                    luma.add((t[4 * r] >> 16) + (t[4 * g + 1] >> 16) + (t[4 * b + 2] >> 16));
                    cr.add((t[4 * r] & 0xFFFF) + (t[4 * g + 1] & 0xFFFF) + (t[4 * b + 2] & 0xFFFF));
                    cb.add(cb_term(t, r, g, b));
                }
        EXPECT_EQ(luma.lo, c.luma_lo);
        EXPECT_EQ(luma.hi, c.luma_hi);
        EXPECT_EQ(cr.lo, c.cr_lo);
        EXPECT_EQ(cr.hi, c.cr_hi);
        EXPECT_EQ(cb.lo, c.cb_lo);
        EXPECT_EQ(cb.hi, c.cb_hi);
    }
}

} // namespace
