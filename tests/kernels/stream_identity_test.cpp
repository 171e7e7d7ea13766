// The kernel sets code the same stream: the same moving pictures encoded
// through the public interface with the portable set (cpu_mode 0), with the
// SSE2 set (cpu_mode 5) and with the processor's own features (cpu_mode -1,
// the AVX2 members where the processor has AVX2) must give byte-identical
// streams, at every kind of motion search, for MPEG-1 and MPEG-2,
// progressive and interlaced.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/video_encoder.h"
#include "kolvane.h"
#include "motion/halfpel_pred.h"
#include "platform/cpuid.h"
#include "support/test_host.h"

namespace {

constexpr int W = 352;
constexpr int H = 288;
constexpr int PICTURES = 10;

// Texture panning by a non-integer step (half-pel vectors), a block moving
// against it, and noise, so that every search and every prediction is used.
std::vector<uint8_t> moving_picture(int frame)
{
    std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
    uint32_t noise = 977u + uint32_t(frame) * 7919u;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            noise = noise * 1103515245u + 12345u;
            const double u = x + 2.5 * frame, v = y + 1.5 * frame;
            double value = 128 + 50 * std::sin(u * 0.11) * std::cos(v * 0.08) + 30 * std::sin((u - v) * 0.23);
            if (x > 200 - 5 * frame && x < 280 - 5 * frame && y > 60 + 3 * frame && y < 150 + 3 * frame)
                value = 210 - (x & 7) * 9 - (y & 3) * 5;
            value += int(noise >> 28) - 8;
            p[size_t(y) * W + x] = uint8_t(std::clamp(value, 0.0, 255.0));
        }
    uint8_t* cb = p.data() + size_t(W) * H;
    uint8_t* cr = cb + size_t(W / 2) * (H / 2);
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
            cb[size_t(y) * (W / 2) + x] = uint8_t(128 + 60 * std::sin((x + 2 * frame) * 0.07 + y * 0.02));
            cr[size_t(y) * (W / 2) + x] = uint8_t(128 + 60 * std::cos((y + frame) * 0.05 - x * 0.03));
        }
    return p;
}

// Runs the encoder on two processors of the ones allowed, as the band and
// slice split depends on the processor count; restores the mask afterwards.
class two_processors {
public:
    two_processors()
    {
        saved_ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        if (!saved_ok_) return;
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        sched_setaffinity(0, sizeof two, &two);
    }
    ~two_processors()
    {
        if (saved_ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    two_processors(const two_processors&) = delete;
    two_processors& operator=(const two_processors&) = delete;

private:
    cpu_set_t saved_{};
    bool saved_ok_ = false;
};

struct stream_case {
    const char* name;
    uint32_t type;
    int32_t progressive;
    int32_t performance;  // me_level * 2 + the half-pel bit
};

// Levels 0 to 2 (early-exit SADs), the mean-plane members, level 17 (its own
// macroblock function with squared errors) and the exhaustive search.
constexpr stream_case cases[] = {
    {"mpeg2_interlaced_level0", MPEG_TYPE_MPEG2, 0, 0 * 2 + 1},
    {"mpeg2_interlaced_level2", MPEG_TYPE_MPEG2, 0, 2 * 2 + 1},
    {"mpeg2_interlaced_level8", MPEG_TYPE_MPEG2, 0, 8 * 2 + 1},
    {"mpeg2_interlaced_level12_fullpel", MPEG_TYPE_MPEG2, 0, 12 * 2},
    {"mpeg2_interlaced_level17", MPEG_TYPE_MPEG2, 0, 17 * 2 + 1},
    {"mpeg2_progressive_level1", MPEG_TYPE_MPEG2, 1, 1 * 2 + 1},
    {"mpeg2_progressive_level16", MPEG_TYPE_MPEG2, 1, 16 * 2 + 1},
    {"mpeg2_progressive_level31", MPEG_TYPE_MPEG2, 1, 31 * 2 + 1},
    {"mpeg1_level2", MPEG_TYPE_MPEG1, 1, 2 * 2 + 1},
    {"mpeg1_level9", MPEG_TYPE_MPEG1, 1, 9 * 2 + 1},
};

mpeg_v_settings settings_for(const stream_case& c)
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, c.type, 1);
    s.horizontal_size = W;
    s.vertical_size = H;
    if (c.type != MPEG_TYPE_MPEG1) {
        s.progressive_sequence = c.progressive;
        s.progressive_frame = c.progressive;
        if (c.progressive)
            for (int32_t& v : s.frame_pred_dct_tab) v = 1;
    }
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
    s.bit_rate = 3000000;
    s.max_bit_rate = 3000000;
    s.i_frame_distance = 12;
    s.p_frame_distance = 3;
    s.performance = static_cast<uint8_t>(c.performance);
    return s;
}

struct encoded {
    std::vector<uint8_t> stream;
    std::vector<std::string> infos;
    std::string error;
    const halfpel_pred_fn* predictors = nullptr;  // the half-pel predictors set-up chose
};

encoded encode(mpeg_v_settings s, int32_t cpu_mode, const std::vector<std::vector<uint8_t>>& pictures)
{
    encoded out;
    test_host::messages().clear();
    test_host::memory_output output;
    const two_processors affinity;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, cpu_mode, 0, 0);
    if (!e) {
        out.error = test_host::messages().errors.empty() ? "no encoder" : test_host::messages().errors.back();
        return out;
    }
    int32_t status = vantorVideoInit(e, &output.stream, 0, nullptr);
    for (size_t i = 0; i < pictures.size() && status == 0; ++i)
        status = vantorVideoPutFrame(e, pictures[i].data(), W, W, H, FOURCC_I420, 0, nullptr);
    if (status != 0) out.error = "status " + std::to_string(status);
    // Still the encoder's own once its pictures are coded.
    out.predictors = e->motion.halfpel_preds;
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
    out.stream = output.bytes;
    out.infos = test_host::messages().infos;
    return out;
}

bool reported(const std::vector<std::string>& infos, const std::string& text)
{
    return std::find(infos.begin(), infos.end(), text) != infos.end();
}

class StreamIdentity : public ::testing::TestWithParam<stream_case> {
protected:
    void SetUp() override { setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1); }
};

TEST_P(StreamIdentity, PortableSse2AndAvx2SetsCodeTheSameBytes)
{
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < PICTURES; ++i) pictures.push_back(moving_picture(i));
    const mpeg_v_settings s = settings_for(GetParam());

    const encoded portable = encode(s, 0, pictures);
    ASSERT_EQ(portable.error, "");
    ASSERT_TRUE(reported(portable.infos, "NO SIMD"));
    const encoded sse2 = encode(s, 5, pictures);
    ASSERT_EQ(sse2.error, "");
    ASSERT_TRUE(reported(sse2.infos, "SIMD: SSE2 (1)"));
    EXPECT_EQ(portable.predictors, halfpel_pred_tab);
    EXPECT_EQ(sse2.predictors, halfpel_pred_tab_sse2);

    ASSERT_GT(portable.stream.size(), 1000u);
    const size_t common = std::min(portable.stream.size(), sse2.stream.size());
    const auto diff = std::mismatch(portable.stream.begin(), portable.stream.begin() + common, sse2.stream.begin());
    EXPECT_TRUE(portable.stream == sse2.stream)
        << "portable " << portable.stream.size() << " bytes, SSE2 " << sse2.stream.size()
        << " bytes, first difference at byte " << (diff.first - portable.stream.begin());

    if (!cpuid_avx2_usable()) GTEST_SKIP() << "the processor has no AVX2: the AVX2 mode was not run";
    const encoded avx2 = encode(s, -1, pictures);
    ASSERT_EQ(avx2.error, "");
    ASSERT_TRUE(reported(avx2.infos, "SIMD: AVX2 searches"));
    const size_t shared = std::min(portable.stream.size(), avx2.stream.size());
    const auto first = std::mismatch(portable.stream.begin(), portable.stream.begin() + shared, avx2.stream.begin());
    EXPECT_TRUE(portable.stream == avx2.stream)
        << "portable " << portable.stream.size() << " bytes, AVX2 " << avx2.stream.size()
        << " bytes, first difference at byte " << (first.first - portable.stream.begin());
}

// The profile's feature list decides as detection does: "sse2,avx2" adds the
// AVX2 members, "sse2" leaves them out, and both code the same stream.
TEST_F(StreamIdentity, TheProfileWordAddsOrLeavesOutTheAvx2Members)
{
    if (!cpuid_avx2_usable()) GTEST_SKIP() << "the processor has no AVX2";
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(moving_picture(i));
    const mpeg_v_settings s = settings_for({"exhaustive", MPEG_TYPE_MPEG2, 1, 16 * 2 + 1});
    encoded with, without;
    {
        const test_host::scoped_profile profile("CPUFeatures=sse2,avx2\n");
        with = encode(s, -1, pictures);
    }
    {
        const test_host::scoped_profile profile("CPUFeatures=sse2\n");
        without = encode(s, -1, pictures);
    }
    ASSERT_EQ(with.error, "");
    ASSERT_EQ(without.error, "");
    EXPECT_TRUE(reported(with.infos, "SIMD: AVX2 searches"));
    EXPECT_FALSE(reported(without.infos, "SIMD: AVX2 searches"));
    EXPECT_TRUE(reported(without.infos, "SIMD: SSE2 (1)"));
    EXPECT_GT(with.stream.size(), 1000u);
    EXPECT_TRUE(with.stream == without.stream);
}

INSTANTIATE_TEST_SUITE_P(Levels, StreamIdentity, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<stream_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
