// Packed Y'CbCr and RGB input: worked values per family, row blends, field
// separation, and every member against the per-pixel reference.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>

#include "convert_in/convert_input.h"
#include "convert_in/packed_reference.h"
#include "convert_in/picture_fixture.h"

namespace {

using convert_test::convert_call;
using convert_test::destination;
using convert_test::packed_model;
using convert_test::packed_models;
using convert_test::packed_source;

struct layout {
    const char* name;
    uint32_t target, progressive;
};
// The order matters: ChromaMeansRoundAsEachFamilyDoes picks entries by index, 0 and 1 for the two
// 4:2:0 forms and 2 for 4:2:2. Tests that loop over the table pick up a new entry at once, so
// their expected values must cover it.
constexpr layout layouts[] = {
    {"4:2:0 progressive", INPUT_CHROMA_420, 1},
    {"4:2:0 field-wise", INPUT_CHROMA_420, 0},
    {"4:2:2", INPUT_CHROMA_422, 1},
};

const packed_model& model(uint32_t fourcc)
{
    for (const packed_model& m : packed_models())
        if (m.fourcc == fourcc)
            return m;
    throw std::runtime_error("no model");
}

// Bytes per pixel pair in a host row.
int pair_bytes(uint32_t fourcc)
{
    // Patterns passed to pair_picture must have exactly this length: 4 bytes for YUY2, 6 for BGR3,
    // 8 for BGR4. A shorter one leaves zero bytes in the row, and a longer one runs into the next
    // pair and, at the last pair, past the row.
    return 2 * model(fourcc).bytes_per_pixel;
}

// A picture whose rows repeat one pixel pair, row r taking pattern r % n.
std::unique_ptr<packed_source> pair_picture(uint32_t fourcc, int32_t width, int32_t height,
                                            const std::vector<std::vector<uint8_t>>& row_patterns)
{
    const int pb = pair_bytes(fourcc);
    // The picture is width / 2 whole pairs wide, so width has to be even; an odd one would lose
    // its last pixel. The gap of 4 is a minimum: 18 BGR3 pixels take 54 bytes, and the fixture
    // rounds 54 + 4 up to a pitch of 64. The filled picture is returned through a unique_ptr
    // because packed_source can be neither copied nor moved.
    auto src = std::make_unique<packed_source>(height, (width / 2) * pb, 4, false);
    for (int32_t r = 0; r < height; ++r) {
        const auto& pattern = row_patterns[size_t(r) % row_patterns.size()];
        for (int32_t i = 0; i < width / 2; ++i)
            std::copy(pattern.begin(), pattern.end(), src->row(r) + i * pb);
    }
    return src;
}

destination convert(const packed_source& src, uint32_t fourcc, uint32_t width, uint32_t height, const layout& l,
                    uint32_t one_field = 0)
{
    destination dst(width, height, convert_test::round_up16(width), l.target == INPUT_CHROMA_422);
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion needs a function returning
    // void. A refusal is recorded and the planes are still returned for the caller's own checks.
    EXPECT_EQ(convert_input_picture(dst.pointers(), uint32_t(dst.stride), width, height, src.origin(), src.stride(),
                                    width, height, fourcc, 0, l.target, l.progressive, one_field),
              0);
    return dst;
}

// Uniform pictures: the whole converted area holds the expected samples.
TEST(PackedInput, UniformPicturesGiveTheirColour)
{
    // One pair yields two luma samples but one Cb and one Cr, so luma is expected per column
    // parity. For VUYA the pair holds two whole pixels with Cr in byte 0, Cb in byte 1 and luma in
    // byte 2: 200, 50, 100 gives Y 100, Cb 50, Cr 200.
    struct uniform_case {
        const char* name;
        uint32_t fourcc;
        std::vector<uint8_t> pair; // bytes of one pixel pair
        uint8_t y_even, y_odd, cb, cr;
    };
    // RGB pixels are stored blue, green, red. BGR4 and BGR3 map black to white onto luma 16 to
    // 235, so grey 16 expects 16 + 16 * 219 / 255 = 29.7, stored as 30. R32C and R24C keep grey
    // levels as they are: 16 stays 16 and 255 stays 255. White in those two expects chroma 127,
    // while greys 16 and 235 expect 128.
    const uniform_case cases[] = {
        {"VUYA", FOURCC_VUYA, {200, 50, 100, 0, 200, 50, 100, 0}, 100, 100, 50, 200},
        {"YUY2", FOURCC_YUY2, {16, 100, 235, 200}, 16, 235, 100, 200},
        {"YUYV", FOURCC_YUYV, {16, 100, 235, 200}, 16, 235, 100, 200},
        {"YuYv", FOURCC_YuYv, {16, 100, 235, 200}, 16, 235, 100, 200},
        {"UYVY", FOURCC_UYVY, {100, 16, 200, 235}, 16, 235, 100, 200},
        {"UyVy", FOURCC_UyVy, {100, 16, 200, 235}, 16, 235, 100, 200},
        {"BGR4 red", FOURCC_BGR4, {0, 0, 255, 0, 0, 0, 255, 0}, 81, 81, 90, 240},
        {"BGRA blue", FOURCC_BGRA, {255, 0, 0, 9, 255, 0, 0, 77}, 41, 41, 240, 110},
        {"R32C red", FOURCC_R32C, {0, 0, 255, 0, 0, 0, 255, 0}, 76, 76, 85, 255},
        {"R32C blue", FOURCC_R32C, {255, 0, 0, 0, 255, 0, 0, 0}, 29, 29, 255, 107},
        {"BGR4 black", FOURCC_BGR4, {0, 0, 0, 1, 0, 0, 0, 2}, 16, 16, 128, 128},
        {"R32C black", FOURCC_R32C, {0, 0, 0, 1, 0, 0, 0, 2}, 0, 0, 128, 128},
        {"BGR4 white", FOURCC_BGR4, {255, 255, 255, 0, 255, 255, 255, 0}, 235, 235, 128, 128},
        {"R32C white", FOURCC_R32C, {255, 255, 255, 0, 255, 255, 255, 0}, 255, 255, 127, 127},
        {"BGR4 16", FOURCC_BGR4, {16, 16, 16, 0, 16, 16, 16, 0}, 30, 30, 128, 128},
        {"R32C 16", FOURCC_R32C, {16, 16, 16, 0, 16, 16, 16, 0}, 16, 16, 128, 128},
        {"R32C 235", FOURCC_R32C, {235, 235, 235, 0, 235, 235, 235, 0}, 235, 235, 128, 128},
        {"BGR3 red", FOURCC_BGR3, {0, 0, 255, 0, 0, 255}, 81, 81, 90, 240},
        {"BGR3 blue", FOURCC_BGR3, {255, 0, 0, 255, 0, 0}, 41, 41, 240, 110},
        {"R24C red", FOURCC_R24C, {0, 0, 255, 0, 0, 255}, 76, 76, 85, 255},
        {"R24C blue", FOURCC_R24C, {255, 0, 0, 255, 0, 0}, 29, 29, 255, 107},
        {"BGR3 black", FOURCC_BGR3, {0, 0, 0, 0, 0, 0}, 16, 16, 128, 128},
        {"R24C black", FOURCC_R24C, {0, 0, 0, 0, 0, 0}, 0, 0, 128, 128},
        {"BGR3 white", FOURCC_BGR3, {255, 255, 255, 255, 255, 255}, 235, 235, 128, 128},
        {"R24C white", FOURCC_R24C, {255, 255, 255, 255, 255, 255}, 255, 255, 127, 127},
        {"BGR3 16", FOURCC_BGR3, {16, 16, 16, 16, 16, 16}, 30, 30, 128, 128},
        {"R24C 16", FOURCC_R24C, {16, 16, 16, 16, 16, 16}, 16, 16, 128, 128},
        {"R24C 235", FOURCC_R24C, {235, 235, 235, 235, 235, 235}, 235, 235, 128, 128},
    };
    const uint32_t w = 18, h = 8; // one step and a one-pair tail
    for (const uniform_case& c : cases)
        for (const layout& l : layouts) {
            // With every row alike, each chroma mean averages equal samples, so a single expected
            // Cb and Cr holds for all three layouts.
            const auto src = pair_picture(c.fourcc, w, h, {c.pair});
            destination dst = convert(*src, c.fourcc, w, h, l);
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(dst.at(0, x, r), x % 2 ? c.y_odd : c.y_even) << c.name << ", " << l.name;
            for (uint32_t r = 0; r < dst.chroma_rows; ++r)
                for (uint32_t x = 0; x < w / 2; ++x) {
                    ASSERT_EQ(dst.at(1, x, r), c.cb) << c.name << ", " << l.name << " Cb";
                    ASSERT_EQ(dst.at(2, x, r), c.cr) << c.name << ", " << l.name << " Cr";
                }
        }
}

// Chroma of one 2x2 block (4:2:0, both layouts) or of one pair (4:2:2).
TEST(PackedInput, ChromaMeansRoundAsEachFamilyDoes)
{
    // Expected values pin the rounding of each family. VUYA takes one rounded mean of four
    // samples: 0 1 / 0 0 gives (1 + 2) >> 2 = 0, where rounding each row and then the rows would
    // give 1, and 1 1 / 0 0 gives (2 + 2) >> 2 = 1. The Y'CbCr groups hold one chroma sample per
    // pair, so only two rows are averaged, without rounding up: (254 + 255) >> 1 = 254.
    struct block_case {
        const char* name;
        uint32_t fourcc;
        std::vector<uint8_t> upper, lower; // one pixel pair each; lower unused in 4:2:2
        bool to_422;
        uint8_t cb, cr;
    };
    // VUYA pairs are V, U, Y, A twice; the Y'CbCr 4:2:2 groups one pair each.
    const block_case cases[] = {
        {"VUYA single rounding (0 1 / 0 0)", FOURCC_VUYA, {0, 0, 9, 0, 1, 0, 9, 0}, {0, 0, 9, 0, 0, 0, 9, 0}, false, 0, 0},
        {"VUYA (1 1 / 0 0)", FOURCC_VUYA, {1, 0, 9, 0, 1, 0, 9, 0}, {0, 0, 9, 0, 0, 0, 9, 0}, false, 0, 1},
        {"VUYA (1 1 / 1 0)", FOURCC_VUYA, {1, 0, 9, 0, 1, 0, 9, 0}, {1, 0, 9, 0, 0, 0, 9, 0}, false, 0, 1},
        {"VUYA 255", FOURCC_VUYA, {255, 255, 9, 0, 255, 255, 9, 0}, {255, 255, 9, 0, 255, 255, 9, 0}, false, 255, 255},
        {"VUYA 4:2:2 (0 1)", FOURCC_VUYA, {0, 0, 9, 0, 1, 0, 9, 0}, {}, true, 0, 1},
        {"VUYA 4:2:2 (254 255)", FOURCC_VUYA, {254, 10, 9, 0, 255, 13, 9, 0}, {}, true, 12, 255},
        {"YUY2 truncates", FOURCC_YUY2, {0, 1, 0, 254}, {0, 2, 0, 255}, false, 1, 254},
        {"YUY2 (200 / 100)", FOURCC_YUY2, {0, 9, 0, 200}, {0, 9, 0, 100}, false, 9, 150},
        {"UYVY truncates", FOURCC_UYVY, {255, 0, 3, 0}, {0, 0, 4, 0}, false, 127, 3},
        {"UYVY (254 / 255)", FOURCC_UYVY, {254, 0, 3, 0}, {255, 0, 3, 0}, false, 254, 3},
        {"BGR4 red over black", FOURCC_BGR4, {0, 0, 255, 0, 0, 0, 255, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, false, 109, 184},
        {"BGR3 red over black", FOURCC_BGR3, {0, 0, 255, 0, 0, 255}, {0, 0, 0, 0, 0, 0}, false, 109, 184},
        {"BGR4 4:2:2 red, black", FOURCC_BGR4, {0, 0, 255, 0, 0, 0, 0, 0}, {}, true, 109, 184},
        {"BGR3 4:2:2 red, black", FOURCC_BGR3, {0, 0, 255, 0, 0, 0}, {}, true, 109, 184},
    };
    const uint32_t w = 2, h = 4;
    for (const block_case& c : cases) {
        // In 4:2:2 only the two pixels of a pair are averaged, as in (10 + 13 + 1) >> 1 = 12 for
        // VUYA. For BGR4, red beside black takes the mean of their chroma, (90 + 128) / 2 = 109
        // and (240 + 128) / 2 = 184. The lower pattern is empty here and must stay out of the
        // picture, or odd rows would be left as zeros.
        if (c.to_422) {
            const auto src = pair_picture(c.fourcc, w, h, {c.upper});
            destination dst = convert(*src, c.fourcc, w, h, layouts[2]);
            EXPECT_EQ(dst.at(1, 0, 0), c.cb) << c.name;
            EXPECT_EQ(dst.at(2, 0, 0), c.cr) << c.name;
            continue;
        }
        // Progressive: rows 0 and 1 form chroma row 0; field-wise rows 0 and 2.
        const auto frame = pair_picture(c.fourcc, w, h, {c.upper, c.lower});
        // Each pattern is doubled so that rows 0 and 2 hold upper and lower, and so do rows 1 and
        // 3. Both chroma rows then expect the same value. The frame picture would put the same
        // pattern in rows 0 and 2, and no mixing would be seen.
        const auto fields = pair_picture(c.fourcc, w, h, {c.upper, c.upper, c.lower, c.lower});
        destination p = convert(*frame, c.fourcc, w, h, layouts[0]);
        destination i = convert(*fields, c.fourcc, w, h, layouts[1]);
        for (destination* d : {&p, &i})
            for (uint32_t r = 0; r < 2; ++r) {
                EXPECT_EQ(d->at(1, 0, r), c.cb) << c.name << (d == &p ? " progressive" : " field-wise");
                EXPECT_EQ(d->at(2, 0, r), c.cr) << c.name << (d == &p ? " progressive" : " field-wise");
            }
    }
}

// Even rows carry other chroma than odd rows: the field-wise layout keeps the
// two fields apart, the progressive one mixes them, 4:2:2 keeps every row.
TEST(PackedInput, FieldWiseChromaKeepsTheFieldsApart)
{
    // frame_420 applies to progressive 4:2:0; the two field arrays apply to field-wise 4:2:0 and
    // to 4:2:2.
    struct field_case {
        const char* name;
        uint32_t fourcc;
        std::vector<uint8_t> even, odd;
        uint8_t y_even, y_odd;
        std::array<uint8_t, 2> frame_420, even_field, odd_field; // Cb, Cr
    };
    const field_case cases[] = {
        {"YUY2", FOURCC_YUY2, {7, 50, 7, 50}, {8, 150, 8, 150}, 7, 8, {100, 100}, {50, 50}, {150, 150}},
        {"UYVY", FOURCC_UYVY, {50, 7, 50, 7}, {150, 8, 150, 8}, 7, 8, {100, 100}, {50, 50}, {150, 150}},
        {"VUYA", FOURCC_VUYA, {50, 50, 7, 0, 50, 50, 7, 0}, {150, 150, 8, 0, 150, 150, 8, 0}, 7, 8, {100, 100}, {50, 50}, {150, 150}},
        {"BGR4", FOURCC_BGR4, {0, 0, 255, 0, 0, 0, 255, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 81, 16, {109, 184}, {90, 240}, {128, 128}},
        {"BGR3", FOURCC_BGR3, {0, 0, 255, 0, 0, 255}, {0, 0, 0, 0, 0, 0}, 81, 16, {109, 184}, {90, 240}, {128, 128}},
    };
    const uint32_t w = 20, h = 8;
    for (const field_case& c : cases) {
        const auto src = pair_picture(c.fourcc, w, h, {c.even, c.odd});
        for (const layout& l : layouts) {
            destination dst = convert(*src, c.fourcc, w, h, l);
            for (uint32_t r = 0; r < h; ++r)
                ASSERT_EQ(dst.at(0, 3, r), r % 2 ? c.y_odd : c.y_even) << c.name << ", " << l.name;
            for (uint32_t r = 0; r < dst.chroma_rows; ++r) {
                // Row parity serves both remaining layouts. In 4:2:2 chroma row r comes from
                // source row r, and in field-wise 4:2:0 the chroma rows alternate between fields:
                // row 0 from source rows 0 and 2, row 1 from rows 1 and 3.
                const auto& expected = l.target == INPUT_CHROMA_420 && l.progressive ? c.frame_420
                                       : r % 2                                       ? c.odd_field
                                                                                     : c.even_field;
                ASSERT_EQ(dst.at(1, 9, r), expected[0]) << c.name << ", " << l.name << " Cb row " << r;
                ASSERT_EQ(dst.at(2, 9, r), expected[1]) << c.name << ", " << l.name << " Cr row " << r;
            }
        }
    }
}

// The alias codes and the codes that share a family give identical planes.
TEST(PackedInput, AliasCodesGiveIdenticalPlanes)
{
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {FOURCC_YUY2, FOURCC_YUYV}, {FOURCC_YUY2, FOURCC_YuYv}, {FOURCC_UYVY, FOURCC_UyVy}, {FOURCC_BGR4, FOURCC_BGRA}};
    std::mt19937 rng(11);
    const uint32_t w = 37, h = 13;
    for (auto [a, b] : pairs) {
        // One source buffer is read under both codes, so a and b must have the same pixel size.
        // The 2 extra bytes complete the last 4-byte group for the Y'CbCr codes: 37 pixels take 74
        // bytes, 19 groups take 76.
        packed_source src(h, w * model(a).bytes_per_pixel + 2, 0, false);
        src.fill_random(rng);
        for (const layout& l : layouts)
            for (uint32_t one_field : {0u, 1u})
                EXPECT_TRUE(convert_test::same_planes(convert(src, a, w, h, l, one_field),
                                                      convert(src, b, w, h, l, one_field)))
                    << l.name;
    }
}

// The fourth byte of a 32-bit RGB pixel and the alpha byte of VUYA are never
// used: pictures differing only there give identical planes.
TEST(PackedInput, FourthByteIsIgnored)
{
    std::mt19937 rng(12);
    const uint32_t w = 22, h = 8;
    for (uint32_t fourcc : {FOURCC_BGR4, FOURCC_BGRA, FOURCC_R32C, FOURCC_VUYA}) {
        packed_source zero(h, w * 4, 0, false), full(h, w * 4, 0, false);
        zero.fill_random(rng);
        // Copying the random row first makes bytes 0 to 2 of every pixel equal in the two
        // pictures; then only byte 3 differs, by its full range of 0 against 255.
        for (uint32_t r = 0; r < h; ++r) {
            std::copy_n(zero.row(int32_t(r)), w * 4, full.row(int32_t(r)));
            for (uint32_t x = 0; x < w; ++x)
                zero.row(int32_t(r))[4 * x + 3] = 0, full.row(int32_t(r))[4 * x + 3] = 255;
        }
        for (const layout& l : layouts)
            EXPECT_TRUE(convert_test::same_planes(convert(zero, fourcc, w, h, l), convert(full, fourcc, w, h, l)));
    }
}

// Every member against the per-pixel reference, on random pictures of odd and
// even sizes, stored top down and bottom up, with sources narrower and wider
// than the destination. Bytes that must not be read are poisoned under ASan
// (row gaps, the pixels past the last pair and beside the centred part, and
// the rows the layout does not visit); the destination is of exact size and
// keeps its noise outside the converted area.
TEST(PackedInput, MembersMatchPerPixelReference)
{
    struct size_case {
        uint32_t src_w, src_h, dst_w, dst_h;
    };
    // Where the source is wider, as 50 into 47, the conversion starts at a centring offset; where
    // it is narrower, as 47 into 48, part of the destination has to keep its noise. Widths of 15,
    // 17, 18 and 33 fall just beside multiples of 16, so tails after full steps are covered.
    const size_case sizes[] = {
        {16, 8, 16, 8},   {17, 9, 17, 9},   {18, 6, 18, 6},   {1, 1, 1, 1},     {2, 2, 2, 2},
        {2, 3, 2, 3},     {5, 7, 5, 7},     {15, 4, 15, 4},   {33, 13, 33, 13}, {47, 21, 48, 24},
        {50, 20, 47, 19}, {53, 12, 48, 12}, {64, 5, 64, 5},   {31, 10, 32, 8},  {40, 11, 38, 11},
    };
    std::mt19937 rng(2024);
    for (const packed_model& m : packed_models())
        for (const size_case& s : sizes)
            for (bool bottom_up : {false, true}) {
                // Y'CbCr groups cover two pixels, so an odd width rounds up to a whole group: 17
                // pixels need 9 groups, 36 bytes. RGB rows need no rounding: 17 pixels of 3 bytes
                // take 51.
                const int32_t row_bytes =
                    m.kind == convert_test::packed_kind::yuv_groups ? int32_t((s.src_w + 1) / 2 * 4)
                                                                    : int32_t(s.src_w) * m.bytes_per_pixel;
                packed_source src(int32_t(s.src_h), row_bytes, int32_t(rng() % 9), bottom_up);
                src.fill_random(rng);
                for (const layout& l : layouts)
                    for (bool one_field : {false, true}) {
                        const convert_call call{s.src_w, s.src_h, l.target, l.progressive != 0, one_field};
                        const std::string what = m.name + " " + std::to_string(s.src_w) + "x" +
                                                 std::to_string(s.src_h) + " into " + std::to_string(s.dst_w) + "x" +
                                                 std::to_string(s.dst_h) + ", " + l.name +
                                                 (one_field ? ", one field" : "") + (bottom_up ? ", bottom up" : "");
                        // Guarding comes after fill_random, which lifts the poison from the
                        // picture, and is repeated for each layout and field setting because the
                        // readable range depends on the call. Under AddressSanitizer a stray read
                        // is reported during the conversion below.
                        src.guard([&](int32_t r) { return readable_bytes(m, call, s.dst_w, s.dst_h, r); });
                        destination dst(s.dst_w, s.dst_h, convert_test::round_up16(s.dst_w),
                                        l.target == INPUT_CHROMA_422);
                        dst.fill_random(rng);
                        // The copy is taken between the noise and the conversion. Both
                        // destinations thus start equal, and a byte changed outside the converted
                        // area shows up as a difference from the reference.
                        destination expected = dst;
                        ASSERT_EQ(convert_input_picture(dst.pointers(), uint32_t(dst.stride), s.dst_w, s.dst_h,
                                                        src.origin(), src.stride(), s.src_w, s.src_h, m.fourcc, 0,
                                                        l.target, l.progressive, one_field),
                                  0)
                            << what;
                        // guard() replaces the earlier ranges, so this opens every whole row for
                        // the reference while the gaps between rows stay poisoned.
                        src.guard([&](int32_t) { return convert_test::byte_range{0, row_bytes}; });
                        reference_convert(m, [&](int32_t r) { return src.row(r); }, call, expected);
                        // Whole planes are compared, row padding included.
                        for (int p = 0; p < 3; ++p)
                            ASSERT_EQ(dst.plane[p], expected.plane[p]) << what << ", plane " << p;
                    }
            }
}

} // namespace
