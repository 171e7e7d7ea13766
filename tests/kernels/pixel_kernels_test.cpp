// SAD, half-pel, bidirectional and block-measure kernels: the worked values
// that pin their arithmetic and their limit rules.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/block_measures.h"
#include "kernels/halfpel.h"
#include "kernels/sad.h"

namespace {

using namespace kernel_test;

// A 16-wide current block with a given first row difference against cand.
struct sad_fixture {
    // With a stride of 32, the alignment of the array puts each row on a 16-byte boundary.
    alignas(16) uint8_t cur[32 * 16];
    alignas(16) uint8_t cand[32 * 16];
    static constexpr int32_t stride = 32;
    sad_fixture()
    {
        // Columns 16 to 31 stay at 100 in both arrays, so full-pel SADs depend on the first 16
        // columns alone.
        std::memset(cur, 100, sizeof cur);
        std::memset(cand, 100, sizeof cand);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) cand[y * stride + x] = static_cast<uint8_t>(100 + y + 1);  // row y: 16 (y + 1)
    }
    // Closed form of 16 * (1 + 2 + ... + rows): 16 for one row, 160 for four, 2176 for sixteen.
    uint32_t rows_sad(int rows) const { return 16u * static_cast<uint32_t>(rows * (rows + 1) / 2); }
};

TEST(SadKernels, LimitRulesOfEachMember)
{
    sad_fixture f;
    sad_request req{f.cur, f.stride, 16, 0};
    // Limit 0: the row-by-row members stop after one row, sad_16x16_sse2 after ten.
    const auto row_by_row = {sad_16x16_c, sad_16x8_c, sad_16x16_exit_sse2, sad_16x8_sse2};
    // The first row already sums to 16, which reaches a limit of 0, so the partial sum comes back.
    for (auto fn : row_by_row) EXPECT_EQ(fn(f.cand, &req), f.rows_sad(1));
    // This member tests the limit later, so its partial sum is 16 * 55 = 880. Callers can rely on
    // a stopped result being at or above the limit, not on its exact value.
    EXPECT_EQ(sad_16x16_sse2(f.cand, &req), f.rows_sad(10));
    // A limit inside row 4 stops the row-by-row members there.
    req.limit = static_cast<int32_t>(f.rows_sad(3)) + 1;
    // The limit is 97. Three rows sum to 96, still below it, and the fourth brings 160, so the
    // stop falls exactly after row four.
    for (auto fn : row_by_row) EXPECT_EQ(fn(f.cand, &req), f.rows_sad(4));
    // No limit: the full SAD.
    req.limit = SAD_NO_LIMIT;
    for (auto fn : {sad_16x16_c, sad_16x16_sse2, sad_16x16_exit_sse2}) EXPECT_EQ(fn(f.cand, &req), f.rows_sad(16));
    // The request still says 16 rows, yet the result is the eight-row sum of 576: the height of
    // these members is fixed and does not come from the request.
    for (auto fn : {sad_16x8_c, sad_16x8_sse2}) EXPECT_EQ(fn(f.cand, &req), f.rows_sad(8));
    // A full SAD equal to the limit is not below it.
    req.limit = static_cast<int32_t>(f.rows_sad(16));
    // Only the lower bound of 2176 matters, because a caller rejects a candidate that is not below
    // its limit. An early stop with a partial sum at or above the limit would satisfy this too.
    for (auto fn : {sad_16x16_c, sad_16x16_sse2}) EXPECT_GE(fn(f.cand, &req), f.rows_sad(16));
    // A candidate equal to the block gives 0.
    req.limit = 1;
    // A sum that stays at 0 never reaches a limit of 1, so no early stop can hide a row that was
    // compared wrongly.
    for (auto fn : {sad_16x16_c, sad_16x16_sse2, sad_16x8_c, sad_16x16_exit_sse2, sad_16x8_sse2})
        EXPECT_EQ(fn(f.cur, &req), 0u);
}

TEST(SadKernels, FlatSadReadsRowsAndIgnoresTheLimit)
{
    sad_fixture f;
    // The block is packed at 16 bytes per row; the stride in the request applies to the candidate
    // only.
    alignas(16) uint8_t flat[256];
    std::memset(flat, 100, sizeof flat);
    for (auto fn : {sad_16_flat_c, sad_16_flat_sse2}) {
        // A limit of 0 would cut the sum to 16 after one row if it were honoured; the expected
        // sums are 576 for 8 rows and 2176 for 16.
        sad_request req{flat, f.stride, 8, 0};
        EXPECT_EQ(fn(f.cand, &req), f.rows_sad(8));
        req.rows = 16;
        EXPECT_EQ(fn(f.cand, &req), f.rows_sad(16));
    }
}

TEST(HalfPelKernels, InterpolationRoundsAsMpegPrediction)
{
    // 255 next to 0, with 0 below: horizontal 128, vertical 128, diagonal 64.
    std::array<uint8_t, 64 * 20> ref{};
    const int32_t stride = 64;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 64; ++x) ref[y * stride + x] = (x % 2 == 0 && y % 2 == 0) ? 255 : 0;
    // The last two arguments are the horizontal and vertical half-pel flags. Two samples give (255
    // + 0 + 1) >> 1 = 128, and four give (255 + 0 + 0 + 0 + 2) >> 2 = 64; truncation would give
    // 127 and 63.
    EXPECT_EQ(halfpel_sample(ref.data(), stride, 1, 0), 128u);
    EXPECT_EQ(halfpel_sample(ref.data(), stride, 0, 1), 128u);
    EXPECT_EQ(halfpel_sample(ref.data(), stride, 1, 1), 64u);

    alignas(16) std::array<uint8_t, 64 * 20> zero{};
    for (auto fn : {sad_halfpel_c, sad_halfpel_sse2}) {
        sad_request req{zero.data(), stride, 16, SAD_NO_LIMIT};
        // Any 2x2 window of this pattern holds exactly one 255, wherever it starts, so the
        // diagonal result is uniform.
        EXPECT_EQ(fn(ref.data(), 1, 1, &req), 256u * 64u) << "diagonal samples are all 64";
        EXPECT_EQ(fn(ref.data(), 1, 0, &req), 8u * 128u * 16u);  // horizontal: 128 on even rows
    }
    std::vector<uint8_t> planes(4 * HALFPEL_PLANE_SIZE);
    for (auto fn : {halfpel_planes_c, halfpel_planes_sse2}) {
        // The planes lie one after another, HALFPEL_PLANE_SIZE bytes apart, in the order full-pel,
        // horizontal, vertical, diagonal.
        fn(ref.data(), stride, planes.data(), 16);
        EXPECT_EQ(planes[0], 255);
        EXPECT_EQ(planes[HALFPEL_PLANE_SIZE], 128);
        EXPECT_EQ(planes[2 * HALFPEL_PLANE_SIZE], 128);
        EXPECT_EQ(planes[3 * HALFPEL_PLANE_SIZE], 64);
    }
}

TEST(HalfPelKernels, FullPelLimitStopsOnlyThePortableMember)
{
    sad_fixture f;
    sad_request req{f.cur, f.stride, 16, 0};
    EXPECT_EQ(sad_halfpel_c(f.cand, 0, 0, &req), f.rows_sad(1));
    // With the same limit of 0 the SSE2 member returns the full 2176 where the portable one stops
    // at 16, so full-pel results of the two agree only when the limit is not reached.
    EXPECT_EQ(sad_halfpel_sse2(f.cand, 0, 0, &req), f.rows_sad(16));
    // At the half-pel positions both sum every row.
    const uint32_t full = sad_halfpel_sse2(f.cand, 1, 0, &req);
    // The last average of a row takes in column 16, which holds 100, so rows_sad does not apply:
    // row 1 ends in (102 + 100 + 1) >> 1 = 101, not 102. The two members are compared with each
    // other instead.
    EXPECT_EQ(sad_halfpel_c(f.cand, 1, 0, &req), full);
}

TEST(HalfPelKernels, PlanesWriteSeventeenBySeventeen)
{
    random_source rng(3);
    const auto src = rng.bytes(40 * 40);
    for (auto fn : {halfpel_planes_c, halfpel_planes_sse2}) {
        // The 0xA5 fill shows stray writes, both between the rows of a plane and in the 64 bytes
        // after the last plane.
        std::vector<uint8_t> dst(4 * HALFPEL_PLANE_SIZE + 64, 0xA5);
        fn(src.data(), 40, dst.data(), 16);
        for (int plane = 0; plane < 4; ++plane)
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 32; ++x) {
                    const uint8_t got = dst[plane * HALFPEL_PLANE_SIZE + y * HALFPEL_PLANE_PITCH + x];
                    // Bytes 17 to 31 of a row must keep the fill, so a vector store may not spill
                    // past the seventeenth sample.
                    if (x >= 17) {
                        ASSERT_EQ(got, 0xA5) << "plane " << plane << " row " << y << " byte " << x;
                    } else {
                        // Bit 0 of the plane number is the horizontal half step and bit 1 the
                        // vertical one, so plane 3 is the diagonal. Its last sample reads source
                        // row 17 and column 17, which is why the source must extend beyond 17x17.
                        ASSERT_EQ(got, halfpel_sample(src.data() + y * 40 + x, 40, plane & 1, plane >> 1));
                    }
                }
        for (size_t i = 4 * HALFPEL_PLANE_SIZE; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xA5);
    }
}

TEST(HalfPelKernels, FourSadsAtTheNeighbouringPositions)
{
    random_source rng(4);
    const auto ref = rng.bytes(32 * 20);
    alignas(16) uint8_t blk[256];
    rng.fill(blk, sizeof blk);
    for (auto fn : {sad4_halfpel_c, sad4_halfpel_sse2}) {
        sad_request req{blk, 32, 16, 0};
        uint32_t out[4];
        fn(ref.data(), &req, out);
        // The four positions are whole bytes of ref, not averages: the start, one to the right,
        // one row down (32), and both (33). Results must come in this order.
        const uint8_t* at[4] = {ref.data(), ref.data() + 1, ref.data() + 32, ref.data() + 33};
        for (int n = 0; n < 4; ++n) {
            sad_request flat{blk, 32, 16, 0};
            // The expected value comes from the portable flat SAD, which ignores the limit of 0,
            // so each of the four sums must cover all 16 rows.
            EXPECT_EQ(out[n], sad_16_flat_c(at[n], &flat)) << "position " << n;
        }
    }
}

TEST(BidirectionalKernels, AverageRoundsUp)
{
    // The seventeenth row is there for the vertical half-pel positions, which read one row below
    // the block.
    std::vector<uint8_t> one(32 * 17, 1), two(32 * 17, 2), cur(32 * 17, 1);
    for (int32_t rows : {16, 8, 1}) {
        // Averaging 1 and 2 gives (1 + 2 + 1) >> 1 = 2, a difference of 1 from cur at each pixel.
        // Truncation would give 1 and a sum of 0.
        EXPECT_EQ(sad_bidir_c(one.data(), two.data(), cur.data(), 32, 0, 0, 0, 0, rows), 16u * rows);
        // Interpolating within a flat reference leaves its value unchanged, so the half-pel flags
        // do not alter the result, and a difference of 1 squares to 1.
        EXPECT_EQ(sse_bidir_c(one.data(), two.data(), cur.data(), 32, 1, 1, 0, 1, rows), 16u * rows);
    }
    EXPECT_EQ(sad_bidir_c(one.data(), two.data(), cur.data(), 32, 0, 0, 0, 0, 0), 0u);
    // A row count of zero or below means an empty block with sum 0.
    EXPECT_EQ(sse_bidir_c(one.data(), two.data(), cur.data(), 32, 0, 0, 0, 0, -1), 0u);
    // Squared error of a half-pel reference: 255/0 horizontally gives 128.
    std::vector<uint8_t> stripes(32 * 17);
    // The stride of 32 is even, so the stripes line up from row to row and each horizontal pair
    // holds one 255.
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 2 == 0) ? 255 : 0;
    std::vector<uint8_t> zero(32 * 17, 0);
    EXPECT_EQ(sse_halfpel_c(stripes.data(), zero.data(), 32, 1, 0, 8), 16u * 8u * 128u * 128u);
}

TEST(Reconstruction, ClampsToPixelRange)
{
    std::array<uint8_t, 64> pred;
    std::array<int16_t, 64> residual;
    std::array<uint8_t, 64> dst;
    struct add_case {
        uint8_t pred;
        int16_t residual;
        uint8_t expected;
    };
    // The first four cases leave the pixel range, such as 250 + 20 = 270, which clamps to 255; the
    // last, 100 + 27, must pass through unchanged.
    for (const add_case c : {add_case{250, 20, 255}, {3, -10, 0}, {0, -1024, 0}, {255, 1023, 255}, {100, 27, 127}}) {
        pred.fill(c.pred);
        residual.fill(c.residual);
        recon_add_c(pred.data(), 8, dst.data(), 8, residual.data());
        for (uint8_t v : dst) ASSERT_EQ(v, c.expected) << int{c.pred} << " + " << c.residual;
    }
    // Intra reconstruction adds 128 before clamping: -128 and 127 land exactly on 0 and 255, while
    // -200 gives -72 and clamps to 0.
    for (auto [r, expected] : {std::pair<int16_t, uint8_t>{-200, 0}, {127, 255}, {0, 128}, {-128, 0}, {1023, 255}}) {
        residual.fill(r);
        recon_intra_c(dst.data(), 8, residual.data());
        for (uint8_t v : dst) ASSERT_EQ(v, expected) << r;
    }
}

TEST(PixelTransfer, ShiftDifferenceAndStrides)
{
    // The two strides differ, so mixing them up would read the wrong rows from row 1 on.
    std::vector<uint8_t> pic(40 * 8), pred(24 * 8);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < pred.size(); ++i) pred[i] = static_cast<uint8_t>(i * 3);
    std::array<int16_t, 64> out;
    intra_shift_c(pic.data(), 40, out.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], pic[(i / 8) * 40 + i % 8] - 128);
    // The prediction is passed first but is the value subtracted: the result is picture minus
    // prediction.
    block_diff_c(pred.data(), 24, pic.data(), 40, out.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], pic[(i / 8) * 40 + i % 8] - pred[(i / 8) * 24 + i % 8]);
}

TEST(BlockMeasures, FieldSwapEnergyVarianceAndDeviation)
{
    for (auto fn : {frame_field_swap_c, frame_field_swap_sse2}) {
        std::array<int16_t, 64> upper, lower;
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                upper[8 * r + x] = static_cast<int16_t>(r);
                lower[8 * r + x] = static_cast<int16_t>(r + 8);
            }
        fn(upper.data(), lower.data());
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(upper[8 * r], 2 * r);
            EXPECT_EQ(lower[8 * r + 7], 2 * r + 1);
        }
    }
    for (auto fn : {block_energy_c, block_energy_sse2}) {
        std::array<int16_t, 64> c{};
        c[0] = 3;
        c[63] = -4;
        // 9 + 16 = 25 needs both the first and the last coefficient, so a loop that stops short
        // fails.
        EXPECT_EQ(fn(c.data()), 25u);
        c.fill(-32768);  // 64 * 2^30 wraps to 0 modulo 2^32
        EXPECT_EQ(fn(c.data()), 0u);
    }
    for (auto fn : {block_variance_c, block_variance_sse2}) {
        std::vector<uint8_t> p(16 * 8, 77);
        // Starting from nonzero values shows that a variance of 0 is really written.
        block_variance_result r{1, 1};
        fn(p.data(), 16, &r);
        EXPECT_EQ(r.variance, 0u);
        EXPECT_EQ(r.sum, 64u * 77u);
        for (size_t i = 0; i < p.size(); ++i) p[i] = ((i % 16) + i / 16) % 2 ? 255 : 0;
        fn(p.data(), 16, &r);
        EXPECT_EQ(r.sum, 32u * 255u);
        // The variance is left unscaled, 64 * sum of squares - sum * sum, with no division. Here
        // that is 133171200 - 66585600 = 66585600, which fits in 32 bits.
        EXPECT_EQ(r.variance, 64u * 32u * 255u * 255u - r.sum * r.sum);
    }
    for (auto fn : {abs_dev_16_c, abs_dev_16_sse2}) {
        std::vector<uint8_t> p(16 * 16);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i % 16 * 10);
        uint32_t max = 9, sum = 9;
        // With zero rows both outputs must still be overwritten with 0, replacing the 9s.
        fn(p.data(), 16, 0, 70, &max, &sum);
        EXPECT_EQ(max, 0u);
        EXPECT_EQ(sum, 0u);
        fn(p.data(), 16, 3, 70, &max, &sum);  // |70 - 10x| over x = 0..15, three rows
        // The largest deviation is at x = 15, |70 - 150| = 80; one row sums to 640, three to 1920.
        EXPECT_EQ(max, 80u);
        EXPECT_EQ(sum, 3u * (70 + 60 + 50 + 40 + 30 + 20 + 10 + 0 + 10 + 20 + 30 + 40 + 50 + 60 + 70 + 80));
    }
}

// Host allocator that counts its calls and can refuse.
struct counting_allocator {
    // The kernel takes plain function pointers without a context argument, so the state is static
    // and shared by the tests that use it.
    static inline int allocations = 0;
    static inline int frees = 0;
    static inline bool refuse = false;
    static void* allocate(uint64_t size)
    {
        // A refused request is not counted, so allocations and frees match when each block handed
        // out is released.
        if (refuse) return nullptr;
        ++allocations;
        return std::malloc(size);
    }
    static void release(void* p)
    {
        ++frees;
        std::free(p);
    }
};

void box_mean_brute(const uint8_t* src, int32_t stride, int32_t width, int32_t height, std::vector<uint8_t>& dst)
{
    // Only positions where the whole 16x8 box fits are written, at the box's top-left corner; the
    // rest of dst keeps its previous content.
    for (int y = 0; y + 8 <= height; ++y)
        for (int x = 0; x + 16 <= width; ++x) {
            uint32_t sum = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 16; ++i) sum += src[(y + j) * stride + x + i];
            // The box has 128 pixels. Adding 63 instead of 64 sends an exact half down: (64 + 63)
            // >> 7 = 0, while (65 + 63) >> 7 = 1.
            dst[y * stride + x] = static_cast<uint8_t>((sum + 63) >> 7);
        }
}

TEST(BoxMean, SixteenByEightPlaneWritesOneRoundedByte)
{
    const kernel_memory memory{counting_allocator::allocate, counting_allocator::release};
    for (auto [value, sum_expected] : {std::pair<int, uint8_t>{0, 0}, {255, 255}}) {
        std::vector<uint8_t> src(16 * 8, static_cast<uint8_t>(value)), dst(16 * 8, 0xEE);
        box_mean_16x8_c(&memory, dst.data(), src.data(), 16, 16, 8, nullptr);
        EXPECT_EQ(dst[0], sum_expected);
        for (size_t i = 1; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
    }
    // A box sum of 64 rounds down to 0, one of 65 up to 1.
    for (auto [ones, expected] : {std::pair<int, uint8_t>{64, 0}, {65, 1}}) {
        std::vector<uint8_t> src(16 * 8, 0), dst(16 * 8, 0xEE);
        std::fill_n(src.begin(), ones, 1);
        box_mean_16x8_c(&memory, dst.data(), src.data(), 16, 16, 8, nullptr);
        EXPECT_EQ(dst[0], expected) << ones;
    }
}

TEST(BoxMean, SlidingSumsMatchEveryBoxWithAndWithoutWorkBuffer)
{
    random_source rng(6);
    // The stride leaves 10 bytes of padding per row. Boxes fit at 55 x 30 positions, so comparing
    // whole buffers also checks that padding and borders keep 0xEE.
    const int32_t width = 70, height = 37, stride = 80;
    const auto src = rng.bytes(stride * height);
    std::vector<uint8_t> expected(stride * height, 0xEE);
    box_mean_brute(src.data(), stride, width, height, expected);

    const kernel_memory memory{counting_allocator::allocate, counting_allocator::release};
    // The counters are shared with other tests, so they are cleared before exact counts are
    // expected.
    counting_allocator::allocations = counting_allocator::frees = 0;
    std::vector<uint8_t> dst(stride * height, 0xEE);
    box_mean_16x8_c(&memory, dst.data(), src.data(), stride, width, height, nullptr);
    EXPECT_EQ(dst, expected);
    EXPECT_EQ(counting_allocator::allocations, 1);
    EXPECT_EQ(counting_allocator::frees, 1);

    // The caller's work buffer holds 10 entries per column of the plane, 700 here.
    std::vector<uint16_t> work(10 * width);
    std::fill(dst.begin(), dst.end(), 0xEE);
    box_mean_16x8_c(&memory, dst.data(), src.data(), stride, width, height, work.data());
    EXPECT_EQ(dst, expected);
    EXPECT_EQ(counting_allocator::allocations, 1);  // the caller's buffer is used

    // A refused allocation still gives the plane.
    counting_allocator::refuse = true;
    std::fill(dst.begin(), dst.end(), 0xEE);
    box_mean_16x8_c(&memory, dst.data(), src.data(), stride, width, height, nullptr);
    // The flag is static, so leaving it set would refuse allocations in later calls as well.
    counting_allocator::refuse = false;
    EXPECT_EQ(dst, expected);

    // Planes below 16x8 are left alone.
    std::fill(dst.begin(), dst.end(), 0xEE);
    // A width of 15 and a height of 7 are each one short of a box, so there is no position to
    // write.
    box_mean_16x8_c(&memory, dst.data(), src.data(), stride, 15, height, nullptr);
    box_mean_16x8_c(&memory, dst.data(), src.data(), stride, width, 7, nullptr);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xEE; }));
}

}  // namespace
