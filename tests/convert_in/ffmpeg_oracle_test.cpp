// An independent check of the RGB colour conversion: ffmpeg's swscale
// (BT.601, limited range, accurate rounding) converts the same pictures.
// ffmpeg is asked for 4:4:4 so that its own chroma filter does not enter; the
// library's chroma is compared on pictures of flat 2x2 blocks, where every
// 4:2:0 and 4:2:2 sample is the colour of a single pixel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "convert_in/convert_input.h"
#include "convert_in/picture_fixture.h"

namespace {

using convert_test::destination;

// Looks at two fixed locations only and does not search PATH. A null result makes the tests skip
// instead of fail.
const char* find_ffmpeg()
{
    for (const char* path : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

// Owns a uniquely named temporary directory and deletes it with its contents on destruction. An
// empty path() means creation failed, and callers have to check for that.
class scratch_dir {
public:
    scratch_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kolvane_ffmpeg_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // only after it succeeds.
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~scratch_dir()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs ffmpeg on a bgr24 picture; returns its Y, Cb and Cr planes (4:4:4) or
// nothing when ffmpeg fails.
std::vector<uint8_t> ffmpeg_yuv444(const char* ffmpeg, const std::vector<uint8_t>& bgr, uint32_t w, uint32_t h)
{
    // Declared before the streams, so it is destroyed after them: the result file is closed before
    // its directory is removed, on every return path.
    scratch_dir dir;
    if (dir.path().empty())
        return {};
    const auto in = dir.path() / "in.bgr", out = dir.path() / "out.yuv";
    // The temporary stream closes at the end of this statement, which flushes the picture to disk
    // before ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bgr.data()), std::streamsize(bgr.size()));
    // The raw input has no header, so pixel format and size must be given here. The -nostdin
    // option keeps ffmpeg from consuming the test runner's input.
    const std::string command = std::string(ffmpeg) + " -nostdin -nostats -v error -f rawvideo -pix_fmt bgr24 -s " +
                                std::to_string(w) + "x" + std::to_string(h) + " -i '" + in.string() +
                                "' -vf scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+bitexact"
                                " -pix_fmt yuv444p -f rawvideo -y '" + out.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream result(out, std::ios::binary);
    // In 4:4:4 all three planes are full size, hence three bytes per pixel.
    std::vector<uint8_t> planes(3 * std::size_t(w) * h);
    result.read(reinterpret_cast<char*>(planes.data()), std::streamsize(planes.size()));
    // A short file counts as a failure, so a partly filled reference is never compared.
    if (result.gcount() != std::streamsize(planes.size()))
        return {};
    return planes;
}

// The same pixels as "BGR3" rows and as "BGR4" rows with a random fourth byte.
struct rgb_picture {
    uint32_t w, h;
    std::vector<uint8_t> bgr24, bgrx32;
};

rgb_picture make_picture(uint32_t w, uint32_t h, bool flat_blocks, std::mt19937& rng)
{
    rgb_picture p{w, h, std::vector<uint8_t>(std::size_t(w) * h * 3), std::vector<uint8_t>(std::size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // A random byte is drawn even when the next step replaces it, so both modes
                // consume the generator equally.
                uint8_t v = static_cast<uint8_t>(rng());
                // Copies the top-left pixel of the 2x2 block, which raster order has already
                // written: pixel (5, 3) takes its colour from (4, 2).
                if (flat_blocks && (x % 2 || y % 2))
                    v = p.bgr24[3 * ((y & ~1u) * w + (x & ~1u)) + c];
                p.bgr24[3 * (y * w + x) + c] = v;
                p.bgrx32[4 * (y * w + x) + c] = v;
                // ffmpeg never sees this byte, so a conversion that let it affect the result would
                // disagree with the reference.
                p.bgrx32[4 * (y * w + x) + 3] = static_cast<uint8_t>(rng());
            }
    return p;
}

struct library_result {
    const char* name;
    destination planes;
};

std::vector<library_result> convert_with_library(const rgb_picture& p, uint32_t target, uint32_t progressive)
{
    std::vector<library_result> results;
    for (auto [name, fourcc] : {std::pair{"BGR3", uint32_t(FOURCC_BGR3)}, std::pair{"BGR4", uint32_t(FOURCC_BGR4)}}) {
        destination dst(p.w, p.h, convert_test::round_up16(p.w), target == INPUT_CHROMA_422);
        const bool bgr3 = fourcc == FOURCC_BGR3;
        // EXPECT is used because ASSERT macros need a function returning void. After a failure the
        // planes are still returned and compared.
        EXPECT_EQ(convert_input_picture(dst.pointers(), uint32_t(dst.stride), p.w, p.h,
                                        bgr3 ? p.bgr24.data() : p.bgrx32.data(), int32_t(p.w * (bgr3 ? 3 : 4)), p.w,
                                        p.h, fourcc, 0, target, progressive, 0),
                  0);
        results.push_back({name, std::move(dst)});
    }
    return results;
}

TEST(FfmpegOracle, LumaOfRandomPicturesAgreesWithinOne)
{
    const char* ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        GTEST_SKIP() << "ffmpeg not found";
    std::mt19937 rng(601);
    const rgb_picture p = make_picture(96, 64, false, rng);
    const std::vector<uint8_t> ref = ffmpeg_yuv444(ffmpeg, p.bgr24, p.w, p.h);
    ASSERT_FALSE(ref.empty()) << "ffmpeg failed";
    // Luma belongs to a single pixel, so one reference serves every combination of chroma format
    // and row pairing.
    for (auto [target, progressive] : {std::pair{INPUT_CHROMA_420, 1u}, std::pair{INPUT_CHROMA_420, 0u},
                                       std::pair{INPUT_CHROMA_422, 1u}})
        for (library_result& r : convert_with_library(p, target, progressive)) {
            int worst = 0;
            for (uint32_t y = 0; y < p.h; ++y)
                for (uint32_t x = 0; x < p.w; ++x)
                    worst = std::max(worst, std::abs(int(r.planes.at(0, x, y)) - int(ref[y * p.w + x])));
            EXPECT_LE(worst, 1) << r.name << " target " << target << " progressive " << progressive;
        }
}

TEST(FfmpegOracle, ChromaOfFlatBlocksAgreesWithinOne)
{
    const char* ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        GTEST_SKIP() << "ffmpeg not found";
    std::mt19937 rng(602);
    const rgb_picture p = make_picture(64, 48, true, rng);
    const std::vector<uint8_t> ref = ffmpeg_yuv444(ffmpeg, p.bgr24, p.w, p.h);
    ASSERT_FALSE(ref.empty()) << "ffmpeg failed";
    const std::size_t plane = std::size_t(p.w) * p.h;
    // Only progressive conversion is compared. Interlaced 4:2:0 pairs rows of the same field, such
    // as 0 and 2, which lie in different blocks, so its chroma would mix two colours.
    for (uint32_t target : {INPUT_CHROMA_420, INPUT_CHROMA_422})
        for (library_result& r : convert_with_library(p, target, 1)) {
            int worst = 0;
            for (uint32_t row = 0; row < r.planes.chroma_rows; ++row)
                for (uint32_t i = 0; i < p.w / 2; ++i) {
                    // Finds the reference row for a chroma row: row 5 corresponds to picture row
                    // 10 in 4:2:0 and to row 5 in 4:2:2. Column i is compared with pixel 2 * i,
                    // the left one of its pair.
                    const uint32_t y = target == INPUT_CHROMA_420 ? 2 * row : row;
                    for (int c = 1; c <= 2; ++c)
                        worst = std::max(worst, std::abs(int(r.planes.at(c, i, row)) -
                                                         int(ref[c * plane + y * p.w + 2 * i])));
                }
            EXPECT_LE(worst, 1) << r.name << " target " << target;
        }
}

} // namespace
