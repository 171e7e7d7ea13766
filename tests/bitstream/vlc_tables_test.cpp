/*
 * Checks the variable-length code tables, the coefficient scans and the quantiser scale
 * conversions. Codes are turned into strings of 0 and 1, which makes the prefix test a plain
 * string comparison and lets single entries be compared with written-out codes. Each table is
 * gathered into one vector together with the escape and end-of-block codes that share its place in
 * the stream, since a clash with those would be just as ambiguous.
 */
#include "bitstream/vlc_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bitstream/qscale.h"

namespace {

// Takes the low length bits, highest first: code 6 with length 3 gives "110", and leading zeros
// are kept.
std::string text(vlc_code c)
{
    std::string s;
    for (int i = static_cast<int>(c.length) - 1; i >= 0; --i) s += ((c.code >> i) & 1) ? '1' : '0';
    return s;
}

// No code is the start of another, and the codes leave no more room than a
// complete code would.
void expect_prefix_free(const std::vector<vlc_code>& codes, const char* name)
{
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        // An empty code would count as the start of every other one. The assertion leaves only
        // this helper, so the calling test goes on with its next table.
        ASSERT_GT(codes[i].length, 0u) << name << " entry " << i;
        // A code of length n uses up 2^-n of the code space: "1", "01" and "00" give 0.5 + 0.25 +
        // 0.25 = 1, a complete code. The powers of two add up without rounding here, so comparing
        // with 1.0 is exact.
        kraft += std::ldexp(1.0, -static_cast<int>(codes[i].length));
        for (size_t j = 0; j < codes.size(); ++j) {
            // Only the entry itself is skipped, so two entries with equal codes are reported as
            // well. Each pair is visited in both orders, which finds the shorter code whichever
            // comes first.
            if (i == j) continue;
            const std::string a = text(codes[i]), b = text(codes[j]);
            EXPECT_FALSE(b.compare(0, a.size(), a) == 0 && a.size() <= b.size())
                << name << ": " << a << " (entry " << i << ") begins " << b << " (entry " << j << ")";
        }
    }
    EXPECT_LE(kraft, 1.0) << name;
}

std::vector<vlc_code> dct_codes(const dct_code_table& t, vlc_code eob)
{
    std::vector<vlc_code> v{eob, dct_escape_vlc};
    // Every nonzero level up to dct_max_level must have a code in the table, because the pointer
    // is dereferenced without a check.
    for (uint32_t run = 0; run < 32; ++run)
        for (int32_t level = -dct_max_level[run]; level <= dct_max_level[run]; ++level)
            if (level != 0) v.push_back(*dct_code_of(t, run, level));
    return v;
}

}  // namespace

TEST(VlcTables, EveryCodeTableIsPrefixFree)
{
    // Entry 0 is left out, as an increment is at least 1; entries 1 to 33 are taken.
    std::vector<vlc_code> increments(macroblock_address_increment_vlc + 1, macroblock_address_increment_vlc + 34);
    increments.push_back(macroblock_escape_vlc);
    expect_prefix_free(increments, "macroblock_address_increment");
    for (uint32_t type = 1; type <= 3; ++type) {
        std::vector<vlc_code> v;
        // The index is the picture type times 32 plus the macroblock flag bits, so flags 8 in a
        // type 2 picture are entry 72. Length 0 marks a combination that has no code.
        for (uint32_t bits = 0; bits < 32; ++bits)
            if (macroblock_type_vlc[type * 32 + bits].length) v.push_back(macroblock_type_vlc[type * 32 + bits]);
        EXPECT_EQ(v.size(), type == 1 ? 2u : type == 2 ? 7u : 11u);
        expect_prefix_free(v, "macroblock_type");
    }
    expect_prefix_free({std::begin(coded_block_pattern_vlc), std::end(coded_block_pattern_vlc)}, "coded_block_pattern");
    expect_prefix_free({motion_code_vlc.begin(), motion_code_vlc.end()}, "motion_code");
    expect_prefix_free({std::begin(dmvector_vlc), std::end(dmvector_vlc)}, "dmvector");
    expect_prefix_free({std::begin(dct_dc_size_luminance_vlc), std::end(dct_dc_size_luminance_vlc)}, "dc luma");
    expect_prefix_free({std::begin(dct_dc_size_chrominance_vlc), std::end(dct_dc_size_chrominance_vlc)}, "dc chroma");
    expect_prefix_free(dct_codes(dct_codes_table_zero, dct_eob_table_zero_vlc), "table zero");
    expect_prefix_free(dct_codes(dct_codes_table_one, dct_eob_table_one_vlc), "table one");
}

TEST(VlcTables, CodesOfTheSyntaxExamples)
{
    EXPECT_EQ(text(macroblock_address_increment_vlc[1]), "1");
    EXPECT_EQ(text(macroblock_address_increment_vlc[33]), "00000011000");
    EXPECT_EQ(text(coded_block_pattern_vlc[0]), "000000001");
    EXPECT_EQ(text(coded_block_pattern_vlc[63]), "001100");
    EXPECT_EQ(text(motion_code_vlc[16]), "00000011000");
    // Negative motion codes are stored at 33 + code: 33 - 16 = 17 and 33 - 1 = 32.
    EXPECT_EQ(text(motion_code_vlc[17]), "00000011001") << "index 17 is -16";
    EXPECT_EQ(text(motion_code_vlc[32]), "011") << "index 32 is -1";
    EXPECT_EQ(text(*dct_code_of(dct_codes_table_zero, 0, 1)), "110");
    // The last bit is the sign, 1 for negative levels; level 1 above ends in 0.
    EXPECT_EQ(text(*dct_code_of(dct_codes_table_zero, 0, -40)), "0000000000100001");
    EXPECT_EQ(text(*dct_code_of(dct_codes_table_one, 0, 1)), "100");
    EXPECT_EQ(text(*dct_code_of(dct_codes_table_one, 0, 15)), "111111110");
    // Null tells the caller that no table code exists: level 41 is too large for run 0, level 2
    // for run 17, and run 32 is past the last run.
    EXPECT_EQ(dct_code_of(dct_codes_table_zero, 0, 41), nullptr);
    EXPECT_EQ(dct_code_of(dct_codes_table_zero, 17, 2), nullptr);
    EXPECT_EQ(dct_code_of(dct_codes_table_one, 32, 1), nullptr);
}

TEST(VlcTables, ScansArePermutationsStartingAtTheDcTerm)
{
    for (const uint8_t* scan : {zigzag_scan, alternate_scan}) {
        std::vector<int> v(scan, scan + 64);
        std::sort(v.begin(), v.end());
        // After sorting, entry i equals i only if each of the 64 positions occurs exactly once.
        for (int i = 0; i < 64; ++i) EXPECT_EQ(v[i], i);
        EXPECT_EQ(scan[0], 0);
        EXPECT_EQ(scan[63], 63);
    }
    EXPECT_EQ(zigzag_scan[2], 8);
    EXPECT_EQ(alternate_scan[1], 8);
    EXPECT_EQ(alternate_scan[4], 1);
}

TEST(Qscale, EveryValueIsCodedAsALegalScaleAndRaisesStayLegal)
{
    // 91 lies between the non-linear values 88 and 96 and gets the code of 96, while 17 on the
    // linear scale, where a code means twice its value, goes down to code 8, which is 16.
    EXPECT_EQ(quantiser_scale_code(91, 1), 29u);
    EXPECT_EQ(quantiser_scale_code(17, 0), 8u);
    for (int32_t type = 0; type <= 1; ++type) {
        const uint32_t top = type ? LARGEST_NON_LINEAR_QUANTISER : LARGEST_LINEAR_QUANTISER;
        for (uint32_t q = 1; q <= top; ++q) {
            const uint32_t legal = legal_quantiser_scale(q, type);
            EXPECT_EQ(legal, quantiser_scale_of_code(quantiser_scale_code(legal, type), type)) << q;
            EXPECT_EQ(legal_quantiser_scale(legal, type), legal);
            const uint32_t raised = raised_quantiser_scale(legal, type);
            EXPECT_EQ(legal_quantiser_scale(raised, type), raised) << "raise of " << legal;
            // A raise adds at least 4 on the non-linear scale and 2 on the linear one, unless the
            // top cuts it short: 104 must reach 108, and the next legal value is 112.
            EXPECT_GE(raised, std::min(legal + (type ? 4 : 2), top));
            EXPECT_LE(raised, top);
        }
    }
    EXPECT_EQ(raised_quantiser_scale(56, 1), 64u) << "60 is no value of the non-linear scale";
    EXPECT_EQ(raised_quantiser_scale(104, 1), 112u);
    EXPECT_EQ(raised_quantiser_scale(112, 1), 112u);
    EXPECT_EQ(raised_quantiser_scale(62, 0), 62u);
}
