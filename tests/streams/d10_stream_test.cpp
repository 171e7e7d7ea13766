// D10 (IMX) streams: every picture has the same size, carries the fixed
// vbv_delay, and is filled with coded data rather than stuffing, so that a
// higher rate gives a better picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "kolvane.h"
#include "streams/stream_support.h"
#include "support/ffmpeg_oracle.h"
#include "vbv_checker.h"

namespace {

using namespace streams;

// Encodes a short noisy interlaced scene for each television standard at three rising rates and
// measures the resulting stream. Each stream is parsed for picture sizes, types, vbv_delay and
// trailing zero bytes, then decoded so that its luma can be compared with the source. The rates of
// one standard run in order inside a single test, because each PSNR is judged against the one
// before it.
struct d10_case {
    const char* name;
    bool pal;
    uint32_t presets[3];  // 30, 40, 50 Mbit/s
};

constexpr d10_case d10_cases[] = {
    {"PAL", true, {KOLVANE_PRESET_D10_30, KOLVANE_PRESET_D10_40, KOLVANE_PRESET_D10_50}},
    {"NTSC", false, {KOLVANE_PRESET_D10_30, KOLVANE_PRESET_D10_40, KOLVANE_PRESET_D10_50}},
};

constexpr int pictures = 5;

class D10Stream : public ::testing::TestWithParam<d10_case> {
protected:
    void SetUp() override
    {
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_P(D10Stream, ConstantSizeFilledWithCodedDataAndBetterWithTheRate)
{
    const d10_case& c = GetParam();
    // Carries the PSNR from one rate to the next; starting at zero, it leaves the first rate only
    // a token bound to pass.
    double last_psnr = 0.0;
    for (int r = 0; r < 3; ++r) {
        // The index gives 30, 40 and 50, so presets must stay in ascending order of rate.
        const int rate = 30 + 10 * r;
        SCOPED_TRACE(std::to_string(rate) + " Mbit/s");
        const mpeg_v_settings s = preset_settings(c.presets[r], c.pal);
        const int w = s.horizontal_size, h = s.vertical_size;
        moving_scene scene;
        scene.width = w;
        scene.height = h;
        scene.interlaced = true;
        scene.noise = 10;  // grain enough that the frame size is the limit
        encode_job job;
        job.settings = s;
        job.pictures = pictures;
        job.picture = [scene](int n) { return moving_picture(scene, n); };
        job.keep_pictures = true;
        const encode_result run = encode(job);
        ASSERT_TRUE(run.ok) << run.failure;
        for (const std::string& warning : run.warnings) EXPECT_EQ(warning.find("V291"), std::string::npos) << warning;

        vbv_check::stream_info info;
        std::string error;
        ASSERT_TRUE(vbv_check::parse_stream(run.stream, info, error)) << error;
        ASSERT_EQ(info.pictures.size(), size_t(pictures));
        // The bits of one picture period, in whole bytes of the alignment.
        const double period = c.pal ? 25.0 : 30000.0 / 1001.0;
        const uint64_t frame_bytes = info.pictures[0].unit_end - info.pictures[0].unit_start;
        // For example, 30 Mbit/s gives 30e6 / 25 / 8 = 150000 bytes in PAL and 125125 in NTSC. The
        // tolerance is one alignment unit plus a byte for rounding.
        EXPECT_NEAR(double(frame_bytes), rate * 1e6 / period / 8.0, double(1 << s.stuffing_alignment_log2) + 1.0);
        double largest_stuffing = 0.0;
        for (size_t i = 0; i < info.pictures.size(); ++i) {
            const vbv_check::picture_info& p = info.pictures[i];
            // Left in place, the four-byte end code would make the last picture look too long and
            // would stop the zero count below at once.
            uint64_t end = p.unit_end;
            // The sequence end code follows the last picture's stuffing.
            if (i + 1 == info.pictures.size() && end >= 4 && run.stream[end - 1] == 0xB7) end -= 4;
            EXPECT_EQ(end - p.unit_start, frame_bytes) << "picture " << i;
            EXPECT_EQ(p.type, 1);
            // One picture period in 90 kHz ticks: 90000 / 25 = 3600, and 90000 * 1001 / 30000 =
            // 3003.
            EXPECT_EQ(p.vbv_delay, c.pal ? 3600u : 3003u) << "picture " << i;
            // Counts back from the picture's end to the first nonzero byte, never past its start
            // code. Zeros that end the coded data count too, so this is an upper bound on the
            // trailing stuffing.
            uint64_t zeros = 0;
            while (end - zeros > p.start_code && run.stream[end - zeros - 1] == 0) ++zeros;
            largest_stuffing = std::max(largest_stuffing, double(zeros) / double(frame_bytes));
        }
        EXPECT_LT(largest_stuffing, 0.15);

        const oracle::decoded_video video = oracle::ffmpeg_decode(run.stream, w, h, 2);
        ASSERT_TRUE(video.ok) << video.log;
        ASSERT_EQ(video.frames.size(), size_t(pictures));
        if (oracle::mpeg2dec_available()) {
            const oracle::mpeg2dec_result m = oracle::mpeg2dec_decode(run.stream);
            EXPECT_TRUE(m.ok) << m.log;
        }
        double sum = 0.0;
        // Only the first w * h bytes of each frame are compared, which leaves chroma out.
        const size_t luma = size_t(w) * h;
        for (int f = 0; f < pictures; ++f)
            for (size_t i = 0; i < luma; ++i) {
                const double d = double(video.frames[size_t(f)][i]) - double(run.sources[size_t(f)][i]);
                sum += d * d;
            }
        // The error is pooled over all pictures before the logarithm, not averaged per picture;
        // the floor avoids dividing by zero on an exact match.
        const double psnr = 10.0 * std::log10(255.0 * 255.0 * double(luma) * pictures / std::max(sum, 1e-9));
        char line[160];
        std::snprintf(line, sizeof line, "D10 %s %d Mbit/s: PSNR-Y %.2f dB, largest stuffing %.1f %% of %llu bytes",
                      c.name, rate, psnr, 100.0 * largest_stuffing, static_cast<unsigned long long>(frame_bytes));
        std::cout << line << "\n";
        EXPECT_GT(psnr, last_psnr + 0.3) << line;
        last_psnr = psnr;
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, D10Stream, ::testing::ValuesIn(d10_cases),
                         [](const ::testing::TestParamInfo<d10_case>& info) { return std::string(info.param.name); });

}  // namespace
