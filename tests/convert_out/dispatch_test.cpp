// The dispatcher: every output format from every source layout against the
// reference, the overlap of the picture and host sizes, and the host pictures
// that receive nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "convert_out/output_conversion.h"
#include "convert_out/reference.h"

namespace {

const uint32_t all_output_formats[] = {FOURCC_I420, FOURCC_YV12, FOURCC_R32C, FOURCC_BGR4,
                                       FOURCC_BGRA, FOURCC_ARGB, FOURCC_BGR3, FOURCC_R565,
                                       FOURCC_R555, FOURCC_YUY2, FOURCC_YUYV, FOURCC_YuYv,
                                       FOURCC_UYVY};

// The first character of the code sits in the lowest byte, so the bytes are taken from the bottom
// up.
std::string fourcc_name(uint32_t fourcc)
{
    return std::string{char(fourcc), char(fourcc >> 8), char(fourcc >> 16), char(fourcc >> 24)};
}

bool is_planar(uint32_t fourcc)
{
    return fourcc == FOURCC_I420 || fourcc == FOURCC_YV12;
}

// A host picture with guarded planes for a width x height picture in fourcc.
struct host_fixture {
    host_picture picture{};
    std::unique_ptr<ref::host_plane> plane[3];

    host_fixture(uint32_t fourcc, int width, int height, bool bottom_up)
    {
        const int sign = bottom_up ? -1 : 1;
        picture.width = width;
        picture.height = height;
        picture.fourcc = fourcc;
        picture.flags = 0x5;  // the host's own bits
        // A recognisable fill, so that a write into the reserved bytes shows up when the test
        // compares them after the conversion.
        std::memset(picture.reserved, 0x3C, sizeof picture.reserved);
        // The picture keeps the size as given, even zero or negative, because the refusal tests
        // need the dispatcher to see it; only the buffers are sized from the clamped values.
        const int bw = std::max(width, 0), bh = std::max(height, 0);
        if (is_planar(fourcc)) {
            // Each plane gets a different padding, so a conversion that uses one plane's stride
            // for another writes to the wrong place. For a width of 16 the strides are 19, 10 and
            // 13 bytes, negated for a bottom-up picture.
            plane[0] = std::make_unique<ref::host_plane>(bw, bh, sign * (bw + 3));
            plane[1] = std::make_unique<ref::host_plane>(bw / 2, bh / 2, sign * (bw / 2 + 2));
            plane[2] = std::make_unique<ref::host_plane>(bw / 2, bh / 2, sign * (bw / 2 + 5));
        } else {
            const int row = bw * ref::bytes_per_pixel(fourcc);
            plane[0] = std::make_unique<ref::host_plane>(row, bh, sign * (row + 7));
        }
        // Packed formats fill only plane 0; the other pointers and strides keep the zeros from the
        // initialiser of picture.
        for (int i = 0; i < 3; ++i)
            if (plane[i]) {
                picture.plane[i] = plane[i]->origin();
                picture.stride[i] = plane[i]->stride;
            }
    }

    bool untouched() const
    {
        // Exempting zero rows and zero bytes demands that the whole buffer still holds its guard
        // pattern.
        for (const auto& p : plane)
            if (p && !p->untouched_except(0, 0)) return false;
        return true;
    }
};

// Checks the host picture against the reference conversion of the overlap.
void expect_converted(host_fixture& host, const ref::planar_image& im, bool field_wise)
{
    // The ASSERT macros below return from this helper alone, so after a mismatch the calling test
    // carries on with its next statement. The overlap is taken from the host and source sizes,
    // which may differ either way.
    const uint32_t fourcc = host.picture.fourcc;
    const int width = std::min(host.picture.width, im.width);
    const int height = std::min(host.picture.height, im.height);
    if (is_planar(fourcc)) {
        for (int r = 0; r < height; ++r)
            ASSERT_EQ(0, std::memcmp(host.plane[0]->row(r), im.luma_row(r), size_t(width))) << "luma row " << r;
        ASSERT_TRUE(host.plane[0]->untouched_except(height, width));
        // YV12 stores Cr before Cb, so plane 1 is Cr there and plane 2 is Cb; the comparisons
        // below then need no further distinction.
        const bool swapped = fourcc == FOURCC_YV12;
        ref::host_plane& cb_plane = *host.plane[swapped ? 2 : 1];
        ref::host_plane& cr_plane = *host.plane[swapped ? 1 : 2];
        for (int k = 0; k < height / 2; ++k) {
            // A 4:2:0 source already has one chroma row per output chroma row. From 4:2:2 every
            // second row is dropped: frame-wise keeps rows 0, 2, 4, 6, while field-wise keeps 0,
            // 1, 4, 5, so that each field loses every second one of its own rows and the fields
            // stay interleaved.
            const int source = im.chroma_format == 1 ? k : field_wise ? 4 * (k / 2) + (k & 1) : 2 * k;
            ASSERT_EQ(0, std::memcmp(cb_plane.row(k), im.cb_row(source), size_t(width / 2))) << "Cb row " << k;
            ASSERT_EQ(0, std::memcmp(cr_plane.row(k), im.cr_row(source), size_t(width / 2))) << "Cr row " << k;
        }
        // Halves round down: a 17x9 overlap has 8x4 chroma samples, and the bytes beyond them must
        // keep the guard pattern.
        ASSERT_TRUE(cb_plane.untouched_except(height / 2, width / 2));
        ASSERT_TRUE(cr_plane.untouched_except(height / 2, width / 2));
        return;
    }
    const int bpp = ref::bytes_per_pixel(fourcc);
    for (int r = 0; r < height; ++r) {
        // Packed output has chroma in every row, so each luma row looks up the chroma row it
        // shares; the lookup depends on the chroma format and on the field mode.
        const int c = ref::chroma_row_of(r, im.chroma_format, field_wise, im.chroma_rows());
        const std::vector<uint8_t> want =
            ref::packed_row(fourcc, im.luma_row(r), im.cb_row(c), im.cr_row(c), width);
        ASSERT_EQ(0, std::memcmp(host.plane[0]->row(r), want.data(), want.size())) << "row " << r;
    }
    // Rows below the overlap and bytes to the right of it belong to the host, so the conversion
    // may change neither, even when the host picture is larger than the source.
    ASSERT_TRUE(host.plane[0]->untouched_except(height, width * bpp));
}

struct size_case {
    int host_width, host_height, picture_width, picture_height;
};

// Host smaller than the picture, larger in both directions, equal with odd
// sizes, heights that leave a row or a field tail over, and a single row.
const size_case sizes[] = {
    {17, 9, 32, 16}, {40, 23, 33, 22}, {7, 9, 7, 9},  {7, 6, 7, 6},
    {24, 7, 24, 7},  {16, 3, 16, 3},   {5, 1, 5, 2},  {48, 32, 48, 32},
};

TEST(DispatchOutputConversion, EveryFormatFromEveryLayoutMatchesTheReference)
{
    // Chroma format 1 is 4:2:0 and 2 is 4:2:2; a nonzero field mode selects the field-wise chroma
    // rows.
    struct source_layout {
        uint32_t chroma_format, field_mode;
    } layouts[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}};
    uint32_t seed = 100;
    int case_number = 0;
    for (uint32_t fourcc : all_output_formats)
        for (const source_layout& layout : layouts)
            for (const size_case& size : sizes) {
                // The orientation alternates by case. With eight sizes per layout the parity lands
                // on the same sizes each time: the 17x9 host is top-down and the 40x23 host
                // bottom-up. Adding or removing one size changes this pairing.
                const bool bottom_up = ++case_number % 2 == 0;
                SCOPED_TRACE(fourcc_name(fourcc) + " chroma format " +
                             std::to_string(layout.chroma_format) + " field mode " +
                             std::to_string(layout.field_mode) + " host " +
                             std::to_string(size.host_width) + "x" + std::to_string(size.host_height) +
                             " picture " + std::to_string(size.picture_width) + "x" +
                             std::to_string(size.picture_height) + (bottom_up ? " bottom-up" : ""));
                // Rounds the width up to a multiple of 16, so 33 gives 48 and 7 gives 16. Most of
                // the narrow pictures thus have padding at the row ends, which must not reach the
                // output.
                const int luma_stride = (size.picture_width + 15) / 16 * 16;
                const ref::planar_image im =
                    ref::make_image(size.picture_width, size.picture_height,
                                    int(layout.chroma_format), luma_stride, seed++);
                host_fixture host(fourcc, size.host_width, size.host_height, bottom_up);
                ASSERT_TRUE(dispatch_output_conversion(&host.picture, im.planes, layout.chroma_format,
                                                       layout.field_mode, luma_stride, 0x2000,
                                                       im.width, im.height));
                expect_converted(host, im, layout.field_mode != 0);
                // The dispatcher only reads these host fields, so the values set by the fixture
                // must survive the call.
                EXPECT_EQ(host.picture.flags, 0x5u);
                for (uint8_t b : host.picture.reserved) EXPECT_EQ(b, 0x3C);
            }
}

// A 4:2:2 picture gives the same bytes whatever the field mode, and the three
// 32-bit codes and the three YUY2 codes give the same bytes.
TEST(DispatchOutputConversion, AliasedFormatsAndFieldModesAgree)
{
    const ref::planar_image im = ref::make_image(35, 13, 2, 48, 9);
    // Returns the entire buffer, guard bytes included, so two results can match only if the
    // formats have the same bytes per pixel. The check inside is an EXPECT because ASSERT needs a
    // function that returns void.
    auto convert = [&](uint32_t fourcc, uint32_t field_mode) {
        host_fixture host(fourcc, 35, 13, false);
        EXPECT_TRUE(dispatch_output_conversion(&host.picture, im.planes, 2, field_mode, 48, 0,
                                               35, 13));
        return host.plane[0]->bytes;
    };
    // Only packed formats are compared across field modes. Planar output from 4:2:2 does depend on
    // the mode, since expect_converted takes different source rows for each.
    EXPECT_EQ(convert(FOURCC_R32C, 0), convert(FOURCC_R32C, 1));
    EXPECT_EQ(convert(FOURCC_BGR3, 0), convert(FOURCC_BGR3, 1));
    EXPECT_EQ(convert(FOURCC_BGR4, 1), convert(FOURCC_BGRA, 1));
    EXPECT_EQ(convert(FOURCC_BGR4, 1), convert(FOURCC_ARGB, 1));
    EXPECT_EQ(convert(FOURCC_YUY2, 0), convert(FOURCC_YUYV, 0));
    EXPECT_EQ(convert(FOURCC_YUY2, 0), convert(FOURCC_YuYv, 0));
}

TEST(DispatchOutputConversion, HostPicturesThatReceiveNothing)
{
    // A picture that converts normally, so that each refusal below can come only from the format,
    // size or chroma format named in its case.
    const ref::planar_image im420 = ref::make_image(32, 16, 1, 32, 3);
    struct refused {
        const char* why;
        uint32_t fourcc;
        int width, height;
        uint32_t chroma_format;
    } cases[] = {
        {"R24C has no output layout", FOURCC_R24C, 16, 8, 1},
        {"UyVy", FOURCC_UyVy, 16, 8, 1},
        {"VUYA", FOURCC_VUYA, 16, 8, 1},
        {"argb", FOURCC_argb, 16, 8, 1},
        {"an unknown code", 0x12345678, 16, 8, 1},
        {"a zero code", 0, 16, 8, 1},
        {"chroma format 0 into BGR4", FOURCC_BGR4, 16, 8, 0},
        {"chroma format 3 into BGR4", FOURCC_BGR4, 16, 8, 3},
        {"chroma format 3 into I420", FOURCC_I420, 16, 8, 3},
        {"width 0", FOURCC_BGR4, 0, 8, 1},
        {"negative width", FOURCC_I420, -4, 8, 1},
        {"height 0", FOURCC_UYVY, 16, 0, 1},
        {"negative height", FOURCC_R565, 16, -2, 1},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.why);
        host_fixture host(c.fourcc, c.width, c.height, false);
        EXPECT_FALSE(dispatch_output_conversion(&host.picture, im420.planes, c.chroma_format, 0, 32,
                                                0, 32, 16));
        EXPECT_TRUE(host.untouched());
        EXPECT_EQ(host.picture.flags, 0x5u);
    }
}

// Host planes that cannot hold the picture are not written into at all.
TEST(DispatchOutputConversion, HostPlanesTooSmallForTheOverlapAreRefused)
{
    const ref::planar_image im = ref::make_image(32, 16, 1, 32, 4);
    {
        host_fixture host(FOURCC_BGR4, 16, 8, false);
        host.picture.stride[0] = 16 * 4 - 1;  // rows would overlap
        EXPECT_FALSE(dispatch_output_conversion(&host.picture, im.planes, 1, 0, 32, 0, 32, 16));
        EXPECT_TRUE(host.untouched());
        // The sign of a stride gives only the direction, so a bottom-up stride of 63 bytes is as
        // short for a 64-byte row as a top-down one.
        host.picture.stride[0] = -(16 * 4 - 1);
        EXPECT_FALSE(dispatch_output_conversion(&host.picture, im.planes, 1, 0, 32, 0, 32, 16));
        EXPECT_TRUE(host.untouched());
    }
    {
        host_fixture host(FOURCC_I420, 16, 8, false);
        // The chroma rows of a 16-pixel picture are 8 bytes wide, so 7 is one too few. One bad
        // plane refuses the whole picture: luma and Cb must stay untouched as well.
        host.picture.stride[2] = 7;
        EXPECT_FALSE(dispatch_output_conversion(&host.picture, im.planes, 1, 0, 32, 0, 32, 16));
        EXPECT_TRUE(host.untouched());
        // Puts back the smallest stride that fits, which leaves the null plane as the sole reason
        // for the next refusal.
        host.picture.stride[2] = 8;
        host.picture.plane[1] = nullptr;
        EXPECT_FALSE(dispatch_output_conversion(&host.picture, im.planes, 1, 0, 32, 0, 32, 16));
        EXPECT_TRUE(host.untouched());
    }
    {
        host_fixture host(FOURCC_UYVY, 16, 8, false);
        host.picture.plane[0] = nullptr;
        EXPECT_FALSE(dispatch_output_conversion(&host.picture, im.planes, 1, 0, 32, 0, 32, 16));
    }
    // A single row needs no stride.
    host_fixture one_row(FOURCC_BGR3, 16, 1, false);
    // A stride is used only to step from one row to the next, so zero is acceptable when the
    // overlap is one row high.
    one_row.picture.stride[0] = 0;
    EXPECT_TRUE(dispatch_output_conversion(&one_row.picture, im.planes, 1, 0, 32, 0, 32, 16));
}

// A 4:2:0 picture of one row has no chroma row: only I420 and YV12, whose
// chroma planes then get no row either, receive it.
TEST(DispatchOutputConversion, FourTwoZeroPictureOfOneRow)
{
    ref::planar_image im = ref::make_image(16, 1, 1, 16, 5);
    // Gives both chroma planes valid addresses, so the refusal for BGR4 comes from the missing
    // chroma row and not from a null pointer.
    uint8_t no_chroma_row[2] = {};
    im.planes[1] = &no_chroma_row[0];
    im.planes[2] = &no_chroma_row[1];
    host_fixture rgb(FOURCC_BGR4, 16, 4, false);
    EXPECT_FALSE(dispatch_output_conversion(&rgb.picture, im.planes, 1, 0, 16, 0, 16, 1));
    EXPECT_TRUE(rgb.untouched());
    host_fixture planar(FOURCC_I420, 16, 4, false);
    EXPECT_TRUE(dispatch_output_conversion(&planar.picture, im.planes, 1, 0, 16, 0, 16, 1));
    // Here the overlap is one row, and height / 2 is 0: the chroma loop does not run, and both
    // chroma planes are checked to be untouched.
    expect_converted(planar, im, false);
}

// Saturated colours come out saturated in every RGB format: the 24-bit sums
// are clamped, not wrapped, and the 16-bit words carry full-scale fields.
TEST(DispatchOutputConversion, SaturatedColoursInEveryRgbFormat)
{
    // The 555 green is not the 24-bit green shifted right by three: 164 >> 3 is 20 but 0x7EBF
    // carries 21, and 44 >> 3 is 5 but 0x00C0 carries 6. The 565 greens do equal the shifted
    // values, 41 and 11. Packing 555 by plain truncation would therefore fail here.
    struct colour {
        const char* name;
        uint8_t y, cb, cr;
        uint8_t b, g, r;
        uint16_t r565, r555;
    } colours[] = {
        {"red beyond the nominal range", 235, 128, 240, 255, 164, 255, 0xFD3F, 0x7EBF},
        {"blue below black", 16, 16, 128, 0, 44, 0, 0x0160, 0x00C0},
        {"BT.601 red", 81, 90, 240, 0, 0, 254, 0xF800, 0x7C00},
        {"BT.601 blue", 41, 240, 110, 255, 0, 0, 0x001F, 0x001F},
        {"white", 235, 128, 128, 255, 255, 255, 0xFFFF, 0x7FFF},
        {"black", 16, 128, 128, 0, 0, 0, 0x0000, 0x0000},
        {"mid grey", 126, 128, 128, 128, 128, 128, 0x8410, 0x4210},
    };
    for (const colour& c : colours) {
        SCOPED_TRACE(c.name);
        // The image's own samples do not matter, as all three planes are overwritten with the one
        // colour.
        ref::planar_image im = ref::make_image(2, 2, 2, 2, 0);
        std::fill(im.y.begin(), im.y.end(), c.y);
        std::fill(im.cb.begin(), im.cb.end(), c.cb);
        std::fill(im.cr.begin(), im.cr.end(), c.cr);
        host_fixture bgr3(FOURCC_BGR3, 2, 2, false), r565(FOURCC_R565, 2, 2, false),
            r555(FOURCC_R555, 2, 2, false);
        for (host_fixture* host : {&bgr3, &r565, &r555})
            ASSERT_TRUE(dispatch_output_conversion(&host->picture, im.planes, 2, 0, 2, 0, 2, 2));
        EXPECT_EQ(std::vector<uint8_t>(bgr3.plane[0]->row(1), bgr3.plane[0]->row(1) + 3),
                  (std::vector<uint8_t>{c.b, c.g, c.r}));
        // The rows are 11 bytes apart (2 * 2 + 7), so row 1 may lie at an odd address; memcpy
        // reads the word without needing alignment.
        uint16_t w565, w555;
        std::memcpy(&w565, r565.plane[0]->row(1), 2);
        std::memcpy(&w555, r555.plane[0]->row(1), 2);
        EXPECT_EQ(w565, c.r565) << std::hex << w565;
        EXPECT_EQ(w555, c.r555) << std::hex << w555;
    }
}

}  // namespace
