// Copies of the source and reconstructed pictures handed back through the
// public interface, in every output format: written by the encode worker
// (or the host's thread when coding is synchronous, or for a conversion-only
// put) and flagged as handed back.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "kolvane.h"
#include "support/test_host.h"

namespace {

// Puts small pictures through the public interface with copies requested, then checks the returned
// buffers and their flags. gradient_i420 makes the input, output_picture the receiving buffer and
// small_settings the encoder's setup. The calls run in the order defaults, New, Init, puts, Done,
// Free. A copy may be written by another thread or after later puts, so it is examined after Free,
// except with conversion-only puts, which finish within the call.
constexpr int W = 176;
constexpr int H = 144;

// Luma stays within 16 to 215 and chroma within 100 to 136, so a written I420 sample cannot equal
// 0xEE = 238, the fill of the output buffers. Luma advances by 3 per frame number, modulo 200;
// chroma does not depend on it.
std::vector<uint8_t> gradient_i420(int frame)
{
    std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p[size_t(y) * W + x] = uint8_t(16 + (x * 2 + y + frame * 3) % 200);
    for (size_t i = size_t(W) * H; i < p.size(); ++i) p[i] = uint8_t(100 + (i % 37));
    return p;
}

// picture points into bytes, so a copy of this object would still point at the first object's
// buffer. The encoder is given the address of picture, which must stay valid until the copy is
// handed back.
struct output_picture {
    host_picture picture{};
    std::vector<uint8_t> bytes;
    output_picture(uint32_t fourcc, int bytes_per_pixel)
    {
        picture.width = W;
        picture.height = H;
        picture.fourcc = fourcc;
        // The planar formats ignore bytes_per_pixel and take 38016 bytes: luma at 0, the two
        // quarter-size planes at 25344 and 31680. The other formats use one plane whose stride is
        // in bytes, 528 for three bytes a pel.
        if (fourcc == FOURCC_I420 || fourcc == FOURCC_YV12) {
            bytes.assign(size_t(W) * H * 3 / 2, 0xEE);
            picture.plane[0] = bytes.data();
            picture.plane[1] = bytes.data() + size_t(W) * H;
            picture.plane[2] = picture.plane[1] + size_t(W / 2) * (H / 2);
            picture.stride[0] = W;
            picture.stride[1] = picture.stride[2] = W / 2;
        } else {
            bytes.assign(size_t(W) * H * size_t(bytes_per_pixel), 0xEE);
            picture.plane[0] = bytes.data();
            picture.stride[0] = W * bytes_per_pixel;
        }
    }
    // Shows that something was written, not that the whole buffer was.
    bool touched() const
    {
        for (uint8_t b : bytes)
            if (b != 0xEE) return true;
        return false;
    }
};

struct format {
    uint32_t fourcc;
    int bytes_per_pixel;
};

// I420 has to stay first: the test below compares sources[0] byte for byte with its input.
constexpr format formats[] = {
    {FOURCC_I420, 1}, {FOURCC_YV12, 1}, {FOURCC_BGR4, 4}, {FOURCC_BGRA, 4}, {FOURCC_ARGB, 4},
    {FOURCC_R32C, 4}, {FOURCC_BGR3, 3}, {FOURCC_R565, 2}, {FOURCC_R555, 2}, {FOURCC_YUY2, 2},
    {FOURCC_YUYV, 2}, {FOURCC_YuYv, 2}, {FOURCC_UYVY, 2},
};

// The defaults come first because they fill the structure; the fields set afterwards override
// them, and the flag is added to the default flags.
mpeg_v_settings small_settings(bool single_threaded)
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, MPEG_TYPE_MPEG2, 1);
    s.horizontal_size = W;
    s.vertical_size = H;
    s.i_frame_distance = 6;
    s.p_frame_distance = 3;
    if (single_threaded) s.flags |= SETTINGS_FLAG_SINGLE_THREADED;
    return s;
}

}  // namespace

TEST(HostCopies, EveryFormatComesBackWrittenFromTheCodingSide)
{
    // Set before the encoder is created and with overwriting on, so that a profile named in the
    // tester's environment is not picked up.
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    for (bool single : {false, true}) {
        SCOPED_TRACE(single ? "synchronous" : "encode worker");
        mpeg_v_settings s = small_settings(single);
        test_host::memory_output out;
        video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
        // Held by pointer because the encoder keeps the addresses across puts, while push_back may
        // move the vector's elements.
        std::vector<std::unique_ptr<output_picture>> sources, recons;
        std::vector<std::vector<uint8_t>> pictures;
        for (size_t i = 0; i < std::size(formats); ++i) {
            pictures.push_back(gradient_i420(int(i)));
            sources.push_back(std::make_unique<output_picture>(formats[i].fourcc, formats[i].bytes_per_pixel));
            recons.push_back(std::make_unique<output_picture>(formats[i].fourcc, formats[i].bytes_per_pixel));
            // The source copy takes the first pointer and the reconstruction copy the next,
            // following the two flags of the put.
            void* pointers[] = {&sources.back()->picture, &recons.back()->picture};
            ASSERT_EQ(vantorVideoPutFrame(e, pictures.back().data(), W, W, H, FOURCC_I420,
                                          PUT_FRAME_SOURCE_COPY | PUT_FRAME_RECON_COPY, pointers),
                      0);
        }
        // Later pictures may still be waiting to be coded, and the worker may still be writing;
        // flags and bytes are read after this.
        vantorVideoDone(e, 0);
        vantorVideoFree(e);
        for (size_t i = 0; i < std::size(formats); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sources[i]->picture.flags, uint32_t(HOST_PICTURE_WRITTEN));
            EXPECT_EQ(recons[i]->picture.flags, uint32_t(HOST_PICTURE_WRITTEN));
            EXPECT_TRUE(sources[i]->touched());
            EXPECT_TRUE(recons[i]->touched());
        }
        // The I420 source copy is the source itself.
        EXPECT_EQ(sources[0]->bytes, pictures[0]);
    }
}

TEST(HostCopies, ConversionOnlyPutsConvertOnTheHostsThreadAndCodeNothing)
{
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    // Left multi-threaded on purpose: the flags are read straight after the put, without Done,
    // which would fail if the conversion were passed to the worker.
    mpeg_v_settings s = small_settings(false);
    test_host::memory_output out;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    const std::vector<uint8_t> picture = gradient_i420(0);
    // The unknown format still gets a real buffer of four bytes a pel, so that a stray write would
    // show.
    output_picture i420(FOURCC_I420, 1), bgr(FOURCC_BGR4, 4), unknown(KOLVANE_FOURCC('N', 'O', 'N', 'E'), 4);
    void* pointers[] = {&i420.picture, &bgr.picture};
    ASSERT_EQ(vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420,
                                  PUT_FRAME_CONVERT_ONLY | PUT_FRAME_SOURCE_COPY | PUT_FRAME_RECON_COPY, pointers),
              0);
    // Returned before the call ends: the host's thread wrote them.
    EXPECT_EQ(i420.picture.flags, uint32_t(HOST_PICTURE_WRITTEN));
    EXPECT_EQ(bgr.picture.flags, uint32_t(HOST_PICTURE_WRITTEN));
    EXPECT_EQ(i420.bytes, picture);
    void* nothing[] = {&unknown.picture};
    ASSERT_EQ(vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420,
                                  PUT_FRAME_CONVERT_ONLY | PUT_FRAME_SOURCE_COPY, nothing),
              0);
    EXPECT_EQ(unknown.picture.flags, uint32_t(HOST_PICTURE_HANDED_BACK)) << "a format without a layout gets nothing";
    EXPECT_FALSE(unknown.touched());
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
    // The bound leaves room for a few bytes around an empty stream but not for coded pictures.
    EXPECT_LT(out.bytes.size(), 64u) << "nothing was coded";
}

TEST(HostCopies, ARepeatedPictureShowsThePreviousPicturesSecondField)
{
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    mpeg_v_settings s = small_settings(true);
    // Interlaced with the top field first, so the second field of the previous picture is its odd
    // lines.
    s.progressive_sequence = 0;
    s.progressive_frame = 0;
    s.topfirst = 1;
    test_host::memory_output out;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    const std::vector<uint8_t> first = gradient_i420(3);
    ASSERT_EQ(vantorVideoPutFrame(e, first.data(), W, W, H, FOURCC_I420, 0, nullptr), 0);
    output_picture repeated(FOURCC_I420, 1);
    void* pointers[] = {&repeated.picture};
    ASSERT_EQ(vantorVideoPutFrame(e, nullptr, W, W, H, FOURCC_I420, PUT_FRAME_REPEAT | PUT_FRAME_SOURCE_COPY, pointers), 0);
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
    ASSERT_EQ(repeated.picture.flags, uint32_t(HOST_PICTURE_WRITTEN));
    for (int r = 0; r < H / 2; ++r)
        for (int line : {2 * r, 2 * r + 1})
            ASSERT_EQ(std::memcmp(&repeated.bytes[size_t(line) * W], &first[size_t(2 * r + 1) * W], W), 0) << line;
}

// In 4:2:2 a repeated picture is built from every chroma line of the picture
// before it, in frame and in field mode: its copy shows no line of the stale
// slot it was put into.
TEST(HostCopies, ARepeated422PictureTakesEveryChromaLine)
{
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "fields" : "frame");
        mpeg_v_settings s = small_settings(true);
        s.profile = MPEG2_PROFILE_422;
        s.chroma_format = 2;
        s.progressive_sequence = interlaced ? 0 : 1;
        s.progressive_frame = interlaced ? 0 : 1;
        for (int32_t& t : s.frame_pred_dct_tab) t = interlaced ? 0 : 1;
        s.topfirst = interlaced ? 1 : 0;
        test_host::memory_output out;
        video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
        ASSERT_NE(e, nullptr) << (test_host::messages().errors.empty() ? "" : test_host::messages().errors.back());
        ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
        // Every slot first holds a picture of other chroma, so that a chroma
        // line left out of the repeat keeps a value of its own.
        std::vector<uint8_t> other = gradient_i420(1);
        // The stale pictures carry chroma 60 and the one to be repeated 173, so a chroma line
        // skipped by the repeat shows up as a wrong value.
        std::fill(other.begin() + W * H, other.end(), uint8_t(60));
        for (int i = 0; i < 8; ++i) ASSERT_EQ(vantorVideoPutFrame(e, other.data(), W, W, H, FOURCC_I420, 0, nullptr), 0);
        std::vector<uint8_t> first = gradient_i420(3);
        std::fill(first.begin() + W * H, first.end(), uint8_t(173));
        ASSERT_EQ(vantorVideoPutFrame(e, first.data(), W, W, H, FOURCC_I420, 0, nullptr), 0);
        // YUY2 holds chroma for every line, whereas an I420 copy would have half as many chroma
        // rows and could hide a skipped one.
        output_picture repeated(FOURCC_YUY2, 2);
        void* pointers[] = {&repeated.picture};
        ASSERT_EQ(vantorVideoPutFrame(e, nullptr, W, W, H, FOURCC_I420, PUT_FRAME_REPEAT | PUT_FRAME_SOURCE_COPY, pointers),
                  0);
        vantorVideoDone(e, 0);
        vantorVideoFree(e);
        ASSERT_EQ(repeated.picture.flags, uint32_t(HOST_PICTURE_WRITTEN));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W / 2; ++x) {
                // Two pels take four bytes, Y Cb Y Cr, so x counts pairs and the chroma bytes are
                // 1 and 3.
                const uint8_t* pair = &repeated.bytes[size_t(y) * W * 2 + size_t(x) * 4];
                ASSERT_EQ(pair[1], 173) << "Cb at line " << y;
                ASSERT_EQ(pair[3], 173) << "Cr at line " << y;
            }
    }
}

// The (1, 6, 1) filter a put asks for reaches every 4:2:2 chroma line: the
// source copy's chroma rows, alike at the source, stay alike below the middle.
TEST(HostCopies, The422PrefilterCoversEveryChromaLine)
{
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    mpeg_v_settings s = small_settings(true);
    s.profile = MPEG2_PROFILE_422;
    s.chroma_format = 2;
    test_host::memory_output out;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    std::vector<uint8_t> picture = gradient_i420(2);
    const size_t chroma = size_t(W / 2) * (H / 2);
    // Even chroma columns get 60 and odd ones 200, the same in each row of both planes, so the
    // rows can differ afterwards only through uneven filtering.
    for (size_t i = 0; i < 2 * chroma; ++i) picture[size_t(W) * H + i] = (i % (W / 2)) % 2 ? 200 : 60;
    output_picture copy(FOURCC_YUY2, 2);
    void* pointers[] = {&copy.picture};
    ASSERT_EQ(vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420, PUT_FRAME_HFILTER | PUT_FRAME_SOURCE_COPY,
                                  pointers),
              0);
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
    ASSERT_EQ(copy.picture.flags, uint32_t(HOST_PICTURE_WRITTEN));
    const uint8_t* first_row = copy.bytes.data();
    // Byte 5 is Cb of column 1, which was 200 between two 60s; the filter brings it to (60 + 6 *
    // 200 + 60) / 8 = 165.
    EXPECT_NE(first_row[5], 200) << "filtered";
    // The odd bytes are the chroma; luma differs from line to line and is left out.
    for (int y = 1; y < H; ++y)
        for (int b = 1; b < 2 * W; b += 2)
            ASSERT_EQ(copy.bytes[size_t(y) * W * 2 + size_t(b)], first_row[b]) << "line " << y << " byte " << b;
}
