// Inverse quantisers: the worked values of MPEG-1 oddification, MPEG-2
// mismatch control, the DC term and the clipping, in every member.
#include <gtest/gtest.h>

#include <array>

#include "kernels/iquant.h"

namespace {

using block = std::array<int16_t, 64>;
using intra_block_fn = void (*)(int16_t*, uint32_t, const int16_t*);
using inter_block_fn = void (*)(int16_t*, const int16_t*);

struct named_intra {
    const char* name;
    intra_block_fn fn;
};
struct named_inter {
    const char* name;
    inter_block_fn fn;
};
constexpr named_intra mpeg1_intra[] = {{"intra_mpeg1_c", iquant_intra_block_mpeg1_c},
                                       {"intra_mpeg1_sse2", iquant_intra_block_mpeg1_sse2}};
constexpr named_intra mpeg2_intra[] = {{"intra_mpeg2_c", iquant_intra_block_mpeg2_c},
                                       {"intra_mpeg2_sse2", iquant_intra_block_mpeg2_sse2}};
constexpr named_inter mpeg1_inter[] = {{"inter_mpeg1_c", iquant_inter_block_mpeg1_c},
                                       {"inter_mpeg1_sse2", iquant_inter_block_mpeg1_sse2}};
constexpr named_inter mpeg2_inter[] = {{"inter_mpeg2_c", iquant_inter_block_mpeg2_c},
                                       {"inter_mpeg2_sse2", iquant_inter_block_mpeg2_sse2}};

block weights(int16_t w)
{
    block b;
    b.fill(w);
    return b;
}

// One level at position i through a block function; returns coefficient i.
template <typename F>
int16_t single(F fn, int i, int16_t level, int16_t w)
{
    block b{};
    b[i] = level;
    const block wq = weights(w);
    if constexpr (std::is_same_v<F, intra_block_fn>)
        fn(b.data(), 0, wq.data());
    else
        fn(b.data(), wq.data());
    return b[i];
}

TEST(InverseQuantiser, Mpeg1OddifiesTowardZero)
{
    struct intra_case {
        int16_t level, w, expected;
    };
    for (const auto& m : mpeg1_intra)
        for (const intra_case c : {intra_case{1, 32, 1}, {-1, 32, -1}, {3, 16, 3}, {2, 16, 1}, {-2, 16, -1}, {5, 20, 5}})
            EXPECT_EQ(single(m.fn, 1, c.level, c.w), c.expected) << m.name << " level " << c.level << " w " << c.w;

    struct inter_case {
        int16_t level, w, expected;
    };
    for (const auto& m : mpeg1_inter)
        for (const inter_case c : {inter_case{-1, 8, 0}, {-7, 304, -141}, {7, 304, 141}, {1, 32, 3}, {0, 255, 0}})
            EXPECT_EQ(single(m.fn, 5, c.level, c.w), c.expected) << m.name << " level " << c.level << " w " << c.w;
}

TEST(InverseQuantiser, Mpeg2MismatchControl)
{
    const block w = weights(16);
    const block w22 = weights(22);
    for (const auto& m : mpeg2_inter) {
        // A lone 2 at position 0: (3 * 22) / 32 = 2, the sum is even, so
        // coefficient 63 becomes 1.
        block b{};
        b[0] = 1;
        m.fn(b.data(), w22.data());
        EXPECT_EQ(b[0], 2) << m.name;
        EXPECT_EQ(b[63], 1) << m.name;
        // An odd sum leaves coefficient 63 alone.
        b = {};
        b[0] = 1;
        b[1] = 2;  // (5 * 22) / 32 = 3: 2 + 3
        m.fn(b.data(), w22.data());
        EXPECT_EQ(b[1], 3) << m.name;
        EXPECT_EQ(b[63], 0) << m.name;
        // All levels zero: the sum is 0 and coefficient 63 becomes 1.
        b = {};
        m.fn(b.data(), w.data());
        EXPECT_EQ(b[63], 1) << m.name;
        // An even total with a nonzero last coefficient flips its lowest bit.
        b = {};
        b[63] = 1;  // (3 * 16) / 32 = 1
        b[2] = 1;   // 1: total 2
        m.fn(b.data(), w.data());
        EXPECT_EQ(b[63], 0) << m.name;
    }
    for (const auto& m : mpeg2_intra) {
        // DC 8 (level 1, p 0) alone: even sum, coefficient 63 becomes 1.
        block b{};
        b[0] = 1;
        m.fn(b.data(), 0, w.data());
        EXPECT_EQ(b[0], 8) << m.name;
        EXPECT_EQ(b[63], 1) << m.name;
        // A negative DC keeps the parity rule: -1024 + 1 is odd.
        b = {};
        b[0] = -128;
        b[1] = 1;  // 16 / 16 = 1
        m.fn(b.data(), 0, w.data());
        EXPECT_EQ(b[0], -1024) << m.name;
        EXPECT_EQ(b[63], 0) << m.name;
    }
}

TEST(InverseQuantiser, DcIsShiftedNeverClippedOrOddified)
{
    const block w = weights(16);
    for (const auto* set : {mpeg1_intra, mpeg2_intra})
        for (int k = 0; k < 2; ++k) {
            const auto& m = set[k];
            for (uint32_t p = 0; p < 4; ++p) {
                block b{};
                b[0] = -128;
                m.fn(b.data(), p, w.data());
                EXPECT_EQ(b[0], -128 * (8 >> p)) << m.name << " p " << p;
                b = {};
                b[0] = 1000;  // beyond 2047 after the shift at p 0
                m.fn(b.data(), p, w.data());
                EXPECT_EQ(b[0], 1000 * (8 >> p)) << m.name << " p " << p;
            }
        }
}

TEST(InverseQuantiser, ValuesClipToTheCoefficientRange)
{
    for (const auto& m : mpeg1_intra) {
        EXPECT_EQ(single(m.fn, 7, 2047, 255), 2047) << m.name;
        EXPECT_EQ(single(m.fn, 7, -2047, 255), -2048) << m.name;
        EXPECT_EQ(single(m.fn, 7, -128, 256), -2047) << m.name;  // -2048 is even: -2047
    }
    for (const auto& m : mpeg2_intra) {
        EXPECT_EQ(single(m.fn, 7, 2047, 255), 2047) << m.name;
        EXPECT_EQ(single(m.fn, 7, -2047, 255), -2048) << m.name;
        EXPECT_EQ(single(m.fn, 7, -128, 256), -2048) << m.name;
        EXPECT_EQ(single(m.fn, 7, 128, 256), 2047) << m.name;
    }
    for (const auto& m : mpeg1_inter) {
        EXPECT_EQ(single(m.fn, 9, 2047, 28560), 2047) << m.name;
        EXPECT_EQ(single(m.fn, 9, -2047, 28560), -2048) << m.name;
    }
    for (const auto& m : mpeg2_inter) {
        EXPECT_EQ(single(m.fn, 9, 2047, 28560), 2047) << m.name;
        EXPECT_EQ(single(m.fn, 9, -2047, 28560), -2048) << m.name;
    }
}

// The macroblock drivers build Wq = matrix * q and treat every block:
// level 3 with matrix entry 26 and q 6 gives (7 * 156) / 32 = 34, which
// MPEG-1 oddifies to 33.
TEST(InverseQuantiser, DriversWeightEveryBlock)
{
    std::array<uint16_t, 64> matrix;
    for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint16_t>(16 + i);
    using inter_mb = void (*)(int16_t*, int32_t, const uint16_t*, uint16_t);
    struct driver {
        const char* name;
        inter_mb fn;
        int16_t expected;
    };
    for (const driver d : {driver{"mpeg1_c", iquant_inter_mb_mpeg1_c, 33}, {"mpeg1_sse2", iquant_inter_mb_mpeg1_sse2, 33},
                           {"mpeg2_c", iquant_inter_mb_mpeg2_c, 34}, {"mpeg2_sse2", iquant_inter_mb_mpeg2_sse2, 34}}) {
        std::array<int16_t, 64 * 12> blocks{};
        for (int b = 0; b < 12; ++b) blocks[64 * b + 10] = 3;
        d.fn(blocks.data(), 12, matrix.data(), 6);
        for (int b = 0; b < 12; ++b) EXPECT_EQ(blocks[64 * b + 10], d.expected) << d.name << " block " << b;
        // n below 1 only builds the weights.
        block untouched{};
        untouched[1] = 5;
        d.fn(untouched.data(), 0, matrix.data(), 6);
        EXPECT_EQ(untouched[1], 5) << d.name;
        EXPECT_EQ(untouched[63], 0) << d.name;
    }
}

}  // namespace
