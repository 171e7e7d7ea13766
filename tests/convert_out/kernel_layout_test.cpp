// The output kernels on their own: which rows and samples meet in which
// pixel, the groups and tails, and that nothing outside the picture area is
// read or written.
#include <gtest/gtest.h>

#include <string>

#include "convert_out/output_kernels.h"
#include "convert_out/reference.h"

namespace {

// How chroma rows are shared out to picture rows. frame_420 gives one chroma row to two
// neighbouring rows, field_420 gives it to two rows of the same parity within a group of four, and
// chroma_422 has one for each row. rows_converted and kernel_chroma_row turn the value into row
// counts and row numbers.
enum layout { frame_420, field_420, chroma_422 };

struct kernel_case {
    const char* name;
    output_kernel kernel;
    // ref::packed_row picks byte order and range from this code: FOURCC_R32C means studio range,
    // the other RGB formats full range. A studio kernel listed under FOURCC_BGR4 would be compared
    // with stretched values.
    uint32_t fourcc;  // a format whose bytes the kernel writes
    layout walk;
};

const kernel_case all_kernels[] = {
    {"out_bgrx32_studio_420p", out_bgrx32_studio_420p, FOURCC_R32C, frame_420},
    {"out_bgrx32_studio_420i", out_bgrx32_studio_420i, FOURCC_R32C, field_420},
    {"out_bgrx32_studio_422", out_bgrx32_studio_422, FOURCC_R32C, chroma_422},
    {"out_bgrx32_420p", out_bgrx32_420p, FOURCC_BGR4, frame_420},
    {"out_bgrx32_420i", out_bgrx32_420i, FOURCC_BGR4, field_420},
    {"out_bgrx32_422", out_bgrx32_422, FOURCC_BGR4, chroma_422},
    {"out_bgr24_420p", out_bgr24_420p, FOURCC_BGR3, frame_420},
    {"out_bgr24_420i", out_bgr24_420i, FOURCC_BGR3, field_420},
    {"out_bgr24_422", out_bgr24_422, FOURCC_BGR3, chroma_422},
    {"out_rgb565_420p", out_rgb565_420p, FOURCC_R565, frame_420},
    {"out_rgb565_420i", out_rgb565_420i, FOURCC_R565, field_420},
    {"out_rgb565_422", out_rgb565_422, FOURCC_R565, chroma_422},
    {"out_rgb555_420p", out_rgb555_420p, FOURCC_R555, frame_420},
    {"out_rgb555_420i", out_rgb555_420i, FOURCC_R555, field_420},
    {"out_rgb555_422", out_rgb555_422, FOURCC_R555, chroma_422},
    {"out_yuy2_420p", out_yuy2_420p, FOURCC_YUY2, frame_420},
    {"out_yuy2_420i", out_yuy2_420i, FOURCC_YUY2, field_420},
    {"out_yuy2_422", out_yuy2_422, FOURCC_YUY2, chroma_422},
    {"out_yuy2_alias_420p", out_yuy2_alias_420p, FOURCC_YuYv, frame_420},
    {"out_yuy2_alias_420i", out_yuy2_alias_420i, FOURCC_YuYv, field_420},
    {"out_yuy2_alias_422", out_yuy2_alias_422, FOURCC_YuYv, chroma_422},
    {"out_uyvy_420p", out_uyvy_420p, FOURCC_UYVY, frame_420},
    {"out_uyvy_420i", out_uyvy_420i, FOURCC_UYVY, field_420},
    {"out_uyvy_422", out_uyvy_422, FOURCC_UYVY, chroma_422},
};

// The height cut down to whole units of two rows frame-wise and four rows field-wise. Height 7
// gives 6, 4 and 7 rows for the three layouts.
int rows_converted(layout walk, int height)
{
    if (height <= 0) return 0;
    return walk == frame_420 ? height / 2 * 2 : walk == field_420 ? height / 4 * 4 : height;
}

// Field-wise, rows 0 to 7 take chroma rows 0, 1, 0, 1, 2, 3, 2, 3. There is no clamp to the last
// chroma row, so r has to lie below rows_converted.
int kernel_chroma_row(layout walk, int r)
{
    return walk == frame_420 ? r / 2 : walk == field_420 ? 2 * (r / 4) + r % 2 : r;
}

// Widths around the group of 16 and heights around the row units of each
// layout, with the tightest luma stride, an odd one and a roomy one, and both
// directions of the destination: each converted row is the reference row, and
// every other byte of the destination keeps its contents.
TEST(OutputKernels, EveryKernelConvertsExactlyItsRowsAndColumns)
{
    const int widths[] = {1, 2, 3, 7, 15, 16, 17, 31, 33, 40};
    // Advances with each combination, so each picture is drawn from its own seed while a rerun
    // sees the same samples.
    uint32_t seed = 1;
    for (const kernel_case& k : all_kernels) {
        const int bpp = ref::bytes_per_pixel(k.fourcc);
        const int chroma_format = k.walk == chroma_422 ? 2 : 1;
        for (int width : widths)
            for (int height = 0; height <= 9; ++height)
                for (int stride_kind = 0; stride_kind < 3; ++stride_kind) {
                    // The chroma stride is half the luma stride, rounded down, and a chroma row
                    // holds (width + 1) / 2 samples. Width 3 therefore needs stride 4, which
                    // leaves room for two chroma samples; stride 3 would leave room for one.
                    const int even = width + (width & 1);
                    const int luma_stride = stride_kind == 0 ? even
                                            : stride_kind == 1 ? even + 1
                                                               : (width + 15) / 16 * 16 + 16;
                    // Three bytes of gap follow each row, so a kernel that writes its last group
                    // too wide hits guard bytes and is caught.
                    const int destination_stride = (stride_kind == 1 ? -1 : 1) * (width * bpp + 3);
                    SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width) +
                                 " height " + std::to_string(height) + " luma stride " +
                                 std::to_string(luma_stride) + " destination stride " +
                                 std::to_string(destination_stride));
                    // make_image multiplies by height - 1 as size_t, which would wrap for height
                    // 0. The picture gets at least one row while the kernel is still told 0.
                    const ref::planar_image im = ref::make_image(width, std::max(height, 1),
                                                                 chroma_format, luma_stride, seed++);
                    ref::host_plane out(width * bpp, height, destination_stride);
                    k.kernel(out.origin(), destination_stride, luma_stride, im.planes, width,
                             height, 0);
                    const int rows = rows_converted(k.walk, height);
                    for (int r = 0; r < rows; ++r) {
                        const int c = kernel_chroma_row(k.walk, r);
                        const std::vector<uint8_t> want =
                            ref::packed_row(k.fourcc, im.luma_row(r), im.cb_row(c), im.cr_row(c), width);
                        ASSERT_EQ(0, std::memcmp(out.row(r), want.data(), want.size())) << "row " << r;
                    }
                    // The rows between rows and height count as untouched here, so a kernel that
                    // starts on an incomplete unit fails.
                    ASSERT_TRUE(out.untouched_except(rows, width * bpp));
                }
    }
}

TEST(OutputKernels, WidthOfZeroOrLessWritesNothing)
{
    // One 4:2:2 picture serves all three layouts: its chroma planes have 8 rows, more than the 4
    // that a 4:2:0 kernel needs for height 8.
    const ref::planar_image im = ref::make_image(16, 8, 2, 16, 7);
    for (const kernel_case& k : all_kernels)
        for (int width : {0, -1, -16}) {
            SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width));
            ref::host_plane out(64, 8, 64);
            k.kernel(out.origin(), 64, 16, im.planes, width, 8, 0);
            EXPECT_TRUE(out.untouched_except(0, 0));
        }
}

// A picture with Y' = Cr = 128 everywhere and one Cb value per chroma row.
ref::planar_image grey_with_cb_rows(int width, int height, int chroma_format,
                                    std::initializer_list<int> cb_rows)
{
    // With the stride equal to the width, the chroma stride is width / 2. Callers must pass an
    // even width and no more Cb values than there are chroma rows, since fill_n does not check the
    // plane's end.
    ref::planar_image im = ref::make_image(width, height, chroma_format, width, 0);
    std::fill(im.y.begin(), im.y.end(), 128);
    std::fill(im.cr.begin(), im.cr.end(), 128);
    int c = 0;
    for (int value : cb_rows) {
        std::fill_n(im.cb.begin() + c * im.chroma_stride(), im.chroma_width(), uint8_t(value));
        ++c;
    }
    // The return moves the vectors or elides the move, so their buffers stay put and im.planes
    // remains valid. A plain copy would still point into the source's samples.
    return im;
}

std::vector<uint8_t> pixel_row(std::initializer_list<uint8_t> pixel, int width)
{
    std::vector<uint8_t> row(pixel.size() * size_t(width));
    for (size_t i = 0; i < row.size(); ++i) row[i] = pixel.begin()[i % pixel.size()];
    return row;
}

std::vector<uint8_t> row_bytes(ref::host_plane& out, int r, int bytes)
{
    return std::vector<uint8_t>(out.row(r), out.row(r) + bytes);
}

TEST(OutputKernels, FrameWiseChromaServesAdjacentRowPairs)
{
    // Five rows have two chroma rows. In studio range Cb 255 adds 127 * 219/224 * 1.772 = 220 to
    // blue, which saturates, and takes 42.7 from green: 128 - 42.7 gives 85. Cb 0 gives green 171
    // and blue 0.
    const ref::planar_image studio = grey_with_cb_rows(4, 5, 1, {255, 0});
    ref::host_plane out(16, 5, 16);
    out_bgrx32_studio_420p(out.origin(), 16, 4, studio.planes, 4, 5, 0);
    for (int r : {0, 1}) EXPECT_EQ(row_bytes(out, r, 16), pixel_row({255, 85, 128, 255}, 4));
    for (int r : {2, 3}) EXPECT_EQ(row_bytes(out, r, 16), pixel_row({0, 171, 128, 255}, 4));
    EXPECT_TRUE(out.untouched_except(4, 16));  // the kernel leaves the odd row

    // Full range also stretches luma: (128 - 16) * 255/219 = 130.4, hence red 130. Cb 200 lowers
    // green by 28.2 to 102.
    const ref::planar_image full = grey_with_cb_rows(4, 5, 1, {200, 60});
    ref::host_plane out_full(16, 5, 16);
    out_bgrx32_420p(out_full.origin(), 16, 4, full.planes, 4, 5, 0);
    for (int r : {0, 1}) EXPECT_EQ(row_bytes(out_full, r, 16), pixel_row({255, 102, 130, 255}, 4));
    for (int r : {2, 3}) EXPECT_EQ(row_bytes(out_full, r, 16), pixel_row({0, 157, 130, 255}, 4));
}

TEST(OutputKernels, FieldWiseChromaServesEachFieldsRows)
{
    // The even chroma rows carry colour and the odd ones are neutral. Frame-wise pairing would
    // tint row 1 and leave row 2 grey, so the two layouts cannot be confused.
    const ref::planar_image im = grey_with_cb_rows(4, 8, 1, {255, 128, 0, 128});
    ref::host_plane out(16, 8, 16);
    out_bgrx32_studio_420i(out.origin(), 16, 4, im.planes, 4, 8, 0);
    for (int r : {0, 2}) EXPECT_EQ(row_bytes(out, r, 16), pixel_row({255, 85, 128, 255}, 4));
    for (int r : {4, 6}) EXPECT_EQ(row_bytes(out, r, 16), pixel_row({0, 171, 128, 255}, 4));
    for (int r : {1, 3, 5, 7}) EXPECT_EQ(row_bytes(out, r, 16), pixel_row({128, 128, 128, 255}, 4));

    ref::host_plane packed(8, 8, 8);
    out_yuy2_420i(packed.origin(), 8, 4, im.planes, 4, 8, 0);
    EXPECT_EQ(row_bytes(packed, 2, 8), (std::vector<uint8_t>{128, 255, 128, 128, 128, 255, 128, 128}));
    EXPECT_EQ(row_bytes(packed, 3, 8), pixel_row({128}, 8));
}

TEST(OutputKernels, PlaneOrderIsYCbCr)
{
    // Row 0 has colour in Cb alone and row 1 in Cr alone, so swapped planes would show up in both
    // rows.
    ref::planar_image im = ref::make_image(2, 2, 2, 2, 0);
    im.y = {128, 128, 128, 128};
    im.cb = {255, 128};
    im.cr = {128, 255};
    // Assigning to a vector may reallocate it, so the plane pointers are taken again.
    im.planes[0] = im.y.data();
    im.planes[1] = im.cb.data();
    im.planes[2] = im.cr.data();
    ref::host_plane out(8, 2, 8);
    out_bgrx32_studio_422(out.origin(), 8, 2, im.planes, 2, 2, 0);
    EXPECT_EQ(row_bytes(out, 0, 8), pixel_row({255, 85, 128, 255}, 2));
    EXPECT_EQ(row_bytes(out, 1, 8), pixel_row({128, 39, 255, 255}, 2));
}

TEST(OutputKernels, PackedYCbCrByteOrderAndHalfPair)
{
    // The samples all differ, so each output byte tells which sample it came from.
    ref::planar_image im = ref::make_image(4, 1, 2, 4, 0);
    im.y = {10, 20, 30, 40};
    im.cb = {100, 110};
    im.cr = {200, 210};
    im.planes[0] = im.y.data();
    im.planes[1] = im.cb.data();
    im.planes[2] = im.cr.data();
    struct {
        output_kernel kernel;
        // Expected rows for widths 4 and 3. At width 3 the last pair stops after its first luma
        // and chroma byte, so 40 and 210 must not appear.
        std::vector<uint8_t> four, three;
    } cases[] = {
        {out_yuy2_422, {10, 100, 20, 200, 30, 110, 40, 210}, {10, 100, 20, 200, 30, 110}},
        {out_yuy2_alias_422, {10, 100, 20, 200, 30, 110, 40, 210}, {10, 100, 20, 200, 30, 110}},
        {out_uyvy_422, {100, 10, 200, 20, 110, 30, 210, 40}, {100, 10, 200, 20, 110, 30}},
    };
    for (const auto& c : cases) {
        // The second plane has a 6-byte row in a stride of 8: a kernel that completed the half
        // pair would overwrite guard bytes 6 and 7.
        ref::host_plane four(8, 1, 8), three(6, 1, 8);
        c.kernel(four.origin(), 8, 4, im.planes, 4, 1, 0);
        c.kernel(three.origin(), 8, 4, im.planes, 3, 1, 0);
        EXPECT_EQ(row_bytes(four, 0, 8), c.four);
        EXPECT_EQ(row_bytes(three, 0, 6), c.three);
        EXPECT_TRUE(three.untouched_except(1, 6));
    }
}

}  // namespace
