// The entry: refusals, centring and clipping, and one-field reading.
#include <gtest/gtest.h>

#include <random>

#include "convert_in/convert_input.h"
#include "convert_in/picture_fixture.h"

namespace {

using convert_test::destination;
using convert_test::packed_source;
using convert_test::planar_source;

TEST(InputDispatch, RefusedCodesAndTargetsWriteNothing)
{
    struct refusal {
        const char* name;
        uint32_t fourcc, target;
    };
    const refusal cases[] = {
        {"I420 to 4:4:4", FOURCC_I420, INPUT_CHROMA_444}, {"YUY2 to 4:4:4", FOURCC_YUY2, INPUT_CHROMA_444},
        {"BGR4 to 4:4:4", FOURCC_BGR4, INPUT_CHROMA_444}, {"ARGB to 4:2:0", FOURCC_ARGB, INPUT_CHROMA_420},
        {"ARGB to 4:2:2", FOURCC_ARGB, INPUT_CHROMA_422}, {"argb", FOURCC_argb, INPUT_CHROMA_420},
        {"R565", FOURCC_R565, INPUT_CHROMA_420},          {"R555", FOURCC_R555, INPUT_CHROMA_422},
        {"unknown code", 0x12345678, INPUT_CHROMA_420},   {"target 0", FOURCC_I420, 0},
        {"target 4", FOURCC_BGR4, 4},
    };
    std::vector<uint8_t> source(64 * 16 * 4, 0x80);
    std::mt19937 rng(2);
    for (const refusal& c : cases)
        for (uint32_t one_field : {0u, 1u}) {
            destination dst(32, 16, 32, true);
            dst.fill_random(rng);
            const destination before = dst;
            EXPECT_EQ(convert_input_picture(dst.pointers(), 32, 32, 16, source.data(), 128, 32, 16, c.fourcc, 0,
                                            c.target, 1, one_field),
                      1)
                << c.name;
            EXPECT_TRUE(convert_test::same_planes(dst, before)) << c.name;
        }
}

// A luma plane whose sample at column x is x & 0xFF, as "I420" and as "BGR3"
// grey (whose Y' is then a function of x alone).
TEST(InputDispatch, WiderSourcesAreCentredNarrowerOnesFilledFromTheLeft)
{
    struct centring {
        uint32_t src_w, dst_w, first_column;
    };
    const centring cases[] = {{736, 720, 8}, {722, 720, 1}, {704, 720, 0}, {720, 720, 0}};
    std::mt19937 rng(4);
    for (const centring& c : cases) {
        const uint32_t h = 4;
        planar_source planar(c.src_w, h, int32_t(c.src_w));
        packed_source bgr3(h, int32_t(c.src_w * 3), 0, false);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t x = 0; x < c.src_w; ++x) {
                planar.luma_row(r)[x] = static_cast<uint8_t>(x);
                std::fill_n(bgr3.row(int32_t(r)) + 3 * x, 3, static_cast<uint8_t>(x));
            }
        destination from_planar(c.dst_w, h, int32_t(c.dst_w), false), from_bgr3(c.dst_w, h, int32_t(c.dst_w), false);
        from_planar.fill_random(rng);
        from_bgr3.fill_random(rng);
        const destination before = from_planar;
        convert_input_picture(from_planar.pointers(), c.dst_w, c.dst_w, h, planar.data(), int32_t(c.src_w), c.src_w,
                              h, FOURCC_I420, 0, INPUT_CHROMA_420, 1, 0);
        convert_input_picture(from_bgr3.pointers(), c.dst_w, c.dst_w, h, bgr3.origin(), bgr3.stride(), c.src_w, h,
                              FOURCC_BGR3, 0, INPUT_CHROMA_420, 1, 0);
        const uint32_t w = std::min(c.src_w, c.dst_w);
        for (uint32_t x = 0; x < c.dst_w; ++x) {
            const uint8_t expected = x < w ? static_cast<uint8_t>(c.first_column + x) : before.plane[0][x];
            ASSERT_EQ(from_planar.at(0, x, 0), expected) << c.src_w << " column " << x;
        }
        // Grey v gives floor(16.5 + 219 v / 255); compare against the same grey
        // converted at column 0.
        for (uint32_t x = 0; x + 1 < w; x += 37) {
            const auto v = static_cast<double>(static_cast<uint8_t>(c.first_column + x));
            ASSERT_EQ(from_bgr3.at(0, x, 0), static_cast<uint8_t>(16.5 + 219.0 * v / 255.0))
                << c.src_w << " column " << x;
        }
    }
}

// "UYVY" 722 wide into 720: the offset of 1 is rounded down to the group of
// pixels 0 and 1, so Cb and Cr stay in their own planes.
TEST(InputDispatch, GroupedFormatsStartOnAGroup)
{
    packed_source src(2, 722 * 2, 0, false);
    for (int r = 0; r < 2; ++r)
        for (int g = 0; g < 361; ++g) {
            uint8_t* p = src.row(r) + 4 * g;
            p[0] = 60, p[1] = static_cast<uint8_t>(g), p[2] = 200, p[3] = static_cast<uint8_t>(g);
        }
    destination dst(720, 2, 720, false);
    convert_input_picture(dst.pointers(), 720, 720, 2, src.origin(), src.stride(), 722, 2, FOURCC_UYVY, 0,
                          INPUT_CHROMA_420, 1, 0);
    EXPECT_EQ(dst.at(0, 0, 0), 0);
    EXPECT_EQ(dst.at(0, 718, 1), static_cast<uint8_t>(359));
    EXPECT_EQ(dst.at(1, 0, 0), 60);
    EXPECT_EQ(dst.at(2, 359, 0), 200);
}

TEST(InputDispatch, TallerSourcesLoseTheirBottomRowsShorterOnesLeaveRowsAlone)
{
    std::mt19937 rng(6);
    for (auto [src_h, dst_h] : {std::pair{576u, 480u}, std::pair{480u, 576u}}) {
        packed_source src(int32_t(src_h), 16 * 2, 0, false);
        for (uint32_t r = 0; r < src_h; ++r)
            for (int x = 0; x < 16; ++x)
                src.row(int32_t(r))[2 * x] = static_cast<uint8_t>(r); // Y of every pixel
        destination dst(16, dst_h, 16, false);
        dst.fill_random(rng);
        const destination before = dst;
        ASSERT_EQ(convert_input_picture(dst.pointers(), 16, 16, dst_h, src.origin(), src.stride(), 16, src_h,
                                        FOURCC_YUY2, 0, INPUT_CHROMA_420, 1, 0),
                  0);
        for (uint32_t r = 0; r < dst_h; ++r) {
            const uint8_t expected = r < 480 ? static_cast<uint8_t>(r) : before.plane[0][r * 16 + 4];
            ASSERT_EQ(dst.at(0, 4, r), expected) << src_h << " into " << dst_h << " row " << r;
        }
        for (uint32_t r = 240; r < dst.chroma_rows; ++r)
            ASSERT_EQ(dst.at(1, 3, r), before.plane[1][r * 8 + 3]) << "chroma row " << r;
    }
}

// One field of a "YUY2" picture of 480 rows: the odd source rows are never
// read (poisoned under ASan) and the odd destination rows are rebuilt.
TEST(InputDispatch, OneFieldReadingOfPackedPicture)
{
    const int32_t w = 24, h = 480;
    packed_source src(h, w * 2, 8, false);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t g = 0; g < w / 2; ++g) {
            uint8_t* p = src.row(r) + 4 * g;
            p[0] = p[2] = static_cast<uint8_t>(r / 2); // Y grows by one per field row
            p[1] = static_cast<uint8_t>(r % 4 == 0 ? 20 : 60); // Cb: rows 4k and 4k+2 differ
            p[3] = static_cast<uint8_t>(r / 2); // Cr: 2k from rows 4k and 4k+2
        }
    src.guard([&](int32_t r) { return r % 2 ? convert_test::byte_range{} : convert_test::byte_range{0, w * 2}; });
    destination dst(w, h, 32, false);
    ASSERT_EQ(convert_input_picture(dst.pointers(), 32, w, h, src.origin(), src.stride(), w, h, FOURCC_YUY2, 0,
                                    INPUT_CHROMA_420, 0, 1),
              0);
    for (int32_t r = 0; r < h; ++r) {
        // Even rows: source row r; odd rows: mean of the rows around; last: copy.
        const int expected = r % 2 == 0 ? r / 2 : (r == h - 1 ? (r - 1) / 2 : ((r - 1) / 2 + (r + 1) / 2 + 1) / 2);
        ASSERT_EQ(dst.at(0, 7, uint32_t(r)), expected) << "luma row " << r;
    }
    for (int32_t c = 0; c < h / 2; ++c) {
        // Chroma row 2k from source rows 4k and 4k+2: Cb (20 + 60) >> 1 and
        // Cr (2k + 2k + 1) >> 1; the odd rows between are means, the last a copy.
        ASSERT_EQ(dst.at(1, 3, uint32_t(c)), 40) << "Cb row " << c;
        ASSERT_EQ(dst.at(2, 3, uint32_t(c)), c == h / 2 - 1 ? c - 1 : c) << "Cr row " << c;
    }
}

// One field of an "I420" picture: every row is copied first, then the odd
// rows are replaced.
TEST(InputDispatch, OneFieldReadingOfPlanarPicture)
{
    const uint32_t w = 16, h = 480;
    planar_source src(w, h, 16);
    for (uint32_t r = 0; r < h; ++r)
        std::fill_n(src.luma_row(r), w, static_cast<uint8_t>(r % 2 ? 250 : r / 2));
    for (uint32_t r = 0; r < h / 2; ++r)
        for (int p = 0; p < 2; ++p)
            std::fill_n(src.chroma_row(p, r), w / 2, static_cast<uint8_t>(r % 2 ? 250 : r / 2));
    destination dst(w, h, 16, false);
    ASSERT_EQ(convert_input_picture(dst.pointers(), 16, w, h, src.data(), 16, w, h, FOURCC_I420, 0,
                                    INPUT_CHROMA_420, 1, 1),
              0);
    auto expected = [](uint32_t r, uint32_t rows) {
        if (r % 2 == 0)
            return int(r / 2);
        return r == rows - 1 ? int((r - 1) / 2) : int(((r - 1) / 2 + (r + 1) / 2 + 1) / 2);
    };
    for (uint32_t r = 0; r < h; ++r)
        ASSERT_EQ(dst.at(0, 3, r), expected(r, h)) << "luma row " << r;
    for (uint32_t r = 0; r < h / 2; ++r)
        for (int p = 1; p <= 2; ++p)
            ASSERT_EQ(dst.at(p, 2, r), expected(r, h / 2)) << "chroma row " << r;
}

// Pictures too short to hold a field pair leave the destination as it was;
// an exact-size destination catches any row written past the picture.
TEST(InputDispatch, OneFieldReadingOfTinyPictures)
{
    std::mt19937 rng(8);
    for (uint32_t h : {1u, 2u, 3u}) {
        packed_source src(int32_t(h), 8 * 4, 0, false);
        src.fill_random(rng);
        destination dst(8, h, 16, false);
        dst.fill_random(rng);
        const destination before = dst;
        ASSERT_EQ(convert_input_picture(dst.pointers(), 16, 8, h, src.origin(), src.stride(), 8, h, FOURCC_BGR4, 0,
                                        INPUT_CHROMA_420, 1, 1),
                  0);
        EXPECT_TRUE(convert_test::same_planes(dst, before)) << h << " rows";

        planar_source planar(8, h, 16);
        planar.fill_random(rng);
        destination copy(8, h, 16, false);
        copy.fill_random(rng);
        ASSERT_EQ(convert_input_picture(copy.pointers(), 16, 8, h, planar.data(), 16, 8, h, FOURCC_I420, 0,
                                        INPUT_CHROMA_420, 1, 1),
                  0);
        EXPECT_EQ(copy.at(0, 4, 0), planar.luma_row(0)[4]);
        if (h >= 2) {
            EXPECT_EQ(copy.at(0, 4, 1), planar.luma_row(0)[4]) << h << " rows";
        }
    }
}

} // namespace
