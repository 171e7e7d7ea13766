// Forward quantiser: reciprocal tables, quantiser rows, levels and the
// coded block pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/fdct.h"
#include "kernels/idct.h"
#include "kernels/iquant.h"
#include "kernels/quant.h"
#include "kernels/quant_tables.h"

namespace {

using namespace kernel_test;

struct default_tables {
    quant_tables t;
    default_tables() { init_quant_tables(&t, default_intra_matrix, flat_matrix_16); }
};
const quant_tables& tables()
{
    static const default_tables d;
    return d.t;
}

using quant_mb_member = uint32_t (*)(quant_mb_context*, int16_t*, uint32_t, int32_t);
struct named_quant {
    const char* name;
    quant_mb_member fn;
    int32_t limit;
};
constexpr named_quant quant_members[] = {
    {"quant_mb_mpeg1_c", quant_mb_mpeg1_c, 255},
    {"quant_mb_mpeg1_sse2", quant_mb_mpeg1_sse2, 255},
    {"quant_mb_mpeg2_c", quant_mb_mpeg2_c, 2047},
    {"quant_mb_mpeg2_sse2", quant_mb_mpeg2_sse2, 2047},
};

TEST(QuantTables, WorkedValuesAtQuantisersOneAndTwo)
{
    const int q1 = quant_value_index(1);
    const int q2 = quant_value_index(2);
    EXPECT_EQ(tables().intra_recip[q2][1], 1364);
    EXPECT_EQ(tables().intra_bias[q2][1], 13);
    EXPECT_EQ(tables().intra_recip[q1][1], 2728);
    EXPECT_EQ(tables().intra_bias[q1][1], 6);
    EXPECT_EQ(tables().intra_recip[q2][0], 4096);
}

TEST(QuantTables, DefaultMatricesStayBelowTheSignedRange)
{
    for (int k = 0; k < QUANT_VALUE_COUNT; ++k)
        for (int i = 0; i < 64; ++i) {
            ASSERT_LT(tables().intra_recip[k][i], 32768) << k << "," << i;
            ASSERT_LT(tables().intra_bias[k][i], 32768) << k << "," << i;
            ASSERT_LT(tables().inter_recip[k][i], 32768) << k << "," << i;
        }
}

TEST(QuantTables, QuantiserValuesAndScaleCodes)
{
    EXPECT_EQ(quant_values[0], 1);
    EXPECT_EQ(quant_values[7], 8);
    EXPECT_EQ(quant_values[8], 10);
    EXPECT_EQ(quant_values[35], 64);
    EXPECT_EQ(quant_values[41], 112);
    // Value ranges to codes, the ends of each range.
    struct range {
        int lo, hi, code;
    };
    for (const range r : {range{0, 0, 0}, {7, 7, 7}, {8, 9, 8}, {22, 23, 15}, {24, 26, 16}, {27, 29, 17},
                          {30, 33, 18}, {50, 53, 23}, {54, 60, 24}, {61, 67, 25}, {84, 90, 28}, {91, 100, 29},
                          {101, 107, 30}, {108, 112, 31}})
        for (int v = r.lo; v <= r.hi; ++v) EXPECT_EQ(qscale_code_tab[v], r.code) << "value " << v;
    // Every non-linear value selects the row built for that very value.
    for (int code = 1; code < 32; ++code) {
        const int value = nonlinear_qscale_tab[code];
        EXPECT_EQ(quant_values[quant_row_for(value, 1)], value);
    }
    EXPECT_EQ(quant_values[quant_row_for(0, 1)], 1);
    // Linear scale: the even value below, at least 2.
    EXPECT_EQ(quant_values[quant_row_for(1, 0)], 2);
    EXPECT_EQ(quant_values[quant_row_for(9, 0)], 8);
    EXPECT_EQ(quant_values[quant_row_for(62, 0)], 62);
}

// Matrix entries so small that a reciprocal exceeds 32767 would flip the
// sign of a level if the reciprocal were read as signed; the tables keep it
// unsigned (saturated at 65535) and levels keep their sign.
TEST(QuantTables, SmallCustomEntriesKeepLevelsSigned)
{
    std::array<uint16_t, 64> tiny;
    tiny.fill(1);
    static quant_tables t;
    init_quant_tables(&t, tiny.data(), tiny.data());
    const int k = quant_value_index(1);
    EXPECT_EQ(t.inter_recip[k][63], 65535);
    EXPECT_GT(t.inter_recip[k][0], 32767);
    for (const auto& m : quant_members) {
        std::array<int16_t, 64> b{};
        b[0] = 100;
        b[63] = -100;
        quant_mb_context ctx{&t, 1, 1, 0, nullptr};
        ASSERT_EQ(m.fn(&ctx, b.data(), 0, 1), 1u) << m.name;
        EXPECT_GT(b[0], 0) << m.name;
        EXPECT_LT(b[63], 0) << m.name;
    }
}

TEST(ForwardQuantiser, UncodedNonIntraBlocks)
{
    for (const auto& m : quant_members) {
        std::array<int16_t, 64 * 6> blocks{};
        blocks[64 * 2 + 5] = 20;  // rounds to level 0 at q 8
        quant_mb_context ctx{&tables(), 6, 0, 0, nullptr};
        EXPECT_EQ(m.fn(&ctx, blocks.data(), 0, 8), 0u) << m.name;
        for (int16_t v : blocks) ASSERT_EQ(v, 0) << m.name;
    }
}

TEST(ForwardQuantiser, CodedBlockPatternPutsBlockZeroHighest)
{
    for (const auto& m : quant_members)
        for (int32_t count : {6, 8, 12}) {
            std::vector<int16_t> blocks(64 * count, 0);
            blocks[64 * 0 + 3] = 2000;
            blocks[64 * (count - 2) + 10] = -3000;
            quant_mb_context ctx{&tables(), count, 0, 0, nullptr};
            const uint32_t expected = (1u << (count - 1)) | 2u;
            EXPECT_EQ(m.fn(&ctx, blocks.data(), 0, 4), expected) << m.name << " blocks " << count;
            EXPECT_GT(blocks[3], 0);
            EXPECT_LT(blocks[64 * (count - 2) + 10], 0);
            // Intra macroblocks report 0.
            ctx = {&tables(), count, 0, 0, nullptr};
            EXPECT_EQ(m.fn(&ctx, blocks.data(), 1, 4), 0u) << m.name;
        }
}

TEST(ForwardQuantiser, LevelsStayWithinTheSyntaxRange)
{
    random_source rng(5);
    for (const auto& m : quant_members)
        for (uint32_t intra : {0u, 1u})
            for (int n = 0; n < 200; ++n) {
                std::array<int16_t, 64 * 6> blocks;
                for (int b = 0; b < 6; ++b) {
                    for (int i = 0; i < 64; ++i) blocks[64 * b + i] = static_cast<int16_t>(rng.coin() ? 255 : -255);
                    fdct_c(blocks.data() + 64 * b);
                }
                quant_mb_context ctx{&tables(), 6, 1, 0, nullptr};
                m.fn(&ctx, blocks.data(), intra, 1);
                for (int i = 0; i < 64 * 6; ++i) {
                    if (intra && i % 64 == 0) continue;  // the DC term has its own range
                    ASSERT_LE(std::abs(blocks[i]), m.limit) << m.name;
                }
            }
}

TEST(ForwardQuantiser, IntraDcFollowsThePrecision)
{
    for (const auto& m : quant_members)
        for (uint32_t p = 0; p < 4; ++p)
            for (int16_t v : {127, -128, 0, 50}) {
                std::array<int16_t, 64 * 6> blocks;
                for (int b = 0; b < 6; ++b) {
                    std::fill_n(blocks.data() + 64 * b, 64, v);
                    fdct_c(blocks.data() + 64 * b);
                }
                quant_mb_context ctx{&tables(), 6, 0, p, nullptr};
                m.fn(&ctx, blocks.data(), 1, 10);
                EXPECT_EQ(blocks[0], v * (1 << p)) << m.name << " p " << p << " v " << v;
            }
    // intra_dc_precision 3, flat 127: 1016.
    std::array<int16_t, 64> b;
    b.fill(127);
    fdct_c(b.data());
    EXPECT_EQ(quant_intra_dc(b[0], 3), 1016);
}

// The same coefficients quantise differently under a custom matrix: the
// tables follow the matrices they were built from.
TEST(ForwardQuantiser, CustomMatricesChangeTheLevels)
{
    std::array<uint16_t, 64> coarse;
    coarse.fill(64);
    static quant_tables t;
    init_quant_tables(&t, coarse.data(), coarse.data());
    std::array<int16_t, 64> a{}, b{};
    a[1] = b[1] = 4000;
    const int k = quant_value_index(2);
    quant_intra_block_c(a.data(), a.data(), 0, QUANT_SYNTAX_MPEG2, t.intra_recip[k], t.intra_bias[k]);
    quant_intra_block_c(b.data(), b.data(), 0, QUANT_SYNTAX_MPEG2, tables().intra_recip[k], tables().intra_bias[k]);
    EXPECT_GT(a[1], 0);
    EXPECT_NEAR(static_cast<double>(b[1]) / a[1], 4.0, 0.1);  // matrix entry 64 against 16
}

TEST(ForwardQuantiser, PrefetchCursorEndsPastTheLastBlock)
{
    std::array<int16_t, 64 * 8> blocks{};
    const void* addresses[8];
    for (int i = 0; i < 8; ++i) addresses[i] = blocks.data() + 64 * i;
    for (const auto& m : quant_members) {
        quant_mb_context ctx{&tables(), 8, 0, 0, addresses};
        m.fn(&ctx, blocks.data(), 0, 2);
        EXPECT_EQ(ctx.prefetch, addresses + 8) << m.name;
    }
}

}  // namespace

namespace {

// The reciprocal tables undo the forward DCT's per-position gain: random
// blocks through forward DCT, quantiser, inverse quantiser and inverse DCT
// come back with the error of the quantiser step alone (a step of
// matrix * q / 16, so an RMS error near step / sqrt(12), more for the
// truncating non-intra quantiser), and without bias (intra blocks at
// intra_dc_precision 3, where the DC rounds to nearest; at 0 it is almost a
// floor).
TEST(ForwardQuantiser, RoundTripThroughBothTransformsRestoresTheBlock)
{
    random_source rng(8);
    struct round_trip {
        uint32_t intra;
        int32_t q;
        double max_rms;
    };
    for (const round_trip rt : {round_trip{1, 2, 2.2}, {0, 2, 0.8}, {1, 16, 12.0}, {0, 16, 8.0}}) {
        double squared = 0;
        double sum = 0;
        for (int n = 0; n < 500; ++n) {
            std::array<int16_t, 64 * 6> blocks, original;
            rng.fill(original.data(), 64 * 6, rt.intra ? -128 : -40, rt.intra ? 127 : 40);
            blocks = original;
            for (int b = 0; b < 6; ++b) fdct_c(blocks.data() + 64 * b);
            const uint32_t precision = rt.intra ? 3 : 0;
            quant_mb_context ctx{&tables(), 6, 0, precision, nullptr};
            quant_mb_mpeg2_c(&ctx, blocks.data(), rt.intra, rt.q);
            if (rt.intra) {
                iquant_intra_mb_mpeg2_c(blocks.data(), 6, precision, default_intra_matrix, static_cast<uint16_t>(rt.q));
            } else {
                iquant_inter_mb_mpeg2_c(blocks.data(), 6, flat_matrix_16, static_cast<uint16_t>(rt.q));
            }
            for (int b = 0; b < 6; ++b) idct_c(blocks.data() + 64 * b);
            for (int i = 0; i < 64 * 6; ++i) {
                const int e = blocks[i] - original[i];
                sum += e;
                squared += e * e;
            }
        }
        const double samples = 500.0 * 64 * 6;
        EXPECT_LE(std::sqrt(squared / samples), rt.max_rms) << "intra " << rt.intra << " q " << rt.q;
        EXPECT_LT(std::abs(sum / samples), 0.1) << "intra " << rt.intra << " q " << rt.q;
    }
}

}  // namespace
