// The host's buffer level requests (put flags VBV_TARGET_A and _B) seen from
// the stream: a CBR encoding that carries them on its puts stays VBV-clean,
// decodes in both decoders, and its buffer level, as the pictures' vbv_delay
// announces it, moves toward what was asked compared with the same encoding
// without the request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "streams/stream_support.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"
#include "vbv_checker.h"

using namespace streams;

namespace {

constexpr int pictures = 60;
constexpr int first_request = 12;  // display index of the first put that carries one

mpeg_v_settings cbr_settings()
{
    mpeg_v_settings s = generic_settings(true);
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.bit_rate = s.max_bit_rate = 2000000;
    s.vbv_buffer_size = 112;  // 1835008 bits, about 23 pictures' budget: room to move both ways
    s.fixed_vbv_delay = 0;
    return s;
}

struct request_run {
    std::string failure;
    std::vector<uint8_t> stream;
    std::vector<std::string> warnings;
};

// Encodes `pictures` moving pictures; from first_request on every put
// carries `request` under `flag` (0: no request).
request_run encode_with_request(const mpeg_v_settings& settings_in, uint32_t flag, vbv_target_request request)
{
    request_run run;
    test_host::messages().clear();
    mpeg_v_settings settings = settings_in;
    const int w = settings.horizontal_size, h = settings.vertical_size;
    video_encoder* encoder = vantorVideoNew(test_host::get_resource, &settings, nullptr, -1, 0, 0);
    if (!encoder) {
        run.failure = "vantorVideoNew failed";
        return run;
    }
    test_host::memory_output out;
    int status = vantorVideoInit(encoder, &out.stream, 0, nullptr);
    if (status != 0) run.failure = "vantorVideoInit returned " + std::to_string(status);
    moving_scene scene;
    scene.width = w;
    scene.height = h;
    for (int i = 0; i < pictures && status == 0; ++i) {
        const std::vector<uint8_t> picture = moving_picture(scene, i);
        // The put reads the record before it returns; the request travels with the picture.
        vbv_target_request copy = request;
        void* options[1] = {&copy};
        const bool asks = flag != 0 && i >= first_request;
        status = vantorVideoPutFrame(encoder, picture.data(), w, uint32_t(w), uint32_t(h), FOURCC_I420,
                                     asks ? flag : 0u, asks ? options : nullptr);
        if (status != 0) run.failure = "picture " + std::to_string(i) + ": vantorVideoPutFrame returned " + std::to_string(status);
    }
    vantorVideoDone(encoder, status != 0 ? 1u : 0u);
    vantorVideoFree(encoder);
    {
        test_host::captured_messages& m = test_host::messages();
        std::lock_guard<std::mutex> guard(m.lock);
        run.warnings = m.warnings;
    }
    run.stream = std::move(out.bytes);
    return run;
}

// The buffer level (bits) just before each picture is removed, in coding
// order, from the picture's vbv_delay at the stream's rate.
std::vector<double> announced_levels(const vbv_check::stream_info& info)
{
    std::vector<double> levels;
    for (const vbv_check::picture_info& p : info.pictures) levels.push_back(double(p.vbv_delay) * info.bit_rate() / 90000.0);
    return levels;
}

double mean_from(const std::vector<double>& v, size_t first)
{
    double sum = 0;
    for (size_t i = first; i < v.size(); ++i) sum += v[i];
    return sum / double(v.size() - first);
}

struct request_case {
    const char* name;
    uint32_t flag;
    double asked;      // the level asked for, in parts of the buffer
    uint32_t count;    // pictures to reach it
    int direction;     // -1 the level must fall below the plain run's, +1 rise above it, 0 stay as it is
};

// Request A's value is the room left above the level (buffer size minus
// level); request B's is the lowest level itself.
const request_case request_cases[] = {
    {"A_DrainsTheBuffer", PUT_FRAME_VBV_TARGET_A, 0.15, 4, -1},
    {"B_LowFloorAlreadyMet", PUT_FRAME_VBV_TARGET_B, 0.05, 4, 0},
    {"A_FillsTheBuffer", PUT_FRAME_VBV_TARGET_A, 0.85, 4, +1},
    {"B_KeepsAHighFloor", PUT_FRAME_VBV_TARGET_B, 0.80, 4, +1},
};

class VbvRequest : public ::testing::TestWithParam<request_case> {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
        if (!oracle::mpeg2dec_available()) GTEST_SKIP() << "mpeg2dec is not installed";
    }
};

TEST_P(VbvRequest, MovesTheAnnouncedLevelTowardTheRequest)
{
    const request_case& c = GetParam();
    // The two runs are compared picture by picture: the same thread counts for both.
    pinned_threads pin(1);
    const mpeg_v_settings s = cbr_settings();
    const double buffer = double(s.vbv_buffer_size) * 16384.0;
    const double asked = c.asked * buffer;
    vbv_target_request request{};
    request.value = uint32_t(c.flag == PUT_FRAME_VBV_TARGET_A ? buffer - asked : asked);
    request.count = c.count;

    const request_run plain = encode_with_request(s, 0, request);
    const request_run run = encode_with_request(s, c.flag, request);
    ASSERT_TRUE(plain.failure.empty()) << plain.failure;
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    for (const std::string& w : run.warnings) ADD_FAILURE() << "warning: " << w;

    const oracle::decoded_video by_ffmpeg = oracle::ffmpeg_decode(run.stream, s.horizontal_size, s.vertical_size, 1);
    const oracle::decoded_video by_mpeg2dec =
        oracle::mpeg2dec_decode_pictures(run.stream, s.horizontal_size, s.vertical_size, 1);
    ASSERT_TRUE(by_ffmpeg.ok) << by_ffmpeg.log;
    ASSERT_TRUE(by_mpeg2dec.ok) << by_mpeg2dec.log;
    ASSERT_EQ(by_ffmpeg.frames.size(), size_t(pictures));
    ASSERT_EQ(by_mpeg2dec.frames.size(), size_t(pictures));
    // The two decoders' inverse transforms may round apart, never far.
    for (size_t i = 0; i < by_ffmpeg.frames.size(); ++i)
        EXPECT_GT(oracle::psnr(by_ffmpeg.frames[i].data(), by_mpeg2dec.frames[i].data(), by_ffmpeg.frame_bytes()), 45.0)
            << "the decoders disagree on picture " << i;

    vbv_check::stream_info plain_info, info;
    std::string error;
    ASSERT_TRUE(vbv_check::parse_stream(plain.stream, plain_info, error)) << error;
    ASSERT_TRUE(vbv_check::parse_stream(run.stream, info, error)) << error;
    ASSERT_EQ(info.pictures.size(), size_t(pictures));
    ASSERT_EQ(plain_info.pictures.size(), size_t(pictures));
    const vbv_check::report report = vbv_check::check_buffer(info);
    EXPECT_TRUE(report.constant_rate);
    EXPECT_TRUE(report.ok()) << vbv_check::summary(info, report);

    if (c.direction == 0) {
        EXPECT_TRUE(run.stream == plain.stream) << "a floor the plain run keeps changed the stream";
        return;
    }
    // Past the first requests and the pictures they are given to reach the
    // level, the mean level has gone at least a third of the way from the
    // plain run's toward the asked level.
    const std::vector<double> plain_levels = announced_levels(plain_info), levels = announced_levels(info);
    const size_t settled = size_t(first_request + 3 + int(c.count));
    const double plain_mean = mean_from(plain_levels, settled), mean = mean_from(levels, settled);
    std::printf("[ %s ] mean level from picture %zu: %.0f without the request, %.0f with it, %.0f asked\n", c.name,
                settled, plain_mean, mean, asked);
    ASSERT_GT(double(c.direction) * (asked - plain_mean), 0.0) << "the case asks for the level the plain run has";
    EXPECT_GT(double(c.direction) * (mean - plain_mean), double(c.direction) * (asked - plain_mean) / 3.0)
        << "the level did not move toward " << asked << " bits";
}

INSTANTIATE_TEST_SUITE_P(Stream, VbvRequest, ::testing::ValuesIn(request_cases),
                         [](const ::testing::TestParamInfo<request_case>& i) { return std::string(i.param.name); });

}  // namespace
