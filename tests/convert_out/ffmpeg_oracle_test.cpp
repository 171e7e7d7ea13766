// The outputs against Debian's ffmpeg, run on temporary files: the packed
// Y'CbCr layouts byte for byte against its repack of yuv422p, and the 32-bit
// full-range RGB layouts within one step against swscale's accurate BT.601.
//
// The oracle gets the chroma already placed by the layout under test (each
// output row's chroma row, each pixel's chroma sample), so that only the
// packing and the arithmetic are compared, not the chroma siting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "convert_out/output_conversion.h"
#include "convert_out/reference.h"

namespace {

constexpr const char* ffmpeg_path = "/usr/bin/ffmpeg";

struct scratch_dir {
    std::filesystem::path path;
    scratch_dir()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array. On failure
        // path stays empty, which ffmpeg_convert tests for.
        char pattern[] = "/tmp/kolvane_convert_out_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~scratch_dir()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Converts raw frames with ffmpeg; an empty result when it fails.
std::vector<uint8_t> ffmpeg_convert(const std::vector<uint8_t>& input, const char* input_format,
                                    int width, int height, const std::string& filter,
                                    const char* output_format)
{
    // Declared first and so destroyed last, after the result file has been read and closed.
    scratch_dir dir;
    if (dir.path.empty()) return {};
    const std::filesystem::path in = dir.path / "in.raw", out = dir.path / "out.raw";
    // The temporary stream closes at the end of this statement, so the data is on file before
    // ffmpeg opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    // The command goes through the shell without quoting, so the filter must not contain spaces or
    // characters special to the shell.
    std::string command = std::string(ffmpeg_path) +
                          " -nostdin -nostats -v error -y -f rawvideo -pix_fmt " + input_format + " -s " +
                          std::to_string(width) + "x" + std::to_string(height) + " -i " +
                          in.string();
    if (!filter.empty()) command += " -vf " + filter;
    command += " -f rawvideo -pix_fmt " + std::string(output_format) + " " + out.string();
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream result(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(result), {});
}

struct source_layout {
    const char* name;
    int chroma_format;
    uint32_t field_mode;
};

const source_layout layouts[] = {
    {"4:2:0 frame-wise", 1, 0},
    {"4:2:0 field-wise", 1, 1},
    {"4:2:2, field mode 0", 2, 0},
    {"4:2:2, field mode 1", 2, 1},
};

// Nominal ranges; a height that leaves a field tail over.
constexpr int width = 70, height = 38;
const ref::sample_range nominal{16, 235, 16, 240};

int chroma_row(const ref::planar_image& im, const source_layout& layout, int r)
{
    return ref::chroma_row_of(r, im.chroma_format, layout.field_mode != 0, im.chroma_rows());
}

// Planar frame for ffmpeg: yuv422p (chroma_divisor 2) or yuv444p (1), each
// output row with the chroma that the layout gives it.
std::vector<uint8_t> oracle_frame(const ref::planar_image& im, const source_layout& layout,
                                  int chroma_divisor)
{
    std::vector<uint8_t> frame;
    // Copies only the visible width of each row, because ffmpeg reads raw frames without padding.
    for (int r = 0; r < height; ++r) frame.insert(frame.end(), im.luma_row(r), im.luma_row(r) + width);
    for (int plane = 1; plane <= 2; ++plane)
        for (int r = 0; r < height; ++r) {
            const int c = chroma_row(im, layout, r);
            const uint8_t* row = plane == 1 ? im.cb_row(c) : im.cr_row(c);
            // With divisor 2 a row gives 35 samples, one per pixel pair. With divisor 1 it gives
            // 70, each sample twice (x = 0 and 1 both read row[0]), so swscale has no chroma to
            // interpolate.
            for (int x = 0; x < width; x += chroma_divisor) frame.push_back(row[x / 2]);
        }
    return frame;
}

std::vector<uint8_t> convert(const ref::planar_image& im, const source_layout& layout,
                             uint32_t fourcc, int bytes_per_pixel)
{
    // The rows are packed without padding, as in ffmpeg's raw output, so the two buffers can be
    // compared whole.
    std::vector<uint8_t> out(size_t(width * height * bytes_per_pixel));
    host_picture picture{};
    picture.width = width;
    picture.height = height;
    picture.fourcc = fourcc;
    picture.plane[0] = out.data();
    picture.stride[0] = width * bytes_per_pixel;
    // Being an EXPECT, a refusal does not stop here; the zeroed buffer is returned and compared as
    // well.
    EXPECT_TRUE(dispatch_output_conversion(&picture, im.planes, uint32_t(layout.chroma_format),
                                           layout.field_mode, im.stride, 0, im.width, im.height));
    return out;
}

class FfmpegOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so a machine without ffmpeg reports these
        // tests as skipped rather than failed.
        if (access(ffmpeg_path, X_OK) != 0) GTEST_SKIP() << "no " << ffmpeg_path;
    }
};

TEST_F(FfmpegOracle, PackedYCbCrIsByteExactAgainstTheYuv422pRepack)
{
    uint32_t seed = 11;
    for (const source_layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A stride of 80 for a width of 70 leaves 10 padding bytes per row, so a conversion that
        // confuses the two goes wrong from the second row on.
        const ref::planar_image im = ref::make_image(width, height, layout.chroma_format, 80, seed++);
        const std::vector<uint8_t> frame = oracle_frame(im, layout, 2);
        const std::vector<uint8_t> yuyv = ffmpeg_convert(frame, "yuv422p", width, height, "", "yuyv422");
        const std::vector<uint8_t> uyvy = ffmpeg_convert(frame, "yuv422p", width, height, "", "uyvy422");
        // An ffmpeg failure arrives as an empty vector; checking the size first tells it apart
        // from a wrong conversion.
        ASSERT_EQ(yuyv.size(), size_t(width * height * 2)) << "ffmpeg failed";
        ASSERT_EQ(uyvy.size(), size_t(width * height * 2)) << "ffmpeg failed";
        EXPECT_EQ(convert(im, layout, FOURCC_YUY2, 2), yuyv);
        EXPECT_EQ(convert(im, layout, FOURCC_YUYV, 2), yuyv);
        EXPECT_EQ(convert(im, layout, FOURCC_YuYv, 2), yuyv);
        EXPECT_EQ(convert(im, layout, FOURCC_UYVY, 2), uyvy);
    }
}

TEST_F(FfmpegOracle, Bgr4FamilyWithinOneStepOfSwscale)
{
    // The input is declared as limited-range BT.601. The flags ask for accurate rounding and full
    // chroma resolution, so the remaining differences are small enough for a limit of one step.
    const std::string swscale_bt601 =
        "scale=in_range=tv:in_color_matrix=bt601:flags=accurate_rnd+full_chroma_int+bitexact,"
        "format=bgra";
    uint32_t seed = 21;
    for (const source_layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const ref::planar_image im =
            ref::make_image(width, height, layout.chroma_format, 80, seed++, nominal);
        const std::vector<uint8_t> bgra =
            ffmpeg_convert(oracle_frame(im, layout, 1), "yuv444p", width, height, swscale_bt601, "bgra");
        ASSERT_EQ(bgra.size(), size_t(width * height * 4)) << "ffmpeg failed";
        // All three codes produce the byte order B, G, R, A, so one ffmpeg result serves for each
        // of them.
        for (uint32_t fourcc : {FOURCC_BGR4, FOURCC_BGRA, FOURCC_ARGB}) {
            const std::vector<uint8_t> ours = convert(im, layout, fourcc, 4);
            int worst = 0;
            for (size_t i = 0; i < ours.size(); ++i) {
                // Alpha must be exactly 255 and is left out of the tolerance, which applies to the
                // colour bytes only.
                if (i % 4 == 3) {
                    ASSERT_EQ(ours[i], 255) << "alpha of pixel " << i / 4;
                    continue;
                }
                // Keeps the largest difference over the whole picture, so a failure gives one
                // figure instead of one message per byte.
                worst = std::max(worst, std::abs(int(ours[i]) - int(bgra[i])));
            }
            EXPECT_LE(worst, 1);
        }
    }
}

}  // namespace
