// Every kernel slot with two members: the SSE2 member (and the AVX2 member
// where the processor has AVX2) against the portable member, through the
// kernel tables the feature words give, on random
// and extreme inputs and the strides and row counts of the callers. The
// outputs must be identical (sad_16x16: identical below the limit, both at
// or above it otherwise; the row-by-row early-exit SADs: identical always).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/block_measures.h"
#include "kernels/fdct.h"
#include "kernels/halfpel.h"
#include "kernels/kernel_table.h"
#include "kernels/quant.h"
#include "kernels/quant_tables.h"
#include "kernels/sad.h"
#include "motion/halfpel_pred.h"
#include "platform/cpuid.h"

namespace {

using namespace kernel_test;
using block = std::array<int16_t, 64>;

// Three pairs of kernel tables, one pair for each feature word the tests compare, filled once by
// the constructor and only read afterwards. The AVX2 pair is filled even on a processor without
// AVX2: building a table runs none of its kernels, but calling one there could stop the program
// with an illegal instruction. Tests therefore take that pair through simd_sets(), which asks the
// processor first.
struct kernel_sets {
    kernel_table portable[2]{};  // by mpeg2_flag
    kernel_table simd[2]{};
    kernel_table avx2[2]{};
    kernel_sets()
    {
        for (uint32_t mpeg2 = 0; mpeg2 < 2; ++mpeg2) {
            // A feature word of 0 stands for a processor with no extensions, which makes this
            // table the portable reference that the other two are measured against.
            kernel_table_init(&portable[mpeg2], 0, mpeg2, nullptr);
            kernel_table_init(&simd[mpeg2], KERNEL_CPU_SSE2, mpeg2, nullptr);
            kernel_table_init(&avx2[mpeg2], KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2, mpeg2, nullptr);
        }
    }
};

// A function-local static is built on the first call, so no test depends on the initialisation
// order of globals. References and pointers into it stay valid until the program ends, which
// c_set(), sse2_set() and simd_sets() rely on when they hand them out.
const kernel_sets& sets()
{
    static const kernel_sets s;
    return s;
}
// The default argument gives the MPEG-2 table. The tests of the macroblock quantisers and inverse
// quantisers pass the flag themselves and run both tables, because their results depend on the
// syntax.
const kernel_table& c_set(int mpeg2 = 1) { return sets().portable[mpeg2]; }
const kernel_table& sse2_set(int mpeg2 = 1) { return sets().simd[mpeg2]; }

// The SSE2 table, and the AVX2 table where the processor has AVX2.
std::vector<const kernel_table*> simd_sets(int mpeg2 = 1)
{
    // Without AVX2 the list has one entry, so a loop over it does less work instead of failing or
    // skipping. Tests that call AVX2 members by name have to make the same check themselves.
    if (!cpuid_avx2_usable()) return {&sets().simd[mpeg2]};
    return {&sets().simd[mpeg2], &sets().avx2[mpeg2]};
}

block filled(int16_t v)
{
    block b;
    b.fill(v);
    return b;
}

// Entry i is handed to select as row i / 8 and column i % 8, the row-major order of the blocks.
// Entry 10 is row 1, column 2, so a checkerboard selector that asks for an even sum gives it b.
block pattern(int16_t a, int16_t b, auto select)
{
    block out;
    for (int i = 0; i < 64; ++i) out[i] = select(i / 8, i % 8) ? a : b;
    return out;
}

// A single cosine pattern of coefficient (u, v) with amplitude a.
block cosine_pattern(int u, int v, int16_t a)
{
    // Only the sign of the product of the two basis values is used, so the result is a square wave
    // of full amplitude and not a sampled cosine. For samples limited to ±a, matching the signs
    // gives the largest sum that coefficient (u, v) can collect, which pushes the intermediate
    // values of the transform furthest. A product of zero counts as positive.
    block out;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            out[8 * y + x] = static_cast<int16_t>(dct_basis(v, x) * dct_basis(u, y) >= 0 ? a : -a);
    return out;
}

// Sample blocks for the forward DCT: random, random ±255, flat, alternating,
// single cosines, and the extremes of the 16-bit range.
std::vector<block> sample_blocks()
{
    // The seed is a constant and the generator is local, so separate calls return the same list.
    // An input number in a failure message therefore names the same block in the transform tests
    // and in the quantiser tests that start with this list. Inserting a new kind of block anywhere
    // but at the end renumbers the ones behind it.
    random_source rng(11);
    std::vector<block> blocks;
    block b;
    for (int n = 0; n < 3000; ++n) {
        rng.fill(b.data(), 64, -255, 255);
        blocks.push_back(b);
    }
    // Differences of two 8-bit pixels lie between -255 and 255, so these blocks sit at the ends of
    // what real residuals can reach, with the signs mixed at random.
    for (int n = 0; n < 1000; ++n) {
        for (auto& v : b) v = rng.coin() ? 255 : -255;
        blocks.push_back(b);
    }
    // Far beyond pixel differences. Here the intermediate sums may leave the 16-bit range, and the
    // members have to agree on what happens then as well, not just on plausible input.
    for (int n = 0; n < 500; ++n) {
        rng.fill(b.data(), 64, -32768, 32767);
        blocks.push_back(b);
    }
    for (int16_t v : {0, 255, -255, 127, -128, 32767, -32768}) blocks.push_back(filled(v));
    // The three selectors make a checkerboard, horizontal stripes and vertical stripes of
    // single-pixel width. They load the high frequencies in both directions, then in the vertical
    // one alone, then in the horizontal one alone, so a mistake confined to the row pass or the
    // column pass shows up separately.
    for (auto [hi, lo] : {std::pair<int16_t, int16_t>{255, 0}, {255, -255}, {32767, -32768}}) {
        blocks.push_back(pattern(hi, lo, [](int r, int c) { return (r + c) % 2 == 0; }));
        blocks.push_back(pattern(hi, lo, [](int r, int) { return r % 2 == 0; }));
        blocks.push_back(pattern(hi, lo, [](int, int c) { return c % 2 == 0; }));
    }
    // 64 positions with 4 amplitudes make 256 blocks, which brings the list to 4772. The largest
    // amplitude is 32767 and not -32768, so that its negation still fits 16 bits.
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            for (int16_t a : {255, -255, 128, 32767}) blocks.push_back(cosine_pattern(u, v, a));
    return blocks;
}

// Coefficient blocks for the inverse DCT and the inverse quantisers.
std::vector<block> coefficient_blocks()
{
    random_source rng(12);
    std::vector<block> blocks;
    block b;
    for (int n = 0; n < 2000; ++n) {
        rng.fill(b.data(), 64, -2048, 2047);
        blocks.push_back(b);
    }
    // Sparse blocks, as quantised pictures mostly have them. Positions are drawn independently and
    // may repeat, and a drawn value may be 0, so count is an upper bound for the nonzero
    // coefficients. The block is cleared first because b still holds the previous one.
    for (int n = 0; n < 2000; ++n) {
        b.fill(0);
        const int count = rng.uniform(1, 8);
        for (int k = 0; k < count; ++k) b[rng.uniform(0, 63)] = static_cast<int16_t>(rng.uniform(-2048, 2047));
        blocks.push_back(b);
    }
    // Every coefficient is at one end of the 12-bit range -2048 to 2047, which makes the sums in
    // the inverse transform large while the input is still legal.
    for (int n = 0; n < 500; ++n) {
        for (auto& v : b) v = rng.coin() ? 2047 : -2048;
        blocks.push_back(b);
    }
    for (int n = 0; n < 500; ++n) {
        rng.fill(b.data(), 64, -32768, 32767);
        blocks.push_back(b);
    }
    // A lone coefficient at each position shows an error in a single weight or shuffle, which a
    // dense block might hide in its rounding. The values past the 12-bit range test wrapping and
    // saturation in the same places.
    for (int i = 0; i < 64; ++i)
        for (int16_t v : {2047, -2048, 32767, -32768}) {
            b.fill(0);
            b[i] = v;
            blocks.push_back(b);
        }
    for (int16_t v : {0, 2047, -2048, 32767, -32768}) blocks.push_back(filled(v));
    blocks.push_back(pattern(2047, -2048, [](int r, int c) { return (r + c) % 2 == 0; }));
    // Rounded transforms of random samples.
    for (int n = 0; n < 1000; ++n) {
        // These blocks have the correlations of a real transform, which independent random
        // coefficients do not. The transform runs in double precision and is rounded just once, at
        // the end, so the list does not depend on any of the kernels under test.
        double samples[64];
        double coefficients[64];
        for (double& s : samples) s = rng.uniform(-256, 255);
        reference_fdct(samples, coefficients);
        for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(std::lround(coefficients[i]));
        blocks.push_back(b);
    }
    return blocks;
}

::testing::AssertionResult same_block(const char* kernel, size_t index, const int16_t* c, const int16_t* sse2,
                                      int n = 64)
{
    // Stops at the first difference. n counts 16-bit values and not blocks, so for a macroblock
    // the reported place has to be split: 130 is coefficient 2 of block 2, from 130 / 64 and 130 %
    // 64.
    for (int i = 0; i < n; ++i)
        if (c[i] != sse2[i])
            return ::testing::AssertionFailure() << kernel << ": input " << index << " differs at " << i
                                                 << ": portable " << c[i] << ", SSE2 " << sse2[i];
    return ::testing::AssertionSuccess();
}

// The transforms work in place, so each member gets its own copy of the input. The comparison is
// exact: a rounding difference of one counts as a failure, because encoder and decoder results
// would otherwise depend on the processor.
TEST(KernelChecker, TransformsAgreeOnEveryBlock)
{
    const auto samples = sample_blocks();
    for (size_t n = 0; n < samples.size(); ++n) {
        block a = samples[n];
        block b = samples[n];
        c_set().fdct(a.data());
        sse2_set().fdct(b.data());
        ASSERT_TRUE(same_block("fdct", n, a.data(), b.data()));
    }
    const auto coefficients = coefficient_blocks();
    for (size_t n = 0; n < coefficients.size(); ++n) {
        block a = coefficients[n];
        block b = coefficients[n];
        c_set().idct(a.data());
        sse2_set().idct(b.data());
        ASSERT_TRUE(same_block("idct", n, a.data(), b.data()));
    }
}

// The forward DCT of a run of blocks, two at a time with the odd one last,
// against the portable member block by block: every sample block once in
// runs of every length a macroblock has (6, 8 and 12 blocks) and of 1 to 5.
TEST(KernelChecker, TransformsOfBlockRunsAgreeWithTheBlockTransform)
{
    if (!cpuid_avx2_usable()) GTEST_SKIP() << "the processor has no AVX2";
    // The selector is checked before the kernel is called directly: with both feature bits it must
    // return the run member, and with SSE2 alone it must return a null pointer. A caller has to be
    // ready for that null and cannot call the result unchecked.
    ASSERT_EQ(select_fdct_blocks(KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2), fdct_blocks_avx2);
    EXPECT_EQ(select_fdct_blocks(KERNEL_CPU_SSE2), nullptr);
    const auto samples = sample_blocks();
    for (int32_t count : {1, 2, 3, 4, 5, 6, 8, 12}) {
        // The last run is cut to what is left. With 4772 samples, runs of 12 end with one of 8 and
        // runs of 5 end with one of 2, so a nominal length can also end in a shorter run.
        for (size_t first = 0; first < samples.size(); first += static_cast<size_t>(count)) {
            const size_t n = std::min(samples.size() - first, static_cast<size_t>(count));
            // Both buffers start with the same samples laid end to end. want is transformed one
            // block at a time by the portable member and got in a single call, so a value that
            // leaks from one block of a pair into the other gives a difference.
            std::vector<int16_t> want(64 * n), got(64 * n);
            for (size_t b = 0; b < n; ++b) {
                std::copy(samples[first + b].begin(), samples[first + b].end(), got.begin() + 64 * b);
                std::copy(samples[first + b].begin(), samples[first + b].end(), want.begin() + 64 * b);
                c_set().fdct(want.data() + 64 * b);
            }
            fdct_blocks_avx2(got.data(), static_cast<int32_t>(n));
            // The index reported is first + b, the place in the sample list, so the same block can
            // be looked up whatever the length of the run it failed in.
            for (size_t b = 0; b < n; ++b)
                ASSERT_TRUE(same_block("fdct run AVX2", first + b, want.data() + 64 * b, got.data() + 64 * b))
                    << "run of " << count;
        }
    }
}

// Matrices: the defaults, random custom ones, and entries so small that the
// reciprocals reach the 16-bit ceiling.
struct matrix_pair {
    std::array<uint16_t, 64> intra, non_intra;
};

// Four pairs: the default intra matrix with a flat 16, random entries from 1 to 255, random
// entries from 1 to 4, and a flat 255. No entry is 0, because the quantiser tables are built from
// reciprocals. The macroblock quantiser test picks pair 1 by its index, so the order matters.
std::vector<matrix_pair> test_matrices()
{
    random_source rng(13);
    std::vector<matrix_pair> m(4);
    std::copy(std::begin(default_intra_matrix), std::end(default_intra_matrix), m[0].intra.begin());
    m[0].non_intra.fill(16);
    for (int i = 0; i < 64; ++i) {
        m[1].intra[i] = static_cast<uint16_t>(rng.uniform(1, 255));
        m[1].non_intra[i] = static_cast<uint16_t>(rng.uniform(1, 255));
        m[2].intra[i] = static_cast<uint16_t>(rng.uniform(1, 4));
        m[2].non_intra[i] = static_cast<uint16_t>(rng.uniform(1, 4));
    }
    m[3].intra.fill(255);
    m[3].non_intra.fill(255);
    return m;
}

TEST(KernelChecker, ForwardQuantisersAgreeForEveryTableRow)
{
    // Two kinds of input: the sample blocks after the portable forward transform, and the raw
    // coefficient blocks, which contain values that a transform of pixel differences would not
    // give.
    std::vector<block> inputs = sample_blocks();
    for (block& b : inputs) c_set().fdct(b.data());  // what the quantiser receives
    const auto extremes = coefficient_blocks();
    inputs.insert(inputs.end(), extremes.begin(), extremes.end());
    const bool avx2 = cpuid_avx2_usable();

    // Static storage keeps the tables off the stack. They are filled again for each matrix pair,
    // before any row of them is used.
    static quant_tables tables;
    for (const matrix_pair& m : test_matrices()) {
        init_quant_tables(&tables, m.intra.data(), m.non_intra.data());
        // Row k looks at every seventh input, starting at k % 7, so seven neighbouring rows cover
        // the whole list at a seventh of the cost. Row 9, for example, takes inputs 2, 9, 16 and
        // so on. As 7 and 4 have no common factor, a row still meets all four precisions: those
        // inputs give 2, 1, 0, 3.
        for (int k = 0; k < QUANT_VALUE_COUNT; ++k)
            for (int32_t syntax : {QUANT_SYNTAX_MPEG1, QUANT_SYNTAX_MPEG2})
                for (size_t n = k % 7; n < inputs.size(); n += 7) {
                    const uint32_t precision = static_cast<uint32_t>(n % 4);
                    // Left uninitialised, so the comparison relies on the members writing all 64
                    // levels.
                    block a, b;
                    // The return values are compared first and the levels after them. The order in
                    // which the two calls run is unspecified, which does no harm: one writes a,
                    // the other writes b, and the input is shared.
                    ASSERT_EQ(quant_intra_block_c(inputs[n].data(), a.data(), precision, syntax,
                                                  tables.intra_recip[k], tables.intra_bias[k]),
                              quant_intra_block_sse2(inputs[n].data(), b.data(), precision, syntax,
                                                     tables.intra_recip[k], tables.intra_bias[k]));
                    ASSERT_TRUE(same_block("quant_intra_block", n, a.data(), b.data())) << "row " << k;
                    ASSERT_EQ(quant_inter_block_c(inputs[n].data(), a.data(), syntax, tables.inter_recip[k]),
                              quant_inter_block_sse2(inputs[n].data(), b.data(), syntax, tables.inter_recip[k]))
                        << "input " << n << " row " << k;
                    ASSERT_TRUE(same_block("quant_inter_block", n, a.data(), b.data())) << "row " << k;
                    if (!avx2) continue;
                    // The portable member runs again because the inter quantiser has overwritten a
                    // since the first intra call.
                    ASSERT_EQ(quant_intra_block_c(inputs[n].data(), a.data(), precision, syntax,
                                                  tables.intra_recip[k], tables.intra_bias[k]),
                              quant_intra_block_avx2(inputs[n].data(), b.data(), precision, syntax,
                                                     tables.intra_recip[k], tables.intra_bias[k]));
                    ASSERT_TRUE(same_block("quant_intra_block AVX2", n, a.data(), b.data())) << "row " << k;
                    ASSERT_EQ(quant_inter_block_c(inputs[n].data(), a.data(), syntax, tables.inter_recip[k]),
                              quant_inter_block_avx2(inputs[n].data(), b.data(), syntax, tables.inter_recip[k]))
                        << "input " << n << " row " << k;
                    ASSERT_TRUE(same_block("quant_inter_block AVX2", n, a.data(), b.data())) << "row " << k;
                }
    }
}

// Goes through the quant_mb slot with a context, where the test above calls the block functions
// directly. This way the choice of table row from q and q_scale_type, the split between intra and
// inter and the combined return value are compared too, for both syntaxes and for 6, 8 and 12
// blocks.
TEST(KernelChecker, MacroblockQuantisersAgreeThroughTheTable)
{
    std::vector<block> inputs = sample_blocks();
    for (block& b : inputs) c_set().fdct(b.data());
    static quant_tables tables;
    const auto matrices = test_matrices();
    init_quant_tables(&tables, matrices[1].intra.data(), matrices[1].non_intra.data());
    random_source rng(14);
    for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
        for (uint32_t q_scale_type = 0; q_scale_type < 2; ++q_scale_type)
            for (int32_t q = 0; q <= 112; ++q)
                for (int32_t blocks : {6, 8, 12})
                    for (uint32_t mb_type : {0u, 1u}) {
                        // Room for 12 blocks whatever the count, but only the first ones are
                        // filled and compared.
                        std::vector<int16_t> a(64 * 12);
                        for (int k = 0; k < blocks; ++k) {
                            const block& in = inputs[rng.uniform(0, static_cast<int32_t>(inputs.size()) - 1)];
                            std::copy(in.begin(), in.end(), a.begin() + 64 * k);
                        }
                        // quant_mb replaces the coefficients in a by levels, so the input is saved
                        // before the portable call. Each SIMD table then starts from this copy and
                        // from a context of its own, and cannot see what an earlier member wrote.
                        const std::vector<int16_t> input = a;
                        quant_mb_context ca{&tables, blocks, q_scale_type, static_cast<uint32_t>(q % 4), nullptr};
                        const uint32_t ra = c_set(mpeg2).quant_mb(&ca, a.data(), mb_type, q);
                        for (const kernel_table* simd : simd_sets(mpeg2)) {
                            std::vector<int16_t> b = input;
                            quant_mb_context cb{&tables, blocks, q_scale_type, static_cast<uint32_t>(q % 4), nullptr};
                            const uint32_t rb = simd->quant_mb(&cb, b.data(), mb_type, q);
                            ASSERT_EQ(ra, rb) << "q " << q << " type " << q_scale_type << " mb_type " << mb_type;
                            ASSERT_TRUE(
                                same_block("quant_mb", static_cast<size_t>(q), a.data(), b.data(), 64 * blocks));
                        }
                    }
}

TEST(KernelChecker, InverseQuantisersAgreeForEveryQuantiser)
{
    std::vector<block> inputs = coefficient_blocks();
    // Levels the forward quantiser gives, and all-zero blocks.
    static quant_tables tables;
    init_quant_tables(&tables, default_intra_matrix, flat_matrix_16);
    const auto samples = sample_blocks();
    // Every third sample is transformed and quantised to get realistic levels, with the table row
    // moving along with n. The quantiser reads and writes the same block here. The levels are made
    // by portable members alone, so a fault in a SIMD member cannot change the inputs.
    for (size_t n = 0; n < samples.size(); n += 3) {
        block b = samples[n];
        c_set().fdct(b.data());
        quant_inter_block_c(b.data(), b.data(), QUANT_SYNTAX_MPEG2, tables.inter_recip[n % QUANT_VALUE_COUNT]);
        inputs.push_back(b);
    }
    // In MPEG-2 an all-zero block is not a trivial case: its sum is even, so mismatch control
    // turns coefficient 63 into 1. A member that skips empty blocks without doing this would
    // differ here.
    inputs.push_back(filled(0));

    std::vector<uint16_t> qs(quant_values.begin(), quant_values.end());
    // With a matrix entry of 255 and q 1000 the product is 255000, of which 16 bits keep 58392.
    // The members must agree on such wrapped weights too. With q 0 every weight is 0.
    qs.insert(qs.end(), {0, 9, 127, 255, 1000});  // beyond the scales, Wq wraps in 16 bits
    const auto matrices = test_matrices();
    for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
        for (const matrix_pair& m : matrices)
            for (size_t qi = 0; qi < qs.size(); ++qi) {
                const uint16_t q = qs[qi];
                // The same thinning as in the forward test: quantiser qi starts at input qi % 11
                // and takes every eleventh, so eleven neighbouring quantisers cover the list
                // between them.
                for (size_t n = qi % 11; n < inputs.size(); n += 11) {
                    const int32_t count = 6 + 2 * static_cast<int32_t>(n % 3);  // 6, 8, 10 blocks from one input
                    std::vector<int16_t> a(64 * count), b;
                    // The macroblock is made of consecutive inputs starting at n. The index wraps
                    // around, so the last inputs continue with the first ones and do not run off
                    // the end of the list.
                    for (int k = 0; k < count; ++k)
                        std::copy(inputs[(n + k) % inputs.size()].begin(), inputs[(n + k) % inputs.size()].end(),
                                  a.begin() + 64 * k);
                    b = a;
                    // The precision varies for MPEG-2 alone and stays 0 for MPEG-1.
                    const uint32_t precision = mpeg2 ? static_cast<uint32_t>(n % 4) : 0;
                    c_set(mpeg2).iquant_intra_mb(a.data(), count, precision, m.intra.data(), q);
                    sse2_set(mpeg2).iquant_intra_mb(b.data(), count, precision, m.intra.data(), q);
                    ASSERT_TRUE(same_block("iquant_intra_mb", n, a.data(), b.data(), 64 * count))
                        << "mpeg2 " << mpeg2 << " q " << q;
                    // The inter quantiser runs on what the intra one left in a and b. They were
                    // just shown to be equal, so both members still start from the same data, and
                    // the input now includes values that have already been scaled and clipped. If
                    // the assertion above were moved below this call, an intra fault would be
                    // reported as an inter one.
                    c_set(mpeg2).iquant_inter_mb(a.data(), count, m.non_intra.data(), q);
                    sse2_set(mpeg2).iquant_inter_mb(b.data(), count, m.non_intra.data(), q);
                    ASSERT_TRUE(same_block("iquant_inter_mb", n, a.data(), b.data(), 64 * count))
                        << "mpeg2 " << mpeg2 << " q " << q;
                }
            }
}

// A picture-like plane: rows 0 to 17 alternate 0 and 255, rows 18 to 35
// are all 255, the rest is random.
struct plane {
    // The 72 rows hold two extreme areas of 18 rows, enough for a block of 16 with the extra row
    // that half-pel interpolation reads, and then 36 random rows.
    static constexpr int32_t rows = 72;
    static constexpr int32_t alternating_row = 0;
    static constexpr int32_t white_row = 18;
    int32_t stride;
    std::vector<uint8_t> bytes;
    plane(random_source& rng, int32_t stride_) : stride(stride_)
    {
        // The whole buffer is random at first and rows 0 to 35 are overwritten below. The 64 spare
        // bytes behind the last row keep a slightly wider read near the end inside the buffer.
        // Tests of exact read bounds therefore use tightly sized buffers of their own and not this
        // type.
        bytes = rng.bytes(static_cast<size_t>(stride) * rows + 64);
        // x + y decides the value, so neighbouring rows are in opposite phase: (0, 0) is 0 while
        // (1, 0) and (0, 1) are 255. Two blocks one row apart at columns of equal parity then
        // differ by 255 in every pixel.
        for (int32_t y = 0; y < 36; ++y)
            for (int32_t x = 0; x < stride; ++x)
                bytes[y * stride + x] = y < white_row ? ((x + y) % 2 ? 255 : 0) : 255;
    }
    // Does no bounds check; callers choose x so that the columns their kernel reads fit in the
    // stride. The pointer is valid as long as the plane lives.
    const uint8_t* at(int32_t x, int32_t y) const { return bytes.data() + y * stride + x; }
};

// Row of the n-th tested position: the first ones in the extreme areas
// (against each other and against random content), then anywhere.
int32_t pick_row(random_source& rng, int n, int32_t block_rows)
{
    // Tests usually pass n for one block and n + 1 for the other, which pairs these rows up:
    // alternating against white, white against random, random against alternating. With (n + 1) %
    // 4 the fourth pair sets row 1 against row 0, two alternating areas in opposite phase.
    constexpr int32_t fixed[] = {plane::alternating_row, plane::white_row, 40, plane::alternating_row + 1};
    if (n < 4) return fixed[n];
    // The upper end leaves at least one row below the block: for 16 rows the last start is 55, and
    // the block ends at row 70 of 0 to 71.
    return rng.uniform(0, plane::rows - block_rows - 1);
}

// Contiguous blocks (16), half-pel plane pitch (32), SIF/CIF, SD and HD
// luma widths and their field strides.
constexpr int32_t picture_strides[] = {16, 32, 48, 352, 704, 720, 1440, 1920, 2064, 3840};

// Exact SAD of 16 columns, for the contract of the early-exit members.
uint32_t exact_sad(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride, int rows)
{
    // At most 16 * 16 * 255 = 65280, so the sum fits 16 bits as well as this type. Zero rows give
    // 0.
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 16; ++x) sum += static_cast<uint32_t>(std::abs(a[y * a_stride + x] - b[y * b_stride + x]));
    return sum;
}

::testing::AssertionResult meets_limit(uint32_t result, uint32_t full, int32_t limit)
{
    // A full SAD below the limit must be returned exactly. Otherwise any value at or above the
    // limit will do, because the caller rejects the candidate anyway. With a full SAD of 500 and
    // limit 400, both 450 and 500 pass and 399 fails; with limit 501 only 500 passes. The
    // comparison is signed because the limit is.
    if (static_cast<int32_t>(full) < limit ? result == full : static_cast<int32_t>(result) >= limit)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "result " << result << ", full SAD " << full << ", limit " << limit;
}

// The searches' batches and their single 8-row whole SAD: whole sums in
// every member, at any offsets, the extreme rows of the planes included;
// and the batches' smallest SAD at its first candidate (none: 65535 << 16).
TEST(KernelChecker, SadBatchesGiveWholeSums)
{
    const bool avx2 = cpuid_avx2_usable();
    random_source rng(22);
    for (int32_t stride : picture_strides) {
        const plane ref(rng, stride);
        const plane cur(rng, stride);
        for (int32_t rows : {16, 8}) {
            const sad_batch_fn batch_c = rows == 16 ? sad_16x16_batch_c : sad_16x8_batch_c;
            const sad_batch_fn batch_sse2 = rows == 16 ? sad_16x16_batch_sse2 : sad_16x8_batch_sse2;
            for (int n = 0; n < 8; ++n) {
                // The limit is tiny, 0 to 100, although these members must return whole sums. A
                // member that honoured it would stop early and give a sum that is too small.
                const sad_request req{cur.at(0, pick_row(rng, n + 1, rows)), stride, rows, rng.uniform(0, 100)};
                std::vector<int64_t> offsets;
                // The number of candidates is drawn from 0 to 40, so the empty batch and counts
                // that do not fill a group occur. Offsets are taken from the first pixel of the
                // plane, which is also the base pointer passed to the members.
                for (int i = rng.uniform(0, 40); i > 0; --i)
                    offsets.push_back(ref.at(rng.uniform(0, stride - 16), pick_row(rng, n + i, rows)) - ref.at(0, 0));
                // Candidates met twice: the smallest SAD's first candidate.
                for (int i = rng.uniform(0, 3); i > 0 && !offsets.empty(); --i)
                    offsets.push_back(offsets[rng.uniform(0, static_cast<int32_t>(offsets.size()) - 1)]);
                const int32_t count = static_cast<int32_t>(offsets.size());
                // One entry more than the count, preset to 7. Comparing the whole vectors later
                // shows that the members leave the entry behind the last candidate alone, and for
                // an empty batch that is all there is to compare.
                std::vector<uint32_t> from_c(count + 1, 7), from_sse2(count + 1, 7);
                batch_c(ref.at(0, 0), offsets.data(), count, &req, from_c.data());
                batch_sse2(ref.at(0, 0), offsets.data(), count, &req, from_sse2.data());
                for (int32_t i = 0; i < count; ++i)
                    ASSERT_EQ(from_c[i], exact_sad(ref.at(0, 0) + offsets[i], stride, req.block, stride, rows))
                        << "stride " << stride << " rows " << rows;
                // The searches' single 8-row whole SAD against its portable
                // twin, the batch member, whatever the limit says.
                if (rows == 8) {
                    for (int32_t i = 0; i < count; ++i)
                        ASSERT_EQ(sad_16x8_whole_sse2(ref.at(0, 0) + offsets[i], &req), from_c[i])
                            << "stride " << stride;
                }
                ASSERT_EQ(from_c, from_sse2) << "stride " << stride << " rows " << rows;  // nothing past count
                // Scanning backwards with <= leaves the first of several equal candidates. For
                // sums 90, 50, 50 the scan takes index 2, then index 1, and keeps it: the result
                // is 50 << 16 | 1. A SAD is at most 65280, so the starting value 65535 survives
                // only when there are no candidates.
                uint32_t low = 65535, first = 0;
                for (int32_t i = count - 1; i >= 0; --i)
                    if (from_c[i] <= low) low = from_c[i], first = static_cast<uint32_t>(i);
                const uint32_t want = (low << 16) | first;
                const sad_batch_low_fn low_c = rows == 16 ? sad_16x16_batch_low_c : sad_16x8_batch_low_c;
                const sad_batch_low_fn low_sse2 = rows == 16 ? sad_16x16_batch_low_sse2 : sad_16x8_batch_low_sse2;
                ASSERT_EQ(low_c(ref.at(0, 0), offsets.data(), count, &req), want) << "stride " << stride;
                ASSERT_EQ(low_sse2(ref.at(0, 0), offsets.data(), count, &req), want) << "stride " << stride;
                if (!avx2) continue;
                const sad_batch_low_fn low_avx2 = rows == 16 ? sad_16x16_batch_low_avx2 : sad_16x8_batch_low_avx2;
                ASSERT_EQ(low_avx2(ref.at(0, 0), offsets.data(), count, &req), want) << "stride " << stride;
                std::vector<uint32_t> from_avx2(count + 1, 7);
                (rows == 16 ? sad_16x16_batch_avx2 : sad_16x8_batch_avx2)(ref.at(0, 0), offsets.data(), count, &req,
                                                                          from_avx2.data());
                ASSERT_EQ(from_c, from_avx2) << "stride " << stride << " rows " << rows;
                if (rows == 8) {
                    for (int32_t i = 0; i < count; ++i)
                        ASSERT_EQ(sad_16x8_whole_avx2(ref.at(0, 0) + offsets[i], &req), from_c[i])
                            << "stride " << stride;
                }
            }
        }
    }
    // The skip comes last so that the portable and SSE2 checks have already run; it makes the test
    // report that part of its work was not done.
    if (!avx2) GTEST_SKIP() << "the processor has no AVX2: the AVX2 batches were not checked";
}

// Eight neighbouring candidates at once: whole sums from both members, on
// the extreme and random rows, and with the last candidate's block at the
// very end of its buffer (the members read nothing past it); under limits
// around the eight SADs, they stop exactly where the sums of the first 4, 8
// or 12 rows of all eight reach the limit.
TEST(KernelChecker, SadRunsOfEightGiveWholeSums)
{
    const bool avx2 = cpuid_avx2_usable();
    random_source rng(23);
    for (int32_t stride : picture_strides) {
        if (stride < 32) continue;  // eight candidates need 23 columns
        const plane ref(rng, stride);
        const plane cur(rng, stride);
        for (int32_t rows : {16, 8}) {
            const sad_run8_fn run_c = rows == 16 ? sad_16x16_run8_c : sad_16x8_run8_c;
            const sad_run8_fn run_avx2 = rows == 16 ? sad_16x16_run8_avx2 : sad_16x8_run8_avx2;
            for (int n = 0; n < 12; ++n) {
                const sad_request req{cur.at(16 * rng.uniform(0, stride / 16 - 1), pick_row(rng, n + 1, rows)), stride,
                                      rows, rng.uniform(0, 100)};
                const uint8_t* cand = ref.at(rng.uniform(0, stride - 23), pick_row(rng, n, rows));
                // The same candidates copied to the end of a buffer of just their size.
                const size_t size = static_cast<size_t>(rows - 1) * stride + 23;
                std::vector<uint8_t> tight(cand, cand + size);
                for (const uint8_t* at : {cand, static_cast<const uint8_t*>(tight.data())}) {
                    uint32_t whole[8], smallest = UINT32_MAX;
                    for (int i = 0; i < 8; ++i) {
                        whole[i] = exact_sad(at + i, stride, req.block, stride, rows);
                        smallest = std::min(smallest, whole[i]);
                    }
                    // The smallest sum of the first rows of the eight (at most all rows).
                    const auto first_rows = [&](int32_t count) {
                        // Without this clamp the request for 12 rows would read past the block
                        // when the block has 8.
                        count = std::min(count, rows);
                        uint32_t low = UINT32_MAX;
                        for (int i = 0; i < 8; ++i) low = std::min(low, exact_sad(at + i, stride, req.block, stride, count));
                        return low;
                    };
                    // The limits lie on both sides of the decisions: just above and at the
                    // smallest whole sum, at the smallest partial sums and one above the first of
                    // them. 65535 exceeds every possible SAD, so it never stops a run, and 0 stops
                    // one at the first check.
                    const uint32_t limits[] = {65535,        smallest + 1,     smallest,    smallest / 2,
                                               smallest / 4, first_rows(4),    first_rows(8), first_rows(12),
                                               first_rows(4) + 1, 0};
                    for (const uint32_t limit : limits) {
                        bool stops = false;
                        // Mirrors the checks the members make: after 4, 8 and 12 of 16 rows, and
                        // after 4 of 8. The full row count is not among them, so a run whose sums
                        // reach the limit only in the last four rows still returns its whole sums.
                        // With a smallest sum of 1000, 760 of it after 12 rows, limit 1000 does
                        // not stop the run.
                        for (int32_t count = 4; count < rows; count += 4) stops |= first_rows(count) >= limit;
                        const std::string what = "stride " + std::to_string(stride) + " rows " + std::to_string(rows) +
                                                 " limit " + std::to_string(limit);
                        uint16_t from_c[8], from_avx2[8];
                        run_c(at, &req, limit, from_c);
                        for (int i = 0; i < 8; ++i)
                            ASSERT_EQ(from_c[i], stops ? SAD_RUN8_NONE_BELOW : whole[i]) << what << " position " << i;
                        if (!avx2) continue;
                        run_avx2(at, &req, limit, from_avx2);
                        for (int i = 0; i < 8; ++i) ASSERT_EQ(from_avx2[i], from_c[i]) << what << " position " << i;
                    }
                }
            }
        }
    }
    if (!avx2) GTEST_SKIP() << "the processor has no AVX2: only the portable member was checked";
}

// The smallest of a run and where it stands: every length from one to past
// two kernel widths and a long run, on random values, on few distinct ones
// (many ties: first and last occurrences differ), on a constant run and on
// the extremes, each run at the very end of its buffer (the members read
// nothing past it).
TEST(KernelChecker, RunMinimaFindTheFirstAndLastPlace)
{
    const bool avx2 = cpuid_avx2_usable();
    random_source rng(29);
    // Gives the value in the upper 16 bits and its position in the lower 16. For 5, 3, 3 the
    // strict comparison keeps position 1, and with last set the equal value moves it to position
    // 2. It starts from v[0], so the run must not be empty.
    const auto reference = [](const std::vector<uint16_t>& v, bool last) {
        uint32_t low = v[0], at = 0;
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i] < low || (last && v[i] == low)) low = v[i], at = static_cast<uint32_t>(i);
        return low << 16 | at;
    };
    // Lengths 1 to 40 one by one, then steps of 37: 77, 114 and so on up to 299. The odd step
    // keeps changing the number of values left over after the last full vector.
    for (int32_t n = 1; n <= 300; n = n < 40 ? n + 1 : n + 37) {
        for (int kind = 0; kind < 5; ++kind) {
            std::vector<uint16_t> v(static_cast<size_t>(n));
            for (auto& x : v) {
                switch (kind) {
                    case 0: x = static_cast<uint16_t>(rng.uniform(0, 65535)); break;
                    case 1: x = static_cast<uint16_t>(rng.uniform(100, 103)); break;
                    case 2: x = 7; break;
                    case 3: x = rng.coin() ? 65535 : 0; break;
                    // The minimum is the largest value the type can hold. A search that starts
                    // from 65535 and waits for something smaller would find no position here, yet
                    // 0 or n - 1 is expected.
                    default: x = 65535; break;
                }
            }
            for (const bool last : {false, true}) {
                const uint32_t want = reference(v, last);
                ASSERT_EQ((last ? low_u16_last_c : low_u16_first_c)(v.data(), n), want) << n << " kind " << kind;
                if (!avx2) continue;
                ASSERT_EQ((last ? low_u16_last_avx2 : low_u16_first_avx2)(v.data(), n), want)
                    << n << " kind " << kind << (last ? " last" : " first");
            }
        }
    }
    if (!avx2) GTEST_SKIP() << "the processor has no AVX2: only the portable members were checked";
}

// Which groups of eight block sums come within the limit of the block's:
// the sums span 0 to 65280 (a 16x16 block of 255), so a signed 16-bit
// difference would wrap; groups consecutive and a line apart, one to 64 of
// them, limits at, around and between the distances, 0 and the largest.
TEST(KernelChecker, SumBoundsFindTheGroupsWithinTheLimit)
{
    const bool avx2 = cpuid_avx2_usable();
    random_source rng(31);
    // Sized for the widest case: 64 groups 72 apart end at index 63 * 72 + 7 = 4543, within the
    // 4608 values.
    std::vector<uint16_t> sums(64 * 72);
    for (int n = 0; n < 600; ++n) {
        const int kind = n % 4;
        for (auto& x : sums) {
            switch (kind) {
                case 0: x = static_cast<uint16_t>(rng.uniform(0, 65280)); break;
                case 1: x = rng.coin() ? 65280 : 0; break;
                case 2: x = static_cast<uint16_t>(rng.uniform(32000, 33000)); break;
                default: x = static_cast<uint16_t>(rng.uniform(0, 40)); break;
            }
        }
        // For the sums at the extremes the block's own sum is extreme too, so distances of 65280
        // occur. They exceed 32767 and need unsigned arithmetic or a wider type.
        const uint32_t block = kind == 1 ? (rng.coin() ? 0u : 65280u) : static_cast<uint32_t>(rng.uniform(0, 65280));
        const int64_t step = n % 2 ? 8 : 72;
        // Every fifth case uses the full 64 groups, which fills the result mask up to its top bit.
        const int32_t count = n % 5 == 0 ? 64 : rng.uniform(1, 64);
        // Each group's smallest distance.
        std::vector<uint32_t> low(count, UINT32_MAX);
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t k = 0; k < 8; ++k) {
                const int32_t d = std::abs(int32_t(sums[i * step + k]) - int32_t(block));
                low[i] = std::min<uint32_t>(low[i], static_cast<uint32_t>(d));
            }
        }
        // Taking the limit from a distance that really occurs puts that group exactly on the
        // boundary. The values one above and one below then show whether the comparison is strict;
        // the test for 0 keeps the subtraction from wrapping.
        const uint32_t pick = low[rng.uniform(0, count - 1)];
        for (const uint32_t limit : {pick, pick + 1, pick > 0 ? pick - 1 : 0, 0u, 65535u, 65280u, 1u,
                                     static_cast<uint32_t>(rng.uniform(0, 65535))}) {
            // Bit i is set when group i has a sum strictly closer than the limit. For smallest
            // distances 5, 12, 7, limit 7 gives binary 001 and limit 8 gives 101. The 1 must be 64
            // bits wide before the shift, because i goes up to 63.
            uint64_t want = 0;
            for (int32_t i = 0; i < count; ++i) {
                if (low[i] < limit) want |= uint64_t{1} << i;
            }
            const std::string what = "case " + std::to_string(n) + " limit " + std::to_string(limit);
            ASSERT_EQ(sum_bounds_below_c(sums.data(), step, count, block, limit), want) << what;
            if (avx2) {
                ASSERT_EQ(sum_bounds_below_avx2(sums.data(), step, count, block, limit), want) << what;
            }
        }
    }
    if (!avx2) GTEST_SKIP() << "the processor has no AVX2: only the portable member was checked";
}

TEST(KernelChecker, FullPelSadsAgreeBelowTheLimit)
{
    random_source rng(21);
    for (int32_t stride : picture_strides) {
        const plane ref(rng, stride);
        const plane cur(rng, stride);
        for (int n = 0; n < 300; ++n) {
            const int32_t x = rng.uniform(0, stride - 16);
            const int32_t bx = (stride >= 32) ? 16 * rng.uniform(0, stride / 16 - 1) : 0;
            const uint8_t* cand = ref.at(x, pick_row(rng, n, 16));
            // The block's row comes from the four fixed rows throughout, while the candidate's row
            // is free after the first four rounds. Extreme blocks thus keep meeting random
            // candidates. The request starts without a limit, so the SADs directly below must be
            // exact.
            sad_request req{cur.at(bx, pick_row(rng, (n + 1) % 4, 16)), stride, 16, SAD_NO_LIMIT};
            const uint32_t full16 = exact_sad(cand, stride, req.block, stride, 16);
            const uint32_t full8 = exact_sad(cand, stride, req.block, stride, 8);
            ASSERT_EQ(c_set().sad_16x16(cand, &req), full16);
            ASSERT_EQ(sse2_set().sad_16x16(cand, &req), full16);
            ASSERT_EQ(sse2_set().sad_16x8(cand, &req), full8);
            // The full SAD itself is a limit that must count as reached, and one more is the
            // smallest limit that obliges the member to return the exact sum. They come from the
            // 16-row SAD, so the 8-row members often see a limit they do not reach.
            for (int32_t limit : {0, 1, static_cast<int32_t>(full16), static_cast<int32_t>(full16) + 1,
                                  rng.uniform(0, static_cast<int32_t>(full16) + 100)}) {
                req.limit = limit;
                for (const kernel_table* t : {&c_set(), &sse2_set()}) {
                    ASSERT_TRUE(meets_limit(t->sad_16x16(cand, &req), full16, limit)) << "stride " << stride;
                    ASSERT_TRUE(meets_limit(t->sad_16x8(cand, &req), full8, limit)) << "stride " << stride;
                }
            }
            // The flat SAD against a contiguous copy, any row count.
            alignas(16) uint8_t copy[16 * 16];
            for (int r = 0; r < 16; ++r) std::memcpy(copy + 16 * r, req.block + r * stride, 16);
            for (int32_t rows : {16, 8, 12, 4, 1, 3, 5}) {
                // A limit of 0 to 2 is reached almost at once, yet the exact sum is required
                // below: the flat SAD does not stop early.
                sad_request flat{copy, stride, rows, rng.uniform(0, 2)};
                ASSERT_EQ(c_set().sad_16_flat(cand, &flat), sse2_set().sad_16_flat(cand, &flat))
                    << "stride " << stride << " rows " << rows;
                ASSERT_EQ(c_set().sad_16_flat(cand, &flat), exact_sad(cand, stride, copy, 16, rows));
            }
        }
    }
}

// The portable rule of the early-exit SADs: the running sum at the first
// row that reaches the limit, else the full sum.
uint32_t sad_with_row_exit(const uint8_t* cand, const uint8_t* blk, int32_t stride, int rows, int32_t limit)
{
    // The limit is tested after a whole row was added, so at least one row is counted even for a
    // negative limit. With row sums 100, 200, 300 and limit 250 the result is 300, the sum after
    // the second row, and neither 250 nor 600.
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y) {
        sum += exact_sad(cand + y * stride, stride, blk + y * stride, stride, 1);
        if (static_cast<int32_t>(sum) >= limit) break;
    }
    return sum;
}

// Limits at every row's running sum and beside it, at the ends of the
// 16-bit ranges the SSE2 members compare in, and beyond.
std::vector<int32_t> exit_limits(const uint8_t* cand, const uint8_t* blk, int32_t stride, int rows,
                                 random_source& rng)
{
    std::vector<int32_t> limits = {INT32_MIN, -65536, -32769, -32768, -1, 0, 1, 32767, 32768, 65535, 65536, INT32_MAX};
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y) {
        // For each row, a limit of s or s - 1 lets the sum stop there at the latest, while s + 1
        // carries it to the next row unless that was the last. A member that tests the limit a row
        // late, or with the wrong comparison, gives a different sum for one of these three.
        sum += exact_sad(cand + y * stride, stride, blk + y * stride, stride, 1);
        const int32_t s = static_cast<int32_t>(sum);
        limits.insert(limits.end(), {s - 1, s, s + 1});
    }
    limits.push_back(rng.uniform(0, static_cast<int32_t>(sum) + 1));
    return limits;
}

// Stricter than meets_limit(): the value returned after an early exit must match too, because it
// is the portable running sum at the exit row. A member that checks less often than once a row
// would pass the looser rule and fail here.
TEST(KernelChecker, EarlyExitSadsStopAtThePortableRow)
{
    random_source rng(25);
    // Black against white gives the largest row sums (4080 a row).
    std::vector<uint8_t> black(16 * 1920, 0), white(16 * 1920, 255);
    for (int32_t stride : picture_strides) {
        const plane ref(rng, stride);
        const plane cur(rng, stride);
        for (int n = 0; n < 120; ++n) {
            const uint8_t* cand = ref.at(rng.uniform(0, stride - 16), pick_row(rng, n, 16));
            const uint8_t* blk = cur.at(rng.uniform(0, stride - 16), pick_row(rng, (n + 1) % 4, 16));
            // Both arrays hold 16 rows of up to 1920 bytes, so wider strides keep their plane
            // content. With 4080 a row the running sum is 32640 after eight rows and 36720 after
            // nine, which crosses the signed 16-bit limit in the middle of the block.
            if (n == 0 && stride <= 1920) {
                cand = black.data();
                blk = white.data();
            }
            for (int32_t limit : exit_limits(cand, blk, stride, 16, rng)) {
                const sad_request req{blk, stride, 16, limit};
                const uint32_t rows16 = sad_with_row_exit(cand, blk, stride, 16, limit);
                const uint32_t rows8 = sad_with_row_exit(cand, blk, stride, 8, limit);
                ASSERT_EQ(c_set().sad_16x16_exit(cand, &req), rows16) << "limit " << limit;
                ASSERT_EQ(sse2_set().sad_16x16_exit(cand, &req), rows16) << "stride " << stride << " limit " << limit;
                for (const kernel_table* t : {&c_set(), &sse2_set()}) {
                    // The plain 8-row slot is held to the same exit row as the exit slot in both
                    // tables, which is more than the previous full-pel test asks of it.
                    ASSERT_EQ(t->sad_16x8_exit(cand, &req), rows8) << "stride " << stride << " limit " << limit;
                    ASSERT_EQ(t->sad_16x8(cand, &req), rows8) << "stride " << stride << " limit " << limit;
                }
            }
        }
    }
}

TEST(KernelChecker, HalfPelSadsAgree)
{
    random_source rng(22);
    for (int32_t stride : picture_strides) {
        if (stride < 32) continue;  // half-pel kernels read 17 columns
        const plane ref(rng, stride);
        const plane cur(rng, stride);
        for (int n = 0; n < 100; ++n) {
            const uint8_t* r = ref.at(rng.uniform(0, stride - 17), pick_row(rng, n, 17));
            const uint8_t* blk = cur.at(rng.uniform(0, stride - 16), pick_row(rng, (n + 1) % 4, 16));
            for (int32_t rows : {16, 8, 2, 4, 6, 10, 12, 14, 1, 7}) {
                for (int h = 0; h < 4; ++h) {
                    // Bit 0 of h is the horizontal half step and bit 1 the vertical one, so 0 is
                    // full-pel and 3 is the diagonal position that averages four pixels.
                    const int hx = h & 1;
                    const int hy = h >> 1;
                    sad_request req{blk, stride, rows, SAD_NO_LIMIT};
                    const uint32_t full = c_set().sad_halfpel(r, hx, hy, &req);
                    ASSERT_EQ(sse2_set().sad_halfpel(r, hx, hy, &req), full)
                        << "stride " << stride << " rows " << rows << " h " << h;
                    // The limit is drawn around the full SAD just computed, mostly below it and at
                    // times up to 50 above. The first call had no limit so that the exact sum was
                    // known for this check.
                    const int32_t limit = rng.uniform(0, static_cast<int32_t>(full) + 50);
                    req.limit = limit;
                    ASSERT_TRUE(meets_limit(c_set().sad_halfpel(r, hx, hy, &req), full, limit));
                    ASSERT_TRUE(meets_limit(sse2_set().sad_halfpel(r, hx, hy, &req), full, limit));
                }
            }
        }
    }
}

// The squared and bidirectional errors at every half-pel position (both
// references' positions independently), the row counts of the callers and
// beyond, and none.
TEST(KernelChecker, SquaredAndBidirectionalErrorsAgree)
{
    random_source rng(26);
    for (int32_t stride : picture_strides) {
        if (stride < 32) continue;  // 17 columns are read
        const plane ref(rng, stride);
        const plane cur(rng, stride);
        for (int n = 0; n < 40; ++n) {
            const uint8_t* r1 = ref.at(rng.uniform(0, stride - 17), pick_row(rng, n, 17));
            // In the first four rounds the second reference starts two places further in the list
            // of fixed rows: row 0 goes with row 40 and row 18 with row 1. The average of the two
            // references is thus made from different content and not from the same area twice.
            const uint8_t* r2 = ref.at(rng.uniform(0, stride - 17), pick_row(rng, n < 4 ? (n + 2) % 4 : n, 17));
            const uint8_t* c = cur.at(rng.uniform(0, stride - 16), pick_row(rng, (n + 1) % 4, 16));
            // Zero and negative row counts are part of the contract: the members must agree on
            // them too, and a loop that tests its counter only at the end would run away.
            for (int32_t rows : {16, 8, 1, 2, 3, 7, 15, 0, -1}) {
                for (int h1 = 0; h1 < 4; ++h1) {
                    const int hx1 = h1 & 1, hy1 = h1 >> 1;
                    ASSERT_EQ(c_set().sse_halfpel(r1, c, stride, hx1, hy1, rows),
                              sse2_set().sse_halfpel(r1, c, stride, hx1, hy1, rows))
                        << "stride " << stride << " rows " << rows << " h " << h1;
                    for (int h2 = 0; h2 < 4; ++h2) {
                        const int hx2 = h2 & 1, hy2 = h2 >> 1;
                        ASSERT_EQ(c_set().sad_bidir(r1, r2, c, stride, hx1, hy1, hx2, hy2, rows),
                                  sse2_set().sad_bidir(r1, r2, c, stride, hx1, hy1, hx2, hy2, rows))
                            << "stride " << stride << " rows " << rows << " h " << h1 << "," << h2;
                        ASSERT_EQ(c_set().sse_bidir(r1, r2, c, stride, hx1, hy1, hx2, hy2, rows),
                                  sse2_set().sse_bidir(r1, r2, c, stride, hx1, hy1, hx2, hy2, rows))
                            << "stride " << stride << " rows " << rows << " h " << h1 << "," << h2;
                    }
                }
            }
        }
    }
}

// A reference that ends right after the last pixel the portable member
// reads (16 columns, a 17th with hx, a row more with hy): under the address
// sanitizer an SSE2 member reading further fails here.
TEST(KernelChecker, HalfPelErrorsReadOnlyThePortablePixels)
{
    random_source rng(27);
    constexpr int32_t stride = 48;
    const std::vector<uint8_t> cur = rng.bytes(16 * stride);
    for (int32_t rows : {16, 8, 1}) {
        for (int h = 0; h < 4; ++h) {
            const int hx = h & 1, hy = h >> 1;
            // The exact size of the pixels needed. For 16 rows at the diagonal position it is 16 *
            // 48 + 17 = 785 bytes, and for 8 rows at full-pel it is 7 * 48 + 16 = 352. The vector
            // is made anew for each position so that its end moves with hx and hy.
            const std::vector<uint8_t> ref = rng.bytes(static_cast<size_t>(rows - 1 + hy) * stride + 16 + hx);
            // The current block is cut in the same way; it needs no extra row or column, because
            // only the reference is interpolated.
            std::vector<uint8_t> cur_end(cur.begin(), cur.begin() + (rows - 1) * stride + 16);
            EXPECT_EQ(c_set().sse_halfpel(ref.data(), cur_end.data(), stride, hx, hy, rows),
                      sse2_set().sse_halfpel(ref.data(), cur_end.data(), stride, hx, hy, rows));
            EXPECT_EQ(c_set().sad_bidir(ref.data(), ref.data(), cur_end.data(), stride, hx, hy, hx, hy, rows),
                      sse2_set().sad_bidir(ref.data(), ref.data(), cur_end.data(), stride, hx, hy, hx, hy, rows));
            EXPECT_EQ(c_set().sse_bidir(ref.data(), ref.data(), cur_end.data(), stride, hx, hy, hx, hy, rows),
                      sse2_set().sse_bidir(ref.data(), ref.data(), cur_end.data(), stride, hx, hy, hx, hy, rows));
        }
        // The early-exit SADs read every row, as with a limit never reached.
        const std::vector<uint8_t> cand = rng.bytes(static_cast<size_t>(rows - 1) * stride + 16);
        if (rows == 16 || rows == 8) {
            // Without a limit the SAD goes through to the last row, which is where a read that is
            // too wide would leave cand.
            const sad_request req{cur.data(), stride, rows, SAD_NO_LIMIT};
            const sad_fn fn = rows == 16 ? sse2_set().sad_16x16_exit : sse2_set().sad_16x8_exit;
            EXPECT_EQ(fn(cand.data(), &req), exact_sad(cand.data(), stride, cur.data(), stride, rows));
        }
    }
}

TEST(KernelChecker, HalfPelPlanesAndFourSadsAgree)
{
    random_source rng(23);
    for (int32_t stride : {18, 32, 352, 720, 1920, 3840}) {
        const plane src(rng, stride);
        for (int n = 0; n < 60; ++n) {
            const uint8_t* s = src.at(rng.uniform(0, stride - 18), pick_row(rng, n, 18));
            for (uint32_t rows = 1; rows <= 16; ++rows) {
                // The output is preset to the same byte on both sides. Comparing all four planes
                // whole therefore also finds a member that writes more or fewer bytes than the
                // portable one.
                std::vector<uint8_t> a(4 * HALFPEL_PLANE_SIZE, 0xA5), b = a;
                c_set().halfpel_planes(s, stride, a.data(), rows);
                sse2_set().halfpel_planes(s, stride, b.data(), rows);
                ASSERT_EQ(a, b) << "stride " << stride << " rows " << rows;
            }
        }
    }
    // The four neighbouring SADs, in planes (stride 32) and in pictures.
    for (int32_t stride : {32, 48, 352, 720, 1920, 3840}) {
        const plane ref(rng, stride);
        for (int n = 0; n < 200; ++n) {
            alignas(16) uint8_t blk[256];
            rng.fill(blk, sizeof blk);
            // Round 1 takes its reference from the white area, so a zero block gives the largest
            // SAD: 255 a pixel, 65280 for 16 rows.
            if (n == 1) std::memset(blk, 0, sizeof blk);
            const uint8_t* r = ref.at(rng.uniform(0, stride - 17), pick_row(rng, n, 17));
            for (int32_t rows : {16, 8, 4, 12, 1, 3}) {
                sad_request req{blk, stride, rows, rng.uniform(0, 100)};
                uint32_t a[4], b[4];
                c_set().sad4_halfpel(r, &req, a);
                sse2_set().sad4_halfpel(r, &req, b);
                for (int k = 0; k < 4; ++k) ASSERT_EQ(a[k], b[k]) << "stride " << stride << " rows " << rows;
                // The fourth result belongs to the pixel one down and one right of r. Checking it
                // against the plain sum ties the portable member to an independent calculation and
                // shows that the small limit in the request is ignored.
                ASSERT_EQ(a[3], exact_sad(r + stride + 1, stride, blk, 16, rows));
            }
        }
    }
}

// The SADs of a full-pel position and its eight half-pel neighbours: every
// member against the portable one, and the portable one against the SADs of
// the half-pel planes at the same places, on random content and on the
// plane's extreme rows (alternating 0 and 255, all 255), block and
// reference apart, 16 and 8 rows.
TEST(KernelChecker, HalfPelNeighbourSadsAgree)
{
    random_source rng(29);
    const bool avx2 = cpuid_avx2_usable();
    for (int32_t stride : {32, 48, 352, 720, 1440, 1920, 3840}) {
        const plane ref(rng, stride), cur(rng, stride);
        for (int n = 0; n < 120; ++n)
            for (int32_t rows : {16, 8}) {
                // The position needs a row above it and a row below its block for the neighbours.
                // Row 0 is therefore raised to 1, and for 16 rows the start is held to at most 54.
                // The column range leaves room on both sides in the same way.
                const int32_t y = std::max(1, std::min(pick_row(rng, n, rows + 2), plane::rows - rows - 2));
                const uint8_t* r = ref.at(rng.uniform(1, stride - 18), y);
                const uint8_t* block = cur.at(rng.uniform(0, stride - 16), pick_row(rng, (n + 1) % 5, rows));
                uint32_t want[9], got[9];
                halfpel_neighbours_c(r, block, stride, rows, want);
                halfpel_neighbours_sse2(r, block, stride, rows, got);
                for (int k = 0; k < 9; ++k) ASSERT_EQ(got[k], want[k]) << "SSE2 " << k << " stride " << stride;
                if (avx2) {
                    halfpel_neighbours_avx2(r, block, stride, rows, got);
                    for (int k = 0; k < 9; ++k) ASSERT_EQ(got[k], want[k]) << "AVX2 " << k << " stride " << stride;
                }
                // The planes from one pixel up and left: the position is (1, 1) of the full plane.
                std::vector<uint8_t> planes(4 * HALFPEL_PLANE_SIZE);
                // This ties the nine SADs to a second way of getting them. Starting one row up and
                // one column left makes the half-pel values on all sides of the position available
                // in the same set of planes.
                halfpel_planes_c(r - stride - 1, stride, planes.data(), static_cast<uint32_t>(rows));
                const uint8_t* full = planes.data();
                const uint8_t* horizontal = full + HALFPEL_PLANE_SIZE;
                const uint8_t* vertical = full + 2 * HALFPEL_PLANE_SIZE;
                const uint8_t* diagonal = full + 3 * HALFPEL_PLANE_SIZE;
                // This table fixes the order of the nine results: the position itself, then left
                // and right, above and below, and the four diagonals from upper left to lower
                // right. An entry without the pitch lies in the row above, and one without the + 1
                // lies to the left. Code that reads the nine SADs depends on this order.
                const uint8_t* at[9] = {full + HALFPEL_PLANE_PITCH + 1,     horizontal + HALFPEL_PLANE_PITCH,
                                        horizontal + HALFPEL_PLANE_PITCH + 1, vertical + 1,
                                        vertical + HALFPEL_PLANE_PITCH + 1,   diagonal,
                                        diagonal + 1,                         diagonal + HALFPEL_PLANE_PITCH,
                                        diagonal + HALFPEL_PLANE_PITCH + 1};
                for (int k = 0; k < 9; ++k)
                    ASSERT_EQ(want[k], exact_sad(at[k], HALFPEL_PLANE_PITCH, block, stride, rows))
                        << "planes " << k << " stride " << stride;
            }
    }
}

// The eight motion-compensation predictors, storing and averaging, at the
// widths and row counts of the luma and chroma callers (8 wide, 16, 8 and 4
// rows) and at other widths, against a destination of random and extreme
// bytes; the bytes around the written area stay as they were.
TEST(KernelChecker, HalfPelPredictorsAgree)
{
    random_source rng(26);
    constexpr int32_t margin = 8;
    for (int32_t stride : {24, 32, 360, 720, 1440, 1920}) {
        const plane src(rng, stride);
        for (int n = 0; n < 24; ++n) {
            const int32_t sx = rng.uniform(0, stride - 17), sy = pick_row(rng, n, 17);
            for (const auto& [width, height] : {std::pair{8, 16}, std::pair{8, 8}, std::pair{8, 4}, std::pair{16, 16},
                                                std::pair{8, 1}, std::pair{1, 3}, std::pair{7, 5}, std::pair{13, 9}}) {
                const int32_t dst_stride = n % 2 ? 16 : 24;
                // One spare row above and one below, with a margin at both ends. The averaging
                // predictors also read the destination, so its starting content matters to the
                // result and both members must get the same.
                std::vector<uint8_t> before((height + 2) * dst_stride + 2 * margin);
                rng.fill(before.data(), before.size());
                if (n == 1) std::memset(before.data(), 255, before.size());
                if (n == 2) std::memset(before.data(), 0, before.size());
                for (int k = 0; k < 8; ++k) {
                    std::vector<uint8_t> a = before, b = before;
                    // Skips the margin and the spare row. The whole buffers are compared
                    // afterwards, so a store that is wider than width shows up beside the block,
                    // and one that is too tall shows up below it.
                    uint8_t* at_a = a.data() + margin + dst_stride;
                    uint8_t* at_b = b.data() + margin + dst_stride;
                    halfpel_pred_tab[k](src.at(sx, sy), at_a, width, height, stride, dst_stride);
                    halfpel_pred_tab_sse2[k](src.at(sx, sy), at_b, width, height, stride, dst_stride);
                    ASSERT_EQ(a, b) << "kernel " << k << " stride " << stride << " " << width << "x" << height;
                }
            }
        }
    }
}

TEST(KernelChecker, BlockMeasuresAgree)
{
    random_source rng(24);
    // Coefficient measures, including the wrap of a block of -32768.
    std::vector<block> coefficients = coefficient_blocks();
    for (size_t n = 0; n + 1 < coefficients.size(); n += 2) {
        ASSERT_EQ(c_set().block_energy(coefficients[n].data()), sse2_set().block_energy(coefficients[n].data()))
            << "input " << n;
        // The swap changes both of its blocks, so each member works on a pair of copies.
        // Neighbouring inputs form the pairs, and both results are compared.
        block a0 = coefficients[n], a1 = coefficients[n + 1], b0 = a0, b1 = a1;
        c_set().frame_field_swap(a0.data(), a1.data());
        sse2_set().frame_field_swap(b0.data(), b1.data());
        ASSERT_TRUE(same_block("frame_field_swap", n, a0.data(), b0.data()));
        ASSERT_TRUE(same_block("frame_field_swap", n, a1.data(), b1.data()));
    }

    for (int32_t stride : picture_strides) {
        const plane p(rng, stride);
        for (int n = 0; n < 150; ++n) {
            const uint8_t* at = p.at(rng.uniform(0, stride - 16), pick_row(rng, n, 16));
            block_variance_result a{}, b{};
            c_set().block_variance(at, stride, &a);
            sse2_set().block_variance(at, stride, &b);
            ASSERT_EQ(a.sum, b.sum);
            ASSERT_EQ(a.variance, b.variance);
            for (int32_t rows : {16, 8, 0, 1, 3, 15}) {
                // Values above 255 lie outside the pixel range, and 70000 does not fit 16 bits:
                // cut to 16 bits it would become 4464. A member that narrows m carelessly gives
                // other deviations than the portable one.
                for (uint32_t m : {0u, 1u, 128u, 255u, 256u, 300u, 70000u, static_cast<uint32_t>(rng.uniform(0, 255))}) {
                    // The outputs start with different values on the two sides. If a member leaves
                    // them unwritten, for example with 0 rows, the comparison fails instead of
                    // passing by chance.
                    uint32_t max_a = 1, sum_a = 1, max_b = 2, sum_b = 2;
                    c_set().abs_dev_16(at, stride, rows, m, &max_a, &sum_a);
                    sse2_set().abs_dev_16(at, stride, rows, m, &max_b, &sum_b);
                    ASSERT_EQ(max_a, max_b) << "rows " << rows << " m " << m;
                    ASSERT_EQ(sum_a, sum_b) << "rows " << rows << " m " << m;
                }
            }
        }
    }
}

// The mean plane: random, white, black and alternating sources, widths
// that leave every count of positions past the last group of eight, the
// picture widths, with the caller's work buffer and without; the source
// ends right after its last pixel and no byte of dst beyond the means
// changes.
TEST(KernelChecker, BoxMeansAgree)
{
    random_source rng(29);
    struct shape {
        int32_t width, height, stride;
    };
    std::vector<shape> shapes;
    // Height and padding vary with the width: width 23 gives 11 rows and a stride of 25. The 25
    // widths in a row run through every remainder modulo 8 at least three times.
    for (int32_t width = 16; width <= 40; ++width) shapes.push_back({width, 8 + width % 5, width + width % 3});
    for (const shape s : {shape{720, 24, 720}, shape{1920, 17, 1952}, shape{352, 8, 352}}) shapes.push_back(s);
    const auto memory_fns = kernel_memory{[](uint64_t size) { return std::malloc(static_cast<size_t>(size)); },
                                          [](void* p) { std::free(p); }};
    for (const shape& s : shapes) {
        // The last row has no padding, so the buffer ends with the last pixel and a read beyond it
        // can be noticed.
        const size_t size = static_cast<size_t>(s.height - 1) * s.stride + s.width;
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<uint8_t> src(size);
            if (kind == 0) rng.fill(src.data(), size);
            // Kind 3 adds the row number to the byte index. With an even stride this makes a
            // checkerboard; with an odd stride the row number cancels out and vertical stripes
            // remain.
            for (size_t i = 0; i < size; ++i)
                if (kind > 0) src[i] = kind == 1 ? 255 : kind == 2 ? 0 : ((i + i / s.stride) & 1) * 255;
            const std::vector<uint8_t> before = rng.bytes(size);
            // Without a work buffer the member is given a null pointer and has the allocator in
            // memory_fns to turn to. Both ways must lead to the same plane.
            for (const bool own_work : {true, false}) {
                std::vector<uint8_t> a = before;
                std::vector<uint16_t> work_a(10 * static_cast<size_t>(s.width), 1);
                c_set().box_mean_16x8(&memory_fns, a.data(), src.data(), s.stride, s.width, s.height,
                                      own_work ? work_a.data() : nullptr);
                for (const kernel_table* simd : simd_sets()) {
                    std::vector<uint8_t> b = before;
                    std::vector<uint16_t> work_b(10 * static_cast<size_t>(s.width), 1);
                    simd->box_mean_16x8(&memory_fns, b.data(), src.data(), s.stride, s.width, s.height,
                                        own_work ? work_b.data() : nullptr);
                    ASSERT_EQ(a, b) << s.width << "x" << s.height << " stride " << s.stride << " kind " << kind
                                    << (own_work ? " with work" : " allocated");
                }
            }
        }
    }
    // No allocator: the plane is still made.
    std::vector<uint8_t> src = rng.bytes(40 * 12), a(src.size(), 3);
    c_set().box_mean_16x8(nullptr, a.data(), src.data(), 40, 40, 12, nullptr);
    for (const kernel_table* simd : simd_sets()) {
        std::vector<uint8_t> b(src.size(), 3);
        simd->box_mean_16x8(nullptr, b.data(), src.data(), 40, 40, 12, nullptr);
        EXPECT_EQ(a, b);
    }
}

// Pixel transfers on the strides of the callers (macroblock predictions of
// 16 and 8 bytes, pictures and their fields), residuals over the whole
// 16-bit range; the destination's bytes outside the block stay as they were.
TEST(KernelChecker, PixelTransfersAgree)
{
    random_source rng(28);
    std::vector<block> residuals = coefficient_blocks();
    // Residuals of up to 300 either way, added to a prediction of 0 to 255, fall partly inside and
    // partly outside the pixel range. Both the clipped and the unclipped path are therefore taken
    // within one block.
    for (int n = 0; n < 500; ++n) {
        block b;
        rng.fill(b.data(), 64, -300, 300);
        residuals.push_back(b);
    }
    for (int32_t stride : {8, 16, 352, 704, 720, 1440, 1920, 3840}) {
        const plane pic(rng, stride);
        const plane pred(rng, 16);
        const std::vector<uint8_t> dst_before = rng.bytes(static_cast<size_t>(8 * stride));
        for (size_t n = 0; n < residuals.size(); n += 3) {
            const uint8_t* p = pic.at(rng.uniform(0, stride - 8), pick_row(rng, static_cast<int>(n % 40), 8));
            // Predictions are read with a pitch of 16 or 8 from the same plane, so blocks packed
            // without a gap are covered as well.
            const int32_t pred_stride = n % 2 ? 16 : 8;
            const uint8_t* q = pred.at(rng.uniform(0, 16 - 8), pick_row(rng, static_cast<int>(n % 7), 8));
            block a, b;
            c_set().intra_shift(p, stride, a.data());
            sse2_set().intra_shift(p, stride, b.data());
            ASSERT_TRUE(same_block("intra_shift", n, a.data(), b.data())) << "stride " << stride;
            c_set().block_diff(q, pred_stride, p, stride, a.data());
            sse2_set().block_diff(q, pred_stride, p, stride, b.data());
            ASSERT_TRUE(same_block("block_diff", n, a.data(), b.data())) << "stride " << stride;

            // Both destinations start from the same random bytes and are compared whole, so the
            // columns to the right of the 8 written ones are checked too.
            std::vector<uint8_t> dst_c = dst_before, dst_s = dst_before;
            c_set().recon_add(q, pred_stride, dst_c.data(), stride, residuals[n].data());
            sse2_set().recon_add(q, pred_stride, dst_s.data(), stride, residuals[n].data());
            ASSERT_EQ(dst_c, dst_s) << "recon_add, input " << n << " stride " << stride;
            // Writes over the buffers of the previous step, which were just found equal. That
            // assertion has to stay in front of this call, or a fault in recon_add could be
            // covered up by the new pixels.
            c_set().recon_intra(dst_c.data(), stride, residuals[n].data());
            sse2_set().recon_intra(dst_s.data(), stride, residuals[n].data());
            ASSERT_EQ(dst_c, dst_s) << "recon_intra, input " << n << " stride " << stride;
        }
    }
}

}  // namespace
