// "I420" and "YV12": row filters, copies into 4:2:0 and the two 4:2:2
// upsamplings, clipping, and what the members may touch.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "convert_in/convert_input.h"
#include "convert_in/picture_fixture.h"
#include "convert_in/row_ops.h"

namespace {

using convert_test::destination;
using convert_test::planar_source;

TEST(RowOps, WorkedValues)
{
    struct filter_case {
        const char* name;
        void (*filter)(uint8_t*, const uint8_t*, const uint8_t*, int32_t);
        uint8_t a, b, expected;
    };
    // The average rounds halves up: (10 + 13 + 1) >> 1 = 12. The blend weights its first input
    // three to one and adds 2 before the shift: (3 * 10 + 20 + 2) >> 2 = 13. Argument order
    // therefore matters for the blend: 1, 0 gives 5 >> 2 = 1 but 0, 1 gives 3 >> 2 = 0.
    const filter_case cases[] = {
        {"average", row_average, 0, 1, 1},       {"average", row_average, 254, 255, 255},
        {"average", row_average, 10, 13, 12},    {"blend", row_blend_3_1, 10, 20, 13},
        {"blend", row_blend_3_1, 1, 0, 1},       {"blend", row_blend_3_1, 0, 1, 0},
        {"blend", row_blend_3_1, 0, 2, 1},       {"blend", row_blend_3_1, 255, 255, 255},
    };
    // Seven bytes: four through the word form, three one at a time.
    for (const filter_case& c : cases) {
        const std::vector<uint8_t> a(7, c.a), b(7, c.b);
        // The eighth byte lies beyond the count of 7 and must still hold 0x5A afterwards.
        std::vector<uint8_t> out(8, 0x5A);
        c.filter(out.data(), a.data(), b.data(), 7);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(out[i], c.expected) << c.name << "(" << int(c.a) << ", " << int(c.b) << ") byte " << i;
        EXPECT_EQ(out[7], 0x5A) << c.name << " wrote past n";
    }
}

// The word forms agree with the byte formulas on every pair of bytes.
TEST(RowOps, WordFormsMatchByteFormulasExhaustively)
{
    std::vector<uint8_t> a(65536), b(65536), avg(65536), blend(65536);
    // The high byte of i goes to a and the low byte to b, so the 65536 positions cover every pair
    // once; position 0x0A0D holds 10 and 13.
    for (int i = 0; i < 65536; ++i)
        a[i] = static_cast<uint8_t>(i >> 8), b[i] = static_cast<uint8_t>(i);
    row_average(avg.data(), a.data(), b.data(), 65536);
    row_blend_3_1(blend.data(), a.data(), b.data(), 65536);
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(avg[i], (a[i] + b[i] + 1) >> 1) << int(a[i]) << "," << int(b[i]);
        ASSERT_EQ(blend[i], (3 * a[i] + b[i] + 2) >> 2) << int(a[i]) << "," << int(b[i]);
    }
    // Counts of 0 and -3 must leave the output alone; a loop that ran even once would write to
    // this single byte.
    uint8_t untouched = 7;
    row_average(&untouched, a.data(), b.data(), 0);
    row_blend_3_1(&untouched, a.data(), b.data(), -3);
    EXPECT_EQ(untouched, 7);
}

// An I420 picture whose source chroma row k of both planes holds values[k].
struct chroma_rows_case {
    const char* name;
    uint32_t progressive;
    uint32_t height;
    std::vector<uint8_t> source_rows;
    std::vector<int> expected_rows; // -1: left as it was
};

TEST(PlanarInput, UpsamplingTo422)
{
    // Progressive rows blend three to one with the nearer chroma row: for 0 and 100, row 1 is (0 +
    // 100 + 2) >> 2 = 25 and row 2 is (300 + 0 + 2) >> 2 = 75, while the outer rows are copies.
    // Field-wise, even output rows draw on chroma rows 0 and 2 and odd ones on 1 and 3, with plain
    // averages between: 0 and 100 give 50, 40 and 200 give 120. With a single chroma row both
    // output rows copy it. The last row of an odd height is left alone.
    const chroma_rows_case cases[] = {
        {"progressive", 1, 4, {0, 100}, {0, 25, 75, 100}},
        {"field-wise", 0, 8, {0, 40, 100, 200}, {0, 40, 50, 120, 50, 120, 100, 200}},
        {"field-wise, 4 rows", 0, 4, {7, 9}, {7, 9, 7, 9}},
        // Heights that are not a multiple of 4: each field from its own rows.
        {"field-wise, 6 rows", 0, 6, {0, 40, 100}, {0, 40, 50, 40, 50, 40}},
        {"field-wise, 5 rows", 0, 5, {0, 40}, {0, 40, 0, 40, -1}},
        {"field-wise, 2 rows", 0, 2, {30}, {30, 30}},
        {"progressive, 5 rows", 1, 5, {0, 100}, {0, 25, 75, 100, -1}},
        {"progressive, 1 row", 1, 1, {}, {-1}},
        {"field-wise, 1 row", 0, 1, {}, {-1}},
    };
    for (const chroma_rows_case& c : cases) {
        const uint32_t w = 8;
        planar_source src(w, c.height, 16);
        std::mt19937 rng(1);
        src.fill_random(rng);
        // Chroma is set after the random fill, which would overwrite it, and before the guard.
        // source_rows must hold height / 2 entries, or the remaining chroma rows would stay
        // random.
        for (std::size_t k = 0; k < c.source_rows.size(); ++k)
            for (int p = 0; p < 2; ++p)
                std::fill_n(src.chroma_row(p, uint32_t(k)), w / 2, c.source_rows[k]);
        src.guard_row_ends();
        destination dst(w, c.height, 16, true);
        // 0xEE is 238, which is not an expected value in the table, so an untouched row can be
        // told from a written one.
        std::fill(dst.plane[1].begin(), dst.plane[1].end(), 0xEE);
        std::fill(dst.plane[2].begin(), dst.plane[2].end(), 0xEE);
        ASSERT_EQ(convert_input_picture(dst.pointers(), 16, w, c.height, src.data(), 16, w, c.height,
                                        FOURCC_I420, 0, INPUT_CHROMA_422, c.progressive, 0),
                  0);
        for (uint32_t r = 0; r < c.height; ++r) {
            const int expected = c.expected_rows[r] < 0 ? 0xEE : c.expected_rows[r];
            for (int p = 1; p <= 2; ++p)
                for (uint32_t x = 0; x < w / 2; ++x)
                    ASSERT_EQ(dst.at(p, x, r), expected) << c.name << " plane " << p << " row " << r;
        }
        for (uint32_t r = 0; r < c.height; ++r)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(dst.at(0, x, r), src.luma_row(r)[x]) << c.name;
    }
}

// A source of other size than the destination: centring offset, clipping, and
// the chroma planes found after the source's own full planes.
TEST(PlanarInput, CopyTo420ClipsAndCentres)
{
    struct geometry {
        const char* name;
        uint32_t src_w, src_h;
        int32_t src_stride;
        uint32_t dst_w, dst_h;
        int32_t dst_stride;
        uint32_t luma_x0, chroma_x0; // first source column converted
    };
    // The offset is half the surplus width: (722 - 720) / 2 = 1 luma column and, halved again,
    // chroma column 0; a surplus of 16 gives 8 and 4. A narrower source starts at column 0 on both
    // sides. Surplus rows are cut at the bottom, so 12 rows into 6 keep rows 0 to 5, yet the
    // chroma planes still follow all 12 luma rows.
    const geometry cases[] = {
        {"same geometry", 710, 480, 720, 710, 480, 720, 0, 0},
        {"same geometry, no gaps", 64, 20, 64, 64, 20, 64, 0, 0},
        {"odd offset", 722, 8, 736, 720, 8, 720, 1, 0},
        {"even offset", 736, 6, 736, 720, 6, 720, 8, 4},
        {"taller source", 32, 12, 32, 32, 6, 32, 0, 0},
        {"smaller source", 30, 5, 48, 40, 10, 48, 0, 0},
        {"odd height", 16, 479, 16, 16, 479, 16, 0, 0},
    };
    for (const geometry& g : cases) {
        for (uint32_t fourcc : {FOURCC_I420, FOURCC_YV12}) {
            planar_source src(g.src_w, g.src_h, g.src_stride);
            // The seed depends only on the source size, so I420 and YV12 are run on identical
            // bytes.
            std::mt19937 rng(g.src_w * 7 + g.src_h);
            src.fill_random(rng);
            src.guard_row_ends();
            destination dst(g.dst_w, g.dst_h, g.dst_stride, false);
            dst.fill_random(rng);
            const destination before = dst;
            // In 4:2:0 the chroma rows are copied one for one, so the same expectation holds for
            // both values of progressive.
            for (uint32_t progressive : {0u, 1u}) {
                ASSERT_EQ(convert_input_picture(dst.pointers(), g.dst_stride, g.dst_w, g.dst_h, src.data(),
                                                g.src_stride, g.src_w, g.src_h, fourcc, 0,
                                                INPUT_CHROMA_420, progressive, 0),
                          0);
                // Only the common area is converted. For 30 by 5 into 40 by 10 that is 30 by 5
                // luma and 15 by 2 chroma; the rest is compared with before.
                const uint32_t w = std::min(g.src_w, g.dst_w), h = std::min(g.src_h, g.dst_h);
                // I420: first source chroma plane is Cb; YV12: Cr.
                const int first_plane = fourcc == FOURCC_I420 ? 1 : 2;
                for (uint32_t r = 0; r < g.dst_h; ++r)
                    for (uint32_t x = 0; x < g.dst_w; ++x) {
                        const bool in = r < h && x < w;
                        ASSERT_EQ(dst.at(0, x, r), in ? src.luma_row(r)[g.luma_x0 + x] : before.plane[0][r * g.dst_stride + x])
                            << g.name << " luma " << x << "," << r;
                    }
                for (uint32_t r = 0; r < dst.chroma_rows; ++r)
                    for (uint32_t x = 0; x < g.dst_w / 2; ++x)
                        for (int p = 1; p <= 2; ++p) {
                            const bool in = r < h / 2 && x < w / 2;
                            const int source_plane = p == first_plane ? 0 : 1;
                            const uint8_t expected = in ? src.chroma_row(source_plane, r)[g.chroma_x0 + x]
                                                        : before.plane[p][r * (g.dst_stride / 2) + x];
                            ASSERT_EQ(dst.at(p, x, r), expected) << g.name << " plane " << p << " " << x << "," << r;
                        }
            }
        }
    }
}

// "YV12" is "I420" with the source's chroma planes the other way round, in
// every layout and with one-field reading.
TEST(PlanarInput, Yv12IsI420WithChromaPlanesExchanged)
{
    const uint32_t w = 38, h = 20;
    planar_source i420(w, h, 48), yv12(w, h, 48);
    std::mt19937 rng(5);
    i420.fill_random(rng);
    // Luma is copied whole, gaps included; the loop then crosses the chroma rows. Gaps in the
    // chroma planes stay zero in yv12 and random in i420, so a conversion that let them into the
    // output would show up.
    std::copy_n(i420.data(), 48 * h, yv12.data());
    for (uint32_t r = 0; r < h / 2; ++r) {
        std::copy_n(i420.chroma_row(0, r), w / 2, yv12.chroma_row(1, r));
        std::copy_n(i420.chroma_row(1, r), w / 2, yv12.chroma_row(0, r));
    }
    for (uint32_t target : {INPUT_CHROMA_420, INPUT_CHROMA_422})
        for (uint32_t progressive : {0u, 1u})
            for (uint32_t one_field : {0u, 1u}) {
                destination a(w, h, 48, target == INPUT_CHROMA_422);
                a.fill_random(rng);
                // Copying after the fill gives both runs the same noise, so bytes left unwritten
                // still match.
                destination b = a;
                convert_input_picture(a.pointers(), 48, w, h, i420.data(), 48, w, h, FOURCC_I420, 0, target,
                                      progressive, one_field);
                convert_input_picture(b.pointers(), 48, w, h, yv12.data(), 48, w, h, FOURCC_YV12, 0, target,
                                      progressive, one_field);
                EXPECT_TRUE(convert_test::same_planes(a, b))
                    << "target " << target << " progressive " << progressive << " one_field " << one_field;
            }
}

// The chroma planes of a planar picture follow its luma plane, so a bottom-up
// planar picture cannot be described; it is refused untouched.
TEST(PlanarInput, NegativeStrideIsRefused)
{
    planar_source src(16, 8, 16);
    std::mt19937 rng(3);
    src.fill_random(rng);
    for (uint32_t fourcc : {FOURCC_I420, FOURCC_YV12})
        for (uint32_t target : {INPUT_CHROMA_420, INPUT_CHROMA_422})
            for (uint32_t one_field : {0u, 1u}) {
                destination dst(16, 8, 16, target == INPUT_CHROMA_422);
                dst.fill_random(rng);
                const destination before = dst;
                // Row 7 of 8 with a stride of -16 is how a bottom-up picture would be passed. The
                // call has to return 1 without changing a byte, because whole planes are then
                // compared with the noise.
                EXPECT_EQ(convert_input_picture(dst.pointers(), 16, 16, 8, src.luma_row(7), -16, 16, 8, fourcc,
                                                0, target, 1, one_field),
                          1);
                EXPECT_TRUE(convert_test::same_planes(dst, before));
            }
}

} // namespace
