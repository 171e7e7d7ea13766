// Rate control seen from the stream: CBR streams of the disc, broadcast and
// camcorder presets against the VBV checker and the model's own accounting,
// VBR streams against their peak and average rates, and the quantiser maps
// of the constant-quantiser modes as ffmpeg decodes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>

#include "streams/stream_support.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"
#include "vbv_checker.h"

using namespace streams;

namespace {

constexpr double picture_rates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// What the VBV model starts from for a CBR stream: the buffer it plans with
// (enlarged to M + 1 pictures, reduced so that a full buffer stays within
// 65500 ticks), its highest planned level and its starting level.
struct model_start {
    double rate = 0, picture_rate = 0, per_picture = 0;
    double buffer = 0, limit = 0, level = 0;
    double first_vbv_delay = 0;  // ticks
};

model_start cbr_model_start(const mpeg_v_settings& s)
{
    model_start m;
    m.rate = double(uint32_t(s.bit_rate));
    // The stream announces whole units of 400 bit/s, and the buffer fills at that rate.
    const double announced = std::ceil(m.rate / 400.0) * 400.0;
    m.picture_rate = picture_rates[s.frame_rate_code];
    m.per_picture = m.rate / m.picture_rate;
    double buffer = double(s.vbv_buffer_size) * 16384.0;
    const double need = m.per_picture * (s.p_frame_distance + 1);
    if (buffer < need) buffer = double(int64_t(need));
    const double tick_per_picture = 90000.0 / m.picture_rate;
    if (buffer * 90000.0 / m.rate + tick_per_picture > 65500.0)
        buffer = double(int64_t((65500.0 - tick_per_picture) * m.rate / 90000.0));
    m.buffer = buffer;
    m.limit = double(int64_t(double((int64_t(buffer) * 15) >> 4) - m.per_picture));
    const int i = s.initial_vbv_level;
    m.level = double(int64_t((100 - i) / 100.0 * buffer));
    if (m.level >= m.limit) m.level = double(int64_t((100 - i / 2) / 100.0 * m.limit));
    m.first_vbv_delay = m.level * 90000.0 / announced + tick_per_picture;
    return m;
}

moving_scene scene_of(const mpeg_v_settings& s)
{
    moving_scene scene;
    scene.width = s.horizontal_size;
    scene.height = s.vertical_size;
    scene.interlaced = s.progressive_sequence == 0;
    return scene;
}

encode_job job_of(const mpeg_v_settings& s, int pictures, const moving_scene& scene)
{
    encode_job job;
    job.settings = s;
    job.pictures = pictures;
    job.picture = [scene](int n) { return moving_picture(scene, n); };
    return job;
}

void expect_ffmpeg_decodes(const std::vector<uint8_t>& stream, const mpeg_v_settings& s, int pictures)
{
    const decoded_pictures decoded = ffmpeg_decode(stream, s.horizontal_size, s.vertical_size);
    EXPECT_TRUE(decoded.ok) << decoded.log;
    EXPECT_EQ(decoded.pictures.size(), size_t(pictures));
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// ---------------------------------------------------------------------------
// CBR presets

struct cbr_case {
    const char* name;
    uint32_t preset;
    bool pal;
    int pictures;
    double rate = 0;  // 0: the preset's
};

const cbr_case cbr_cases[] = {
    {"VideoCD_PAL", KOLVANE_PRESET_VCD, true, 60},        {"VideoCD_NTSC", KOLVANE_PRESET_VCD, false, 72},
    // The signalled rate (see SuperVcdAtItsPresetRate below).
    {"SuperVCD_PAL", KOLVANE_PRESET_SVCD, true, 45, 2375200}, {"SuperVCD_NTSC", KOLVANE_PRESET_SVCD, false, 45, 2375200},
    {"DVD_PAL", KOLVANE_PRESET_DVD, true, 36},            {"DVD_NTSC", KOLVANE_PRESET_DVD, false, 45},
    {"DVB_PAL", KOLVANE_PRESET_DVB, true, 36},            {"DVB_NTSC", KOLVANE_PRESET_DVB, false, 45},
    {"HDV_HD1_PAL", KOLVANE_PRESET_HDV_HD1, true, 18},    {"HDV_HD1_NTSC", KOLVANE_PRESET_HDV_HD1, false, 18},
    {"HDV_HD2_PAL", KOLVANE_PRESET_HDV_HD2, true, 14},    {"HDV_HD2_NTSC", KOLVANE_PRESET_HDV_HD2, false, 17},
};

class CbrPreset : public StreamTest, public ::testing::WithParamInterface<cbr_case> {};

TEST_P(CbrPreset, MeetsTheVbvAndTheModelsBitBudget)
{
    const cbr_case& c = GetParam();
    mpeg_v_settings s = preset_settings(c.preset, c.pal);
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
    if (c.rate > 0) s.bit_rate = c.rate;
    s.max_bit_rate = std::max(s.max_bit_rate, s.bit_rate);
    const model_start model = cbr_model_start(s);

    const encode_result run = encode(job_of(s, c.pictures, scene_of(s)));
    ASSERT_TRUE(run.ok) << run.failure;
    expect_ffmpeg_decodes(run.stream, s, c.pictures);

    vbv_check::stream_info info;
    std::string error;
    ASSERT_TRUE(vbv_check::parse_stream(run.stream, info, error)) << error;
    ASSERT_EQ(info.pictures.size(), size_t(c.pictures));
    const vbv_check::report report = vbv_check::check_buffer(info);
    EXPECT_TRUE(report.constant_rate);
    EXPECT_TRUE(report.ok()) << vbv_check::summary(info, report);
    EXPECT_EQ(info.bit_rate(), std::ceil(model.rate / 400.0) * 400.0);
    EXPECT_NEAR(double(info.pictures[0].vbv_delay), model.first_vbv_delay, 1.0);
    for (const std::string& w : run.warnings) ADD_FAILURE() << "warning: " << w;

    // The model's level before picture n is its start level plus n budgets
    // minus the bits written so far; it never leaves [one budget, limit].
    const double low = model.level - model.limit - 8.0, high = model.level - model.per_picture + 8.0;
    for (size_t n = 1; n < info.pictures.size(); ++n) {
        const double excess = double(info.pictures[n].unit_start) * 8.0 - double(n) * model.per_picture;
        EXPECT_GE(excess, low) << "bits of the first " << n << " pictures";
        EXPECT_LE(excess, high) << "bits of the first " << n << " pictures";
    }

    // The measured rate of the whole stream, and the range that the model's
    // levels allow for it at its last picture.
    const double n = double(info.pictures.size());
    const double seconds = n / model.picture_rate;
    const double rate_error = (double(run.stream.size()) * 8.0 / seconds - model.rate) / model.rate;
    char line[256];
    std::snprintf(line, sizeof line, "CBR %-14s R %9.0f  %3zu pictures  rate error %+6.2f %% (model range %+6.2f to %+6.2f %%)",
                  c.name, model.rate, info.pictures.size(), 100.0 * rate_error, 100.0 * low / (n * model.per_picture),
                  100.0 * high / (n * model.per_picture));
    std::cout << line << "\n";
    RecordProperty("rate_error_percent", std::to_string(100.0 * rate_error));
}

std::string case_name(const ::testing::TestParamInfo<cbr_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Presets, CbrPreset, ::testing::ValuesIn(cbr_cases), case_name);

// A CBR rate that is not a multiple of 400 bit/s, such as SuperVCD's
// 2 375 000, is signalled rounded up (2 375 200); the VBV model must run at
// the signalled rate, or the vbv_delay chain falls short by
// bits x 90000 x (1/R - 1/R') ticks per picture and drifts from the clock.
const cbr_case preset_rate_cases[] = {
    {"SuperVCD_PAL", KOLVANE_PRESET_SVCD, true, 45},
    {"SuperVCD_NTSC", KOLVANE_PRESET_SVCD, false, 45},
};
INSTANTIATE_TEST_SUITE_P(SuperVcdAtItsPresetRate, CbrPreset, ::testing::ValuesIn(preset_rate_cases), case_name);

TEST_F(StreamTest, VbvCheckerCatchesATamperedVbvDelay)
{
    mpeg_v_settings s = preset_settings(KOLVANE_PRESET_VCD, true);
    const encode_result run = encode(job_of(s, 20, scene_of(s)));
    ASSERT_TRUE(run.ok) << run.failure;
    const parsed_stream parsed = parse_stream(run.stream);
    ASSERT_EQ(parsed.pictures.size(), 20u);

    vbv_check::stream_info info;
    std::string error;
    ASSERT_TRUE(vbv_check::parse_stream(run.stream, info, error)) << error;
    ASSERT_TRUE(vbv_check::check_buffer(info).ok());

    // Decoding picture 9 two picture periods late, or a little early.
    for (const int ticks : {7200, -400}) {
        std::vector<uint8_t> tampered = run.stream;
        const picture_header& p = parsed.pictures[9];
        set_vbv_delay(tampered, p.offset, uint32_t(int(p.vbv_delay) + ticks));
        ASSERT_TRUE(vbv_check::parse_stream(tampered, info, error)) << error;
        ASSERT_EQ(info.pictures[9].vbv_delay, uint32_t(int(p.vbv_delay) + ticks));
        const vbv_check::report report = vbv_check::check_buffer(info);
        EXPECT_FALSE(report.ok()) << "vbv_delay moved by " << ticks << " ticks";
        EXPECT_GE(report.chain_errors, 1u) << vbv_check::summary(info, report);
    }
}

// ---------------------------------------------------------------------------
// VBR

// A scene cut at picture 75, at 1.5 Mbit/s on average and 3 Mbit/s at most.
struct vbr_run {
    mpeg_v_settings settings{};
    encode_result result;
    double picture_rate = 0;
    int pictures = 0;
};

vbr_run encode_vbr(int pictures)
{
    vbr_run run;
    mpeg_v_settings& s = run.settings;
    s = generic_settings(true);
    s.bit_rate_mode = BIT_RATE_MODE_VBR;
    s.avg_bit_rate = 1500000;
    s.max_bit_rate = 3000000;
    s.min_bit_rate = 0;
    s.fixed_vbv_delay = 1;
    moving_scene scene = scene_of(s);
    scene.scene_cut = 75;
    run.result = encode(job_of(s, pictures, scene));
    run.picture_rate = picture_rates[s.frame_rate_code];
    run.pictures = pictures;
    return run;
}

TEST_F(StreamTest, CbrPicturesTooLargeAtTheLargestQuantiserStillMeetTheVbv)
{
    // Random samples at a rate whose buffer cannot hold an I picture even at
    // the largest quantiser: every picture is made to fit (finest detail
    // first), none is left to break the buffer, and every picture is coded,
    // not copied, and decodes to the reconstruction in both decoders.
    mpeg_v_settings s = generic_settings(true);
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.bit_rate = s.max_bit_rate = 1000000;
    s.vbv_buffer_size = 1;
    s.fixed_vbv_delay = 0;
    constexpr int pictures = 8;
    encode_job job;
    job.settings = s;
    job.pictures = pictures;
    job.keep_pictures = true;
    const size_t size = size_t(s.horizontal_size) * s.vertical_size * 3 / 2;
    job.picture = [size](int n) {
        std::vector<uint8_t> picture(size);
        uint32_t x = 2463534242u + uint32_t(n) * 7919u;
        for (uint8_t& v : picture) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            v = uint8_t(x >> 24);
        }
        return picture;
    };
    const encode_result run = encode(job);
    ASSERT_TRUE(run.ok) << run.failure;
    for (const std::string& w : run.warnings) ADD_FAILURE() << "warning: " << w;

    vbv_check::stream_info info;
    std::string error;
    ASSERT_TRUE(vbv_check::parse_stream(run.stream, info, error)) << error;
    ASSERT_EQ(info.pictures.size(), size_t(pictures));
    const vbv_check::report report = vbv_check::check_buffer(info);
    EXPECT_TRUE(report.ok()) << vbv_check::summary(info, report);

    const std::string types = parse_stream(run.stream).display_types();
    const decoded_pictures decoded = ffmpeg_decode(run.stream, s.horizontal_size, s.vertical_size);
    ASSERT_TRUE(decoded.ok) << decoded.log;
    ASSERT_EQ(decoded.pictures.size(), size_t(pictures));
    const oracle::decoded_video other = oracle::mpeg2dec_available()
                                            ? oracle::mpeg2dec_decode_pictures(run.stream, s.horizontal_size, s.vertical_size, 1)
                                            : oracle::decoded_video{};
    if (oracle::mpeg2dec_available()) {
        EXPECT_TRUE(other.ok) << other.log;
        EXPECT_EQ(other.frames.size(), size_t(pictures));
    }
    for (size_t n = 0; n < decoded.pictures.size(); ++n) {
        const std::vector<uint8_t>& picture = decoded.pictures[n];
        EXPECT_GE(oracle::psnr(picture.data(), run.recon[n].data(), picture.size()), 48.0) << "picture " << n;
        if (n < other.frames.size()) {
            EXPECT_GE(oracle::psnr(other.frames[n].data(), run.recon[n].data(), picture.size()), 48.0) << "picture " << n;
        }
        // A copy of another random picture stays near 7.7 dB from its source;
        // even the picture's block means alone give about 10.8 dB.
        EXPECT_GT(oracle::psnr(picture.data(), run.sources[n].data(), size_t(s.horizontal_size) * s.vertical_size),
                  9.5) << "picture " << n << " (" << types[n] << ")";
    }
}

TEST_F(StreamTest, VbrNeverNeedsMoreThanThePeakRate)
{
    const vbr_run run = encode_vbr(150);
    ASSERT_TRUE(run.result.ok) << run.result.failure;
    const mpeg_v_settings& s = run.settings;
    expect_ffmpeg_decodes(run.result.stream, s, 150);

    vbv_check::stream_info info;
    std::string error;
    ASSERT_TRUE(vbv_check::parse_stream(run.result.stream, info, error)) << error;
    EXPECT_EQ(info.bit_rate(), s.max_bit_rate);
    // The leaky bucket at the peak rate: every picture has arrived by its
    // decoding time.
    const vbv_check::report report = vbv_check::check_buffer(info);
    EXPECT_FALSE(report.constant_rate);
    EXPECT_TRUE(report.ok()) << vbv_check::summary(info, report);
    // So no second of pictures takes more than the peak rate brings in a
    // second plus a full buffer.
    const size_t window = size_t(std::lround(run.picture_rate));
    for (size_t n = 0; n + window <= info.pictures.size(); ++n) {
        const double bits = double(info.pictures[n + window - 1].unit_end - info.pictures[n].unit_start) * 8.0;
        EXPECT_LE(bits, s.max_bit_rate + info.buffer_bits()) << "the second from picture " << n;
    }
}

// The surplus feedback pulls the rate back with a memory of about 200
// pictures, so the average is met over a long stream: 2000 pictures (80 s),
// whose first pictures spend well above their targets until the model's
// quantiser ratios have settled. A stream that overspends must never be asked
// for a rate of nothing, which starved whole GOPs and then drove the
// complexity estimates of the following windows to zero.
TEST_F(StreamTest, VbrMeetsTheAverageRateOverALongStream)
{
    const vbr_run run = encode_vbr(2000);
    ASSERT_TRUE(run.result.ok) << run.result.failure;
    const double average = double(run.result.stream.size()) * 8.0 * run.picture_rate / run.pictures;
    const double average_error = (average - run.settings.avg_bit_rate) / run.settings.avg_bit_rate;
    char line[160];
    std::snprintf(line, sizeof line, "VBR MPEG-2 352x288 avg %.0f max %.0f  %d pictures  average error %+7.2f %%",
                  run.settings.avg_bit_rate, run.settings.max_bit_rate, run.pictures, 100.0 * average_error);
    std::cout << line << "\n";
    RecordProperty("average_rate_error_percent", std::to_string(100.0 * average_error));
    EXPECT_LT(std::fabs(average_error), 0.10) << "average " << average << " bit/s";
}

// ---------------------------------------------------------------------------
// Constant quantiser

constexpr int non_linear_scale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                      24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

int quantiser_value(int code, int q_scale_type) { return q_scale_type ? non_linear_scale[code] : 2 * code; }

bool legal_value(int value, int q_scale_type)
{
    if (!q_scale_type) return value >= 2 && value <= 62 && value % 2 == 0;
    return std::find(std::begin(non_linear_scale) + 1, std::end(non_linear_scale), value) != std::end(non_linear_scale);
}

uint32_t packed_codes(int i, int p, int b) { return uint32_t(i) << 8 | uint32_t(p) << 16 | uint32_t(b) << 24; }

struct cqt_run {
    encode_result result;
    parsed_stream parsed;
    std::vector<qp_map> maps;  // display order, the last anchor missing
};

constexpr int cqt_pictures = 13;

cqt_run encode_cqt(bool mpeg2, int bit_rate_mode, uint32_t constant_qscale, const std::string& profile)
{
    cqt_run run;
    mpeg_v_settings s = generic_settings(mpeg2);
    s.bit_rate_mode = bit_rate_mode;
    s.avg_bit_rate = 0;
    s.min_bit_rate = 0;
    s.fixed_vbv_delay = 1;
    s.constant_qscale = constant_qscale;
    s.i_frame_distance = 12;
    s.p_frame_distance = 3;
    const test_host::scoped_profile keys(profile);
    run.result = encode(job_of(s, cqt_pictures, scene_of(s)));
    run.parsed = parse_stream(run.result.stream);
    run.maps = ffmpeg_qp_maps(run.result.stream, s.horizontal_size / 16, s.vertical_size / 16);
    return run;
}

// The q_scale_type of each picture in display order.
std::vector<int> scale_types(const parsed_stream& parsed)
{
    std::vector<int> types(parsed.pictures.size(), 0);
    for (const picture_header& p : parsed.pictures) types[size_t(p.display)] = p.q_scale_type;
    return types;
}

TEST_F(StreamTest, StrictConstantQuantiserFromTheProfileKeysFillsTheWholeMap)
{
    // Mode CQT switched to CQT_STRICT by the profile, with the constant
    // codes of the settings (12, 12, 12) replaced by the keys.
    const std::string keys = "FORCE_CQT_STRICT=1\nCQT_I=4\nCQT_P=6\nCQT_B=9\n";
    for (const bool mpeg2 : {true, false}) {
        SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
        const cqt_run run = encode_cqt(mpeg2, BIT_RATE_MODE_CQT, packed_codes(12, 12, 12), keys);
        ASSERT_TRUE(run.result.ok) << run.result.failure;
        ASSERT_TRUE(run.parsed.failure.empty()) << run.parsed.failure;
        EXPECT_NE(std::find(run.result.infos.begin(), run.result.infos.end(), "Switching from CQT to CQT_STRICT"),
                  run.result.infos.end());
        ASSERT_EQ(run.maps.size(), size_t(cqt_pictures - 1));
        const std::vector<int> scale = scale_types(run.parsed);
        const std::string types = run.parsed.display_types();
        for (size_t n = 0; n < run.maps.size(); ++n) {
            const qp_map& map = run.maps[n];
            ASSERT_EQ(map.type, types[n]) << "picture " << n;
            const int code = map.type == 'I' ? 4 : map.type == 'P' ? 6 : 9;
            const int expected = quantiser_value(code, scale[n]);
            const long others = std::count_if(map.values.begin(), map.values.end(), [&](int v) { return v != expected; });
            EXPECT_EQ(others, 0) << "picture " << n << " (" << map.type << "): macroblocks off " << expected;
        }

        // The same stream as asking for CQT_STRICT with those codes directly.
        const cqt_run direct = encode_cqt(mpeg2, BIT_RATE_MODE_CQT_STRICT, packed_codes(4, 6, 9), "");
        ASSERT_TRUE(direct.result.ok) << direct.result.failure;
        EXPECT_TRUE(direct.result.stream == run.result.stream);
    }
}

TEST_F(StreamTest, ConstantQuantiserModesByTheirMaps)
{
    // CQT modulates the constant code by each macroblock's activity; strict
    // CQT keeps it, but no macroblock goes below its activity band's
    // minimum (up to 4).
    for (const bool mpeg2 : {true, false}) {
        SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
        const cqt_run modulated = encode_cqt(mpeg2, BIT_RATE_MODE_CQT, packed_codes(8, 8, 8), "");
        const cqt_run floored = encode_cqt(mpeg2, BIT_RATE_MODE_CQT_STRICT, packed_codes(1, 1, 1), "");
        for (const cqt_run* run : {&modulated, &floored}) {
            ASSERT_TRUE(run->result.ok) << run->result.failure;
            ASSERT_EQ(run->maps.size(), size_t(cqt_pictures - 1));
        }
        const std::vector<int> scale = scale_types(modulated.parsed);
        for (size_t n = 0; n < modulated.maps.size(); ++n) {
            const std::vector<int>& values = modulated.maps[n].values;
            const int code_value = quantiser_value(8, scale[n]);
            double sum = 0;
            for (const int v : values) {
                EXPECT_TRUE(legal_value(v, scale[n])) << "picture " << n << ": " << v;
                sum += v;
            }
            const double mean = sum / double(values.size());
            EXPECT_GE(mean, 0.5 * code_value) << "picture " << n;
            EXPECT_LE(mean, 2.0 * code_value) << "picture " << n;
            EXPECT_GT(std::set<int>(values.begin(), values.end()).size(), 1u) << "picture " << n << " is not modulated";
        }
        const std::vector<int> floored_scale = scale_types(floored.parsed);
        for (size_t n = 0; n < floored.maps.size(); ++n) {
            const std::vector<int>& values = floored.maps[n].values;
            const int lowest = quantiser_value(1, floored_scale[n]);
            for (const int v : values) {
                EXPECT_GE(v, lowest) << "picture " << n;
                EXPECT_LE(v, 4) << "picture " << n;
            }
            EXPECT_GT(*std::max_element(values.begin(), values.end()), lowest) << "picture " << n << ": no band minimum";
        }
    }
}

}  // namespace
