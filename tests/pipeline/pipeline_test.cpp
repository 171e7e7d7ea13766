// The encoder end to end through its public interface: pictures put, coded,
// handed back, and the stream checked by independent decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "pipeline/recon_copy.h"
#include "kolvane.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"

namespace {

// Encodes synthetic moving pictures through the public interface and judges the stream by what two
// outside decoders make of it. encode() runs a whole session and returns the stream with the
// sources and reconstruction copies in put order; expect_decodes_to_reconstruction() decodes that
// stream and compares it picture by picture with both. Tests of failing runs drive the encoder
// directly, because they need the status of single calls. The Pipeline fixture checks that a test
// leaves no allocations behind.
constexpr int W = 352;
constexpr int H = 288;

// A moving, detailed picture: texture panning, a moving block, a little noise.
std::vector<uint8_t> i420_picture(int frame, int w = W, int h = H)
{
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
    // Seeded from the frame number alone, so a picture can be produced again at any time and in
    // any order; the arithmetic wraps at 32 bits.
    uint32_t noise = 12345u + uint32_t(frame) * 7919u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            // The texture moves 3 pels left and 1 up per frame while the block below moves 4 to
            // the right, so one motion vector cannot serve the whole picture.
            const double u = x + 3.0 * frame, v = y + 1.0 * frame;
            double value = 128 + 45 * std::sin(u * 0.09) * std::cos(v * 0.07) + 25 * std::sin((u - v) * 0.21);
            // In frame 0 this covers x from 61 to 139 and y from 81 to 159. The stripes follow x
            // and not the block, so its inside changes as it moves.
            if (x > 60 + 4 * frame && x < 140 + 4 * frame && y > 80 && y < 160) value = 200 - (x & 15) * 4;
            // The top three bits give 0 to 7, hence noise of -4 to 3.
            value += int(noise >> 29) - 4;
            p[size_t(y) * w + x] = uint8_t(std::clamp(value, 16.0, 235.0));
        }
    uint8_t* cb = p.data() + size_t(w) * h;
    uint8_t* cr = cb + size_t(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            cb[size_t(y) * (w / 2) + x] = uint8_t(128 + 50 * std::sin((x + frame) * 0.06));
            cr[size_t(y) * (w / 2) + x] = uint8_t(128 + 50 * std::cos((y + 2 * frame) * 0.05));
        }
    return p;
}

// Inverse of the BT.601 video-range conversion, with each chroma sample repeated over two by two
// pels. Luma 16 becomes 0 and 235 becomes 1.164 * 219, about 255. The clamps matter because
// converting a negative double to uint8_t is undefined.
std::vector<uint8_t> bgr4_from_i420(const std::vector<uint8_t>& yuv, int w = W, int h = H)
{
    std::vector<uint8_t> out(size_t(w) * h * 4);
    const uint8_t* cb = yuv.data() + size_t(w) * h;
    const uint8_t* cr = cb + size_t(w / 2) * (h / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double Y = 1.164 * (yuv[size_t(y) * w + x] - 16);
            const double U = cb[size_t(y / 2) * (w / 2) + x / 2] - 128.0;
            const double V = cr[size_t(y / 2) * (w / 2) + x / 2] - 128.0;
            uint8_t* px = &out[(size_t(y) * w + x) * 4];
            px[0] = uint8_t(std::clamp(Y + 2.018 * U, 0.0, 255.0));
            px[1] = uint8_t(std::clamp(Y - 0.391 * U - 0.813 * V, 0.0, 255.0));
            px[2] = uint8_t(std::clamp(Y + 1.596 * V, 0.0, 255.0));
            px[3] = 255;
        }
    return out;
}

mpeg_v_settings mpeg2_settings(bool single_threaded)
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, MPEG_TYPE_MPEG2, 1);
    s.horizontal_size = W;
    s.vertical_size = H;
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
    s.bit_rate = 4000000;
    s.max_bit_rate = 4000000;
    s.i_frame_distance = 12;
    s.p_frame_distance = 3;
    if (single_threaded) s.flags |= SETTINGS_FLAG_SINGLE_THREADED;
    return s;
}

// recon and sources share the put index, which is display order. The copies are held by pointer
// because the encoder fills them after later puts may have grown the vector. status is that of the
// last put, 0 if none failed.
struct encode_run {
    std::vector<uint8_t> stream;
    std::vector<std::unique_ptr<recon_copy>> recon;
    std::vector<std::vector<uint8_t>> sources;
    int status = 0;
};

encode_run encode(mpeg_v_settings s, int frames, uint32_t fourcc, uint32_t abort = 0, int scene_cut = -1)
{
    encode_run run;
    test_host::memory_output out;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    // EXPECT and an early return, since ASSERT cannot be used in a function that returns a value;
    // the caller then gets an empty run with status 0.
    EXPECT_NE(e, nullptr) << (test_host::messages().errors.empty() ? "" : test_host::messages().errors.back());
    if (!e) return run;
    EXPECT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    for (int i = 0; i < frames && run.status == 0; ++i) {
        run.sources.push_back(i420_picture(i));
        if (scene_cut >= 0 && i >= scene_cut) {  // another scene: brighter, flatter and moved on
            const std::vector<uint8_t> other = i420_picture(i + 40);
            // Replaces luma only: samples of 16 to 235 become 128 to 237, brighter and with half
            // the contrast. Changed before the put, so the later comparison sees the same source.
            for (size_t k = 0; k < size_t(W) * H; ++k) run.sources.back()[k] = uint8_t(120 + other[k] / 2);
        }
        run.recon.push_back(std::make_unique<recon_copy>(W, H));
        void* pointers[] = {&run.recon.back()->picture};
        if (fourcc == FOURCC_BGR4) {
            const std::vector<uint8_t> bgr = bgr4_from_i420(run.sources.back());
            run.status = vantorVideoPutFrame(e, bgr.data(), W * 4, W, H, FOURCC_BGR4, PUT_FRAME_RECON_COPY, pointers);
        } else {
            run.status = vantorVideoPutFrame(e, run.sources.back().data(), W, W, H, FOURCC_I420,
                                             PUT_FRAME_RECON_COPY, pointers);
        }
    }
    // The stream and the copies are complete only after this; with abort set, the session ends
    // without finishing the stream.
    vantorVideoDone(e, abort);
    vantorVideoFree(e);
    run.stream = out.bytes;
    return run;
}

void expect_decodes_to_reconstruction(const encode_run& run, const std::string& types)
{
    ASSERT_TRUE(oracle::ffmpeg_available());
    const oracle::decoded_video decoded = oracle::ffmpeg_decode(run.stream, W, H, 1);
    EXPECT_TRUE(decoded.ok) << decoded.log;
    // The counts are asserted before the loop, which indexes the three sequences together.
    ASSERT_EQ(decoded.frames.size(), run.recon.size());
    ASSERT_EQ(types.size(), run.recon.size());
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        const recon_copy& copy = *run.recon[i];
        EXPECT_EQ(copy.picture.flags, uint32_t(HOST_PICTURE_WRITTEN)) << i;
        const size_t n = copy.planes.size();
        if (types[i] == 'I')
            EXPECT_LE(oracle::max_difference(decoded.frames[i].data(), copy.planes.data(), n), 2) << i;
        else
            EXPECT_GE(oracle::psnr(decoded.frames[i].data(), copy.planes.data(), n), 48.0) << i << types[i];
        // Luma alone, against the I420 source even when BGR was put, so the colour conversion
        // counts in the result.
        const double against_source = oracle::psnr(decoded.frames[i].data(), run.sources[i].data(), size_t(W) * H);
        EXPECT_GE(against_source, 28.0) << "picture " << i;
    }
    const oracle::mpeg2dec_result other = oracle::mpeg2dec_decode(run.stream);
    EXPECT_TRUE(other.ok) << other.log;
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
        // A baseline taken before the test body, so TearDown compares against it and earlier
        // allocations do not count.
        allocations = test_host::live_allocations();
    }
    void TearDown() override { EXPECT_EQ(test_host::live_allocations(), allocations); }
    int64_t allocations = 0;
};

}  // namespace

TEST_F(Pipeline, I420PicturesDecodeInOrderAndMatchTheReconstruction)
{
    for (bool single : {true, false}) {
        SCOPED_TRACE(single ? "single-threaded" : "multi-threaded");
        const encode_run run = encode(mpeg2_settings(single), 13, FOURCC_I420);
        ASSERT_EQ(run.status, 0);
        const std::string types = oracle::ffprobe_picture_types(run.stream);
        EXPECT_EQ(types, "IBBPBBPBBPBBI");
        ASSERT_GE(run.stream.size(), 4u);
        // 00 00 01 B7 is the MPEG-2 sequence end code.
        EXPECT_EQ(std::vector<uint8_t>(run.stream.end() - 4, run.stream.end()), (std::vector<uint8_t>{0, 0, 1, 0xB7}));
        expect_decodes_to_reconstruction(run, types);
    }
}

TEST_F(Pipeline, Bgr4PicturesDecode)
{
    const encode_run run = encode(mpeg2_settings(false), 7, FOURCC_BGR4);
    ASSERT_EQ(run.status, 0);
    expect_decodes_to_reconstruction(run, oracle::ffprobe_picture_types(run.stream));
}

TEST_F(Pipeline, MultiThreadedRunsAreRepeatable)
{
    const encode_run first = encode(mpeg2_settings(false), 8, FOURCC_I420);
    const encode_run second = encode(mpeg2_settings(false), 8, FOURCC_I420);
    // Two empty streams would also be equal.
    EXPECT_FALSE(first.stream.empty());
    EXPECT_EQ(first.stream, second.stream);
}

TEST_F(Pipeline, AbortWritesNoEndCode)
{
    const encode_run run = encode(mpeg2_settings(false), 4, FOURCC_I420, 1);
    ASSERT_GE(run.stream.size(), 4u);
    EXPECT_NE(std::vector<uint8_t>(run.stream.end() - 4, run.stream.end()), (std::vector<uint8_t>{0, 0, 1, 0xB7}));
    // Tests the bit and not the exact value, because a picture dropped by the abort is returned
    // without having to be written.
    for (const auto& copy : run.recon) EXPECT_NE(copy->picture.flags & HOST_PICTURE_HANDED_BACK, 0u);
}

TEST_F(Pipeline, AStreamThatRefusesDataFailsEveryLaterPut)
{
    for (bool single : {true, false}) {
        SCOPED_TRACE(single ? "single-threaded" : "multi-threaded");
        mpeg_v_settings s = mpeg2_settings(single);
        test_host::memory_output out;
        out.refuse = true;
        video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
        int failed_at = -1;
        // Coding lags behind the puts, so the refusal may surface some pictures later; 40 puts are
        // the limit. After that, an ordinary put must still report 2.
        for (int i = 0; i < 40 && failed_at < 0; ++i) {
            const std::vector<uint8_t> picture = i420_picture(i);
            if (vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420, 0, nullptr) != 0) failed_at = i;
        }
        EXPECT_GE(failed_at, 0) << "a failing output stream must fail the puts";
        const std::vector<uint8_t> picture = i420_picture(0);
        EXPECT_EQ(vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420, 0, nullptr), 2);
        EXPECT_EQ(vantorVideoDone(e, 0), 2) << "Done reports the failed run too";
        vantorVideoFree(e);
    }
}

TEST_F(Pipeline, ARateControlAbortReturnsMinusOneAndStays)
{
    // Skipping forbidden (request code 14) at a rate far too low for the
    // content: rate control must skip, cannot, and aborts the encoding.
    mpeg_v_settings s = mpeg2_settings(true);
    s.bit_rate = s.max_bit_rate = 192000;
    test_host::memory_output out;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    int32_t status = 0;
    int put = 0;
    for (; put < 60 && status == 0; ++put) {
        std::vector<uint8_t> picture = i420_picture(put);
        uint32_t noise = uint32_t(put) * 2654435761u;
        // Values of 16 to 235 from a generator, unrelated from pel to pel and from picture to
        // picture, leave nothing to predict and cost many bits.
        for (uint8_t& sample : picture) sample = uint8_t(16 + ((noise = noise * 1664525u + 1013904223u) >> 24) % 220);
        status = vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420, 14, nullptr);
    }
    EXPECT_EQ(status, -1) << "after " << put << " pictures";
    const std::vector<uint8_t> picture = i420_picture(0);
    EXPECT_EQ(vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420, 0, nullptr), -1) << "the abort stays";
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
}

// Field pictures are coded as frame pictures: the host hears it once, at
// init, through the warning sink, and the stream is a frame-picture stream.
TEST_F(Pipeline, FieldPicturesAreReportedOnceAndCodedAsFrames)
{
    for (int32_t fieldpic : {1, 2, 3}) {
        SCOPED_TRACE(fieldpic);
        mpeg_v_settings s = mpeg2_settings(true);
        s.progressive_sequence = 0;
        s.progressive_frame = 0;
        for (int32_t& t : s.frame_pred_dct_tab) t = 0;
        s.topfirst = 1;
        s.fieldpic = fieldpic;
        // The message lists are shared by the tests, so they are emptied for the count to cover
        // this run alone.
        test_host::messages().clear();
        const encode_run run = encode(s, 7, FOURCC_I420);
        ASSERT_EQ(run.status, 0);
        int reports = 0;
        for (const std::string& line : test_host::messages().warnings) reports += line.find("field pictures") != std::string::npos;
        EXPECT_EQ(reports, fieldpic >= 2 ? 1 : 0) << "fieldpic 1 is frame coding as asked";
        expect_decodes_to_reconstruction(run, oracle::ffprobe_picture_types(run.stream));
    }
}

// With the pre-filter the first search threshold becomes the denoise
// strength; a negative one filters nothing and indexes no table.
TEST_F(Pipeline, ANegativeSearchThresholdWithThePrefilterCodesUnfiltered)
{
    for (int32_t threshold : {-1, -7, -400}) {
        SCOPED_TRACE(threshold);
        mpeg_v_settings s = mpeg2_settings(true);
        s.flags |= SETTINGS_FLAG_DENOISE;
        s.search_threshold = threshold;
        const encode_run run = encode(s, 4, FOURCC_I420);
        // A filter misled by the negative value would most likely show in the next check, which
        // wants 28 dB against the source.
        ASSERT_EQ(run.status, 0);
        expect_decodes_to_reconstruction(run, oracle::ffprobe_picture_types(run.stream));
    }
}

// The built-in analysis writes its verdicts on the host's thread while the
// encode worker plans with the pictures already handed over; a cut found
// there starts a GOP in the stream.
TEST_F(Pipeline, SceneCutAnalysisBesideTheEncodeWorker)
{
    for (uint32_t method : {uint32_t(SETTINGS_FLAG_SCENE_ANALYSIS_DIFF), uint32_t(SETTINGS_FLAG_SCENE_ANALYSIS_HIST)}) {
        SCOPED_TRACE(method);
        mpeg_v_settings s = mpeg2_settings(false);
        s.flags |= method;
        const encode_run run = encode(s, 16, FOURCC_I420, 0, 8);
        ASSERT_EQ(run.status, 0);
        const std::string types = oracle::ffprobe_picture_types(run.stream);
        EXPECT_EQ(types.substr(7, 3), "PBI") << types;
        expect_decodes_to_reconstruction(run, types);
    }
}
