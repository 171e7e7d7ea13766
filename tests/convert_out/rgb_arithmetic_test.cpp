// The Y'CbCr-to-RGB tables and the pixel arithmetic of the RGB outputs.
#include <gtest/gtest.h>

#include "convert_out/rgb_tables.h"
#include "convert_out/reference.h"

namespace {

// Expected entries of one table row, in fixed point with 2^23 units to one output step. The same
// row number stands for a Y', a Cb or a Cr value, depending on the column.
struct telling_row {
    const ycbcr_rgb_table* table;
    const char* name;
    int row;
    // 64 bits are needed: the full-range cb_b of row 255 is 2149064751, just above the 32-bit
    // signed maximum. The green entries are positive above 128 although green falls as chroma
    // rises, so they are amounts to subtract.
    int64_t luma, cb_g, cb_b, cr_g, cr_r;
};

TEST(RgbTables, TellingRowsHoldTheRuleExactly)
{
    const ycbcr_rgb_table* studio = &ycbcr_rgb_studio_tab;
    const ycbcr_rgb_table* full = &ycbcr_rgb_tab;
    // The luma column already holds the rounding half, 2^22: studio row 16 is 16 * 8388608 +
    // 4194304 = 138412032. Full rows 0 and 16 are equal because low Y' counts as 16, while row 236
    // goes on past 255 steps and leaves saturation to the clamp.
    const telling_row rows[] = {
        {studio, "studio", 0, 4194304, -361265454, -1860200188, -749681972, -1471783670},
        {studio, "studio", 16, 138412032, -316107272, -1627675165, -655971725, -1287810712},
        {studio, "studio", 17, 146800640, -313284886, -1613142351, -650114835, -1276312402},
        {studio, "studio", 128, 1077936128, 0, 0, 0, 0},
        {studio, "studio", 129, 1086324736, 2822386, 14532814, 5856890, 11498310},
        {studio, "studio", 235, 1975517184, 301995340, 1555011095, 626687273, 1230319162},
        {studio, "studio", 236, 1983905792, 304817727, 1569543909, 632544164, 1241817472},
        {studio, "studio", 255, 2143289344, 358443068, 1845667374, 743825081, 1460285360},
        {full, "full", 0, 4194304, -420651556, -2165986521, -872917364, -1713720712},
        {full, "full", 16, 4194304, -368070111, -1895238205, -763802694, -1499505623},
        {full, "full", 17, 13961861, -364783771, -1878316436, -756983027, -1486117180},
        {full, "full", 128, 1098160717, 0, 0, 0, 0},
        {full, "full", 129, 1107928274, 3286340, 16921770, 6819667, 13388443},
        {full, "full", 235, 2143289344, 351638410, 1810629357, 729704359, 1432563408},
        {full, "full", 236, 2153056901, 354924750, 1827551127, 736524026, 1445951851},
        {full, "full", 255, 2338640489, 417365216, 2149064751, 866097697, 1700332269},
    };
    for (const telling_row& t : rows) {
        SCOPED_TRACE(std::string(t.name) + " row " + std::to_string(t.row));
        const ycbcr_rgb_row& r = (*t.table)[size_t(t.row)];
        EXPECT_EQ(r.luma, t.luma);
        EXPECT_EQ(r.cb_g, t.cb_g);
        EXPECT_EQ(r.cb_b, t.cb_b);
        EXPECT_EQ(r.cr_g, t.cr_g);
        EXPECT_EQ(r.cr_r, t.cr_r);
    }
    // Rounding must be symmetric around the neutral value 128; rounding down would make the
    // negative entries one unit larger in size. Row 0 has no partner, as its mirror would be row
    // 256.
    for (const ycbcr_rgb_table* table : {studio, full})
        for (int d = 1; d < 128; ++d) {
            EXPECT_EQ((*table)[size_t(128 + d)].cb_b, -(*table)[size_t(128 - d)].cb_b);
            EXPECT_EQ((*table)[size_t(128 + d)].cr_g, -(*table)[size_t(128 - d)].cr_g);
        }
}

// Every Y', Cb, Cr triple, through both tables, against BT.601 in double
// precision rounded half up and clamped.
TEST(RgbTables, EveryTripleMatchesDoublePrecisionBt601)
{
    for (bool full_range : {false, true}) {
        const ycbcr_rgb_table& table = full_range ? ycbcr_rgb_tab : ycbcr_rgb_studio_tab;
        int mismatches = 0;
        for (int cb = 0; cb < 256; ++cb)
            for (int cr = 0; cr < 256; ++cr) {
                // The chroma part is the same for a whole run of 256 luma values, so it is
                // computed once per Cb, Cr pair.
                const chroma_terms terms = make_chroma_terms(table, uint8_t(cb), uint8_t(cr));
                for (int y = 0; y < 256; ++y) {
                    const uint32_t pixel = rgb32_pixel(table, uint8_t(y), terms);
                    const ref::rgb want = ref::bt601(y, cb, cr, full_range);
                    const uint32_t expected = uint32_t(want.b) | uint32_t(want.g) << 8 |
                                              uint32_t(want.r) << 16 | 0xFF000000u;
                    // The counter rises on a mismatch alone, and the first five are printed; a
                    // broken table could otherwise report millions. The total is checked after the
                    // loops.
                    if (pixel != expected && ++mismatches <= 5)
                        ADD_FAILURE() << (full_range ? "full" : "studio") << " Y'CbCr " << y << ","
                                      << cb << "," << cr << ": " << std::hex << pixel << " want "
                                      << expected;
                }
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Input sample and expected channels, with blue first as in the pixel's lowest byte.
struct pixel_case {
    bool full_range;
    int y, cb, cr;
    int b, g, r;
};

TEST(RgbTables, KnownColours)
{
    // Worked case, BT.601 red in full range: luma is (81 - 16) * 255/219 = 75.7 and Cr adds 112 *
    // 255/224 * 1.402 = 178.8, so red is 254.4 and rounds to 254. Blue comes to about -1 and
    // clamps to 0.
    const pixel_case cases[] = {
        {false, 255, 255, 128, 255, 212, 255},  // blue sum of 475 steps saturates
        {false, 0, 0, 128, 0, 43, 0},
        {true, 0, 0, 128, 0, 50, 0},
        {true, 235, 0, 128, 0, 255, 255},
        {true, 255, 0, 128, 20, 255, 255},  // luma term of row 255 is 278.79 steps
        {true, 0, 255, 0, 255, 54, 0},
        {true, 81, 90, 240, 0, 0, 254},    // BT.601 red
        {true, 41, 240, 110, 255, 0, 0},   // blue
        {true, 145, 54, 34, 1, 255, 0},    // green
        {false, 81, 90, 240, 15, 16, 235},
        {true, 16, 128, 128, 0, 0, 0},
        {true, 17, 128, 128, 1, 1, 1},
        {true, 128, 128, 128, 130, 130, 130},
        {true, 235, 128, 128, 255, 255, 255},
    };
    for (const pixel_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.cb) + "," + std::to_string(c.cr));
        const ycbcr_rgb_table& table = c.full_range ? ycbcr_rgb_tab : ycbcr_rgb_studio_tab;
        const rgb_channels got =
            rgb_of(table, uint8_t(c.y), make_chroma_terms(table, uint8_t(c.cb), uint8_t(c.cr)));
        EXPECT_EQ(got.b, c.b);
        EXPECT_EQ(got.g, c.g);
        EXPECT_EQ(got.r, c.r);
    }
    // With Cr 200 red is about 115 on zero luma, far from both clamps, so a luma entry that went
    // negative below Y' 16 would be seen there. Green and blue are clamped to 0 and could not show
    // it.
    for (int y = 0; y <= 16; ++y) {
        const chroma_terms terms = make_chroma_terms(ycbcr_rgb_tab, 60, 200);
        EXPECT_EQ(rgb32_pixel(ycbcr_rgb_tab, uint8_t(y), terms),
                  rgb32_pixel(ycbcr_rgb_tab, 16, terms));
    }
}

TEST(RgbTables, ClampChannelSaturatesAtBothEnds)
{
    // The argument is a channel sum with 23 fraction bits. The clamp drops the fraction, so one
    // unit below 2^23 is still 0; rounding comes from the half in the luma entry.
    EXPECT_EQ(clamp_channel(-1), 0);
    EXPECT_EQ(clamp_channel(INT64_MIN / 2), 0);
    EXPECT_EQ(clamp_channel(0), 0);
    EXPECT_EQ(clamp_channel((int64_t(1) << 23) - 1), 0);
    EXPECT_EQ(clamp_channel(int64_t(1) << 23), 1);
    EXPECT_EQ(clamp_channel((int64_t(1) << 31) - 1), 255);
    // 2^31 is 256 steps, whose low eight bits are zero: cutting the value down instead of
    // saturating would turn the brightest channel black. 2^40 does the same for a cut to 32 bits.
    EXPECT_EQ(clamp_channel(int64_t(1) << 31), 255);
    EXPECT_EQ(clamp_channel(int64_t(1) << 40), 255);
}

}  // namespace
