// Motion estimation seen from the stream: the vectors that libavcodec reads
// back for a texture moved by known steps and the f_codes they need, every
// search level decoded by ffmpeg against the encoder's reconstruction,
// levels that must give the same stream, the portable and SSE2 kernels, and
// what prediction saves at a fixed quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "streams/stream_support.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"
#include "vbv_checker.h"

using namespace streams;

namespace {

constexpr int W = 352, H = 288;
constexpr int MB_W = W / 16, MB_H = H / 16;
constexpr int32_t PORTABLE = 0, SSE2 = 5;

uint8_t performance_of(int level, bool halfpel) { return uint8_t(level << 1 | (halfpel ? 1 : 0)); }

// MPEG-1 or MPEG-2 at 352x288, N and M given, search ranges of about `range`
// pels per picture distance, progressive or interlaced coding.
mpeg_v_settings motion_settings(bool mpeg2, int N, int M, int range, bool interlaced)
{
    mpeg_v_settings s = generic_settings(mpeg2, W, H, range);
    s.i_frame_distance = N;
    s.p_frame_distance = M;
    s.min_bit_rate = 0;
    if (mpeg2) {
        s.progressive_sequence = interlaced ? 0 : 1;
        s.progressive_frame = interlaced ? 0 : 1;
        s.topfirst = interlaced ? 1 : 0;
        for (int t = 0; t < 3; ++t) s.frame_pred_dct_tab[t] = interlaced ? 0 : 1;
    }
    vantorVideoPerformance(&s, 2, range);  // the ranges for this M
    return s;
}

void set_constant_quantiser(mpeg_v_settings& s, int code)
{
    s.bit_rate_mode = BIT_RATE_MODE_CQT_STRICT;
    s.avg_bit_rate = 0;
    s.fixed_vbv_delay = 1;
    s.constant_qscale = uint32_t(code) << 8 | uint32_t(code) << 16 | uint32_t(code) << 24;
}

void set_constant_rate(mpeg_v_settings& s, double rate)
{
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.bit_rate = rate;
    s.max_bit_rate = rate;
    s.fixed_vbv_delay = 0;
}

encode_result encode_scene(const mpeg_v_settings& s, int pictures, const moving_scene& scene, int32_t cpu_mode,
                           bool keep)
{
    encode_job job;
    job.settings = s;
    job.pictures = pictures;
    job.picture = [scene](int n) { return moving_picture(scene, n); };
    job.cpu_mode = cpu_mode;
    job.keep_pictures = keep;
    return encode(job);
}

class MotionStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// ---------------------------------------------------------------------------
// Vectors of a translated texture

struct shift_case {
    int dx, dy;  // half pels per picture
};

// The vector of each direction in half pels, as the decoder rebuilt it.
int half_pels(int motion, int scale) { return motion * 2 / scale; }

struct expected_prediction {
    int forward[2];   // half pels
    int backward[2];
};

void check_vectors(const std::vector<exported_picture>& exported, const parsed_stream& parsed, const shift_case& shift,
                   bool halfpel, bool mpeg2, const std::string& what)
{
    const std::string types = parsed.display_types();
    ASSERT_EQ(exported.size(), types.size()) << what;
    const std::vector<size_t> coding = parsed.display_to_coding();
    // Macroblocks far enough from the edges that the moved block stays
    // inside the picture.
    const int largest = std::max(std::abs(shift.dx), std::abs(shift.dy));  // half pels per picture
    const int margin = 1 + (largest + 15) / 16;                            // two pictures apart, in macroblocks
    for (size_t n = 0; n < exported.size(); ++n) {
        const exported_picture& p = exported[n];
        const std::string at = what + " picture " + std::to_string(n) + " (" + types[n] + ")";
        ASSERT_EQ(p.type, types[n]) << at;
        if (p.type == 'I' || !p.has_vectors) continue;
        // P pictures look two pictures back, B pictures one either way.
        const int distance = p.type == 'P' ? 2 : 1;
        const expected_prediction want = {{distance * shift.dx, distance * shift.dy}, {-shift.dx, -shift.dy}};
        std::vector<int> seen(size_t(MB_W * MB_H), 0);
        int need[2][2] = {{1, 1}, {1, 1}};  // what every exported vector needs
        for (const exported_vector& v : p.vectors) {
            const int direction = v.source < 0 ? 0 : 1;
            const int hx = half_pels(v.motion_x, v.motion_scale), hy = half_pels(v.motion_y, v.motion_scale);
            need[direction][0] = std::max(need[direction][0], f_code_for(hx));
            need[direction][1] = std::max(need[direction][1], f_code_for(hy));
            if (!halfpel) {
                EXPECT_EQ(hx % 2, 0) << at << ": a half-pel vector with half-pel refinement off";
                EXPECT_EQ(hy % 2, 0) << at << ": a half-pel vector with half-pel refinement off";
            }
            ASSERT_EQ(v.w, 16) << at;
            ASSERT_EQ(v.h, 16) << at;
            const int col = v.dst_x / 16, row = v.dst_y / 16;
            if (col < margin || col >= MB_W - margin || row < margin || row >= MB_H - margin) continue;
            ++seen[size_t(row * MB_W + col)];
            const int* expected = direction == 0 ? want.forward : want.backward;
            EXPECT_EQ(hx, expected[0]) << at << " mb " << col << "," << row << (direction ? " backward" : " forward");
            EXPECT_EQ(hy, expected[1]) << at << " mb " << col << "," << row << (direction ? " backward" : " forward");
        }
        for (int row = margin; row < MB_H - margin; ++row)
            for (int col = margin; col < MB_W - margin; ++col)
                EXPECT_GE(seen[size_t(row * MB_W + col)], 1) << at << " mb " << col << "," << row << " is not predicted";

        // The picture's f_codes are those the step needs (the search windows
        // allow no more), and so hold every vector the picture carries;
        // MPEG-1 has one f_code for both components.
        const picture_header& header = parsed.pictures[coding[n]];
        for (int direction = 0; direction < (p.type == 'B' ? 2 : 1); ++direction) {
            const int* expected = direction == 0 ? want.forward : want.backward;
            int step_needs[2] = {f_code_for(expected[0]), f_code_for(expected[1])};
            if (!mpeg2) step_needs[0] = step_needs[1] = std::max(step_needs[0], step_needs[1]);
            for (int t = 0; t < 2; ++t) {
                EXPECT_EQ(header.f_code[direction][t], step_needs[t]) << at << " f_code[" << direction << "][" << t << "]";
                EXPECT_GE(header.f_code[direction][t], need[direction][t]) << at << " f_code[" << direction << "][" << t << "]";
            }
        }
    }
}

// Search windows of the settings for M = 2 that reach just as far as the
// f_codes that the step needs: P pictures two steps, B pictures one step
// either way.
void set_windows_for(mpeg_v_settings& s, const shift_case& shift, bool mpeg2)
{
    const auto window = [](int f) { return (4 << f) - 1; };  // full pels
    auto f_codes = [&](int dx, int dy, int32_t& fh, int32_t& fv, int32_t& rh, int32_t& rv) {
        fh = f_code_for(dx);
        fv = f_code_for(dy);
        if (!mpeg2) fh = fv = std::max(fh, fv);
        rh = window(fh);
        rv = window(fv);
    };
    motion_data& p = s.motion_data[0];
    f_codes(2 * shift.dx, 2 * shift.dy, p.forw_hor_f_code, p.forw_vert_f_code, p.sxf, p.syf);
    motion_data& b = s.motion_data[1];
    f_codes(shift.dx, shift.dy, b.forw_hor_f_code, b.forw_vert_f_code, b.sxf, b.syf);
    f_codes(-shift.dx, -shift.dy, b.back_hor_f_code, b.back_vert_f_code, b.sxb, b.syb);
}

TEST_F(MotionStream, TranslatedTextureGetsItsVectorsAndFCodes)
{
    if (!mv_dump_available()) GTEST_SKIP() << "mv_dump is not built: install pkg-config, libavcodec-dev, libavformat-dev and libavutil-dev";
    const shift_case shifts[] = {{4, 2}, {-6, 4}, {3, -1}, {-5, 3}, {20, -6}, {-13, 9}};
    // Levels whose searches reach every position near the best one (the
    // quincunx lattices of levels 0 to 8 and the predictive search of level
    // 17 may stop a pel off).
    struct search_case {
        bool mpeg2;
        int level;
        bool halfpel;
    } searches[] = {{true, 16, true}, {true, 16, false}, {true, 12, true}, {true, 9, true}, {false, 16, true}};
    for (const search_case& search : searches)
        for (const shift_case& shift : shifts) {
            const std::string what = std::string(search.mpeg2 ? "MPEG-2" : "MPEG-1") + " level " +
                                     std::to_string(search.level) + (search.halfpel ? " half-pel" : "") + " step " +
                                     std::to_string(shift.dx) + "," + std::to_string(shift.dy);
            // I B P B P and the flushed P: the P pictures are two pictures
            // from their references, so every prediction is exact.
            mpeg_v_settings s = motion_settings(search.mpeg2, 12, 2, 12, false);
            set_windows_for(s, shift, search.mpeg2);
            s.performance = performance_of(search.level, search.halfpel);
            set_constant_quantiser(s, 2);
            encode_job job;
            job.settings = s;
            job.pictures = 6;
            job.picture = [shift](int k) { return translated_picture(W, H, k, shift.dx, shift.dy); };
            const encode_result run = encode(job);
            ASSERT_TRUE(run.ok) << what << ": " << run.failure;
            const parsed_stream parsed = parse_stream(run.stream);
            ASSERT_TRUE(parsed.failure.empty()) << what << ": " << parsed.failure;
            ASSERT_EQ(parsed.display_types(), "IBPBPP") << what;
            std::string log;
            const std::vector<exported_picture> exported = exported_vectors(run.stream, &log);
            ASSERT_FALSE(exported.empty()) << what << ": " << log;
            // With the refinement off, a step that needs half pels can only
            // come out in whole pels.
            const bool whole = shift.dx % 2 == 0 && shift.dy % 2 == 0;
            if (!search.halfpel && !whole) {
                for (const exported_picture& p : exported)
                    for (const exported_vector& v : p.vectors) {
                        EXPECT_EQ(half_pels(v.motion_x, v.motion_scale) % 2, 0) << what;
                        EXPECT_EQ(half_pels(v.motion_y, v.motion_scale) % 2, 0) << what;
                    }
                continue;
            }
            check_vectors(exported, parsed, shift, search.halfpel, search.mpeg2, what);
            if (HasFatalFailure()) return;
        }
}

// ---------------------------------------------------------------------------
// Every level

struct source_kind {
    const char* name;
    bool interlaced;
};
constexpr source_kind sources[] = {{"progressive", false}, {"interlaced", true}};
constexpr int level_pictures = 7;  // I B B P B B P

mpeg_v_settings level_settings(int level, bool halfpel, bool interlaced)
{
    mpeg_v_settings s = motion_settings(true, 12, 3, 8, interlaced);
    s.performance = performance_of(level, halfpel);
    set_constant_rate(s, 3000000);
    return s;
}

moving_scene level_scene(bool interlaced)
{
    moving_scene scene;
    scene.interlaced = interlaced;
    return scene;
}

class EveryLevel : public MotionStream, public ::testing::WithParamInterface<int> {};

TEST_P(EveryLevel, DecodesToTheReconstructionWithEitherKernelSet)
{
    const int level = GetParam();
    // The same thread counts for both kernel sets.
    const pinned_threads pinned(3);
    for (const bool halfpel : {false, true})
        for (const source_kind& source : sources) {
            const std::string what = "level " + std::to_string(level) + (halfpel ? " half-pel " : " ") + source.name;
            const mpeg_v_settings s = level_settings(level, halfpel, source.interlaced);
            const encode_result run = encode_scene(s, level_pictures, level_scene(source.interlaced), SSE2, true);
            ASSERT_TRUE(run.ok) << what << ": " << run.failure;
            const std::string types = parse_stream(run.stream).display_types();
            ASSERT_EQ(types, "IBBPBBP") << what;

            const decoded_pictures decoded = ffmpeg_decode(run.stream, W, H);
            EXPECT_TRUE(decoded.ok) << what << ": " << decoded.log;
            ASSERT_EQ(decoded.pictures.size(), size_t(level_pictures)) << what;
            for (size_t n = 0; n < decoded.pictures.size(); ++n) {
                const std::vector<uint8_t>& picture = decoded.pictures[n];
                if (types[n] == 'I')
                    EXPECT_LE(oracle::max_difference(picture.data(), run.recon[n].data(), picture.size()), 2)
                        << what << " picture " << n;
                else
                    EXPECT_GE(oracle::psnr(picture.data(), run.recon[n].data(), picture.size()), 48.0)
                        << what << " picture " << n << " (" << types[n] << ")";
                EXPECT_GE(oracle::psnr(picture.data(), run.sources[n].data(), size_t(W) * H), 28.0)
                    << what << " picture " << n << " against its source";
            }

            // The interlaced coding runs every search kernel, the field ones too.
            if (!source.interlaced) continue;
            const encode_result portable = encode_scene(s, level_pictures, level_scene(source.interlaced), PORTABLE, false);
            ASSERT_TRUE(portable.ok) << what << ": " << portable.failure;
            EXPECT_TRUE(portable.stream == run.stream) << what << ": the portable kernels give another stream";
        }
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryLevel, ::testing::Range(0, 32),
                         [](const ::testing::TestParamInfo<int>& info) { return "level" + std::to_string(info.param); });

// Levels whose searches and coding decisions are the same. Levels 0 to 2
// share their searches, but from level 2 on the coder may turn an inter
// macroblock into an intra one, so 2 goes with 3.
class EquivalentLevels : public MotionStream, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(EquivalentLevels, GiveByteIdenticalStreams)
{
    const std::vector<int>& levels = GetParam();
    const pinned_threads pinned(3);
    for (const bool halfpel : {false, true})
        for (const source_kind& source : sources) {
            const std::string what = std::string(halfpel ? "half-pel " : "") + source.name;
            const encode_result first =
                encode_scene(level_settings(levels[0], halfpel, source.interlaced), level_pictures,
                             level_scene(source.interlaced), SSE2, false);
            ASSERT_TRUE(first.ok) << first.failure;
            for (size_t i = 1; i < levels.size(); ++i) {
                const encode_result other =
                    encode_scene(level_settings(levels[i], halfpel, source.interlaced), level_pictures,
                                 level_scene(source.interlaced), SSE2, false);
                ASSERT_TRUE(other.ok) << other.failure;
                EXPECT_TRUE(other.stream == first.stream)
                    << what << ": levels " << levels[0] << " and " << levels[i] << " differ";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Classes, EquivalentLevels,
                         ::testing::Values(std::vector<int>{0, 1}, std::vector<int>{2, 3}, std::vector<int>{10, 11},
                                           std::vector<int>{12, 13}, std::vector<int>{14, 15},
                                           std::vector<int>{16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}),
                         [](const ::testing::TestParamInfo<std::vector<int>>& info) {
                             return "levels" + std::to_string(info.param.front()) + "to" +
                                    std::to_string(info.param.back());
                         });

// ---------------------------------------------------------------------------
// What prediction saves

TEST_F(MotionStream, PredictedPicturesCostFarFewerBitsAtAFixedQuantiser)
{
    for (const int level : {0, 8, 16, 17}) {
        mpeg_v_settings s = motion_settings(true, 12, 3, 8, false);
        s.performance = performance_of(level, true);
        set_constant_quantiser(s, 16);
        // Panning detail and a moving object, without the grain that is new
        // in every picture.
        moving_scene scene;
        scene.noise = 0;
        const encode_result run = encode_scene(s, 13, scene, -1, false);
        ASSERT_TRUE(run.ok) << run.failure;
        vbv_check::stream_info info;
        std::string error;
        ASSERT_TRUE(vbv_check::parse_stream(run.stream, info, error)) << error;
        double bits[4] = {}, count[4] = {};
        for (const vbv_check::picture_info& p : info.pictures) {
            bits[p.type] += double(p.unit_end - p.unit_start) * 8.0;
            count[p.type] += 1;
        }
        ASSERT_EQ(count[1], 2);
        ASSERT_EQ(count[2], 3);
        ASSERT_EQ(count[3], 8);
        const double i = bits[1] / count[1], p = bits[2] / count[2], b = bits[3] / count[3];
        std::cout << "level " << level << ": bits per picture I " << i << ", P " << p << " (" << 100 * p / i << " %), B "
                  << b << " (" << 100 * b / i << " %)\n";
        // About a quarter and an eighth of an I picture; at finer quantisers
        // the predicted pictures also refine the texture that the intra
        // matrix left coarse.
        EXPECT_LT(p, 0.4 * i) << "level " << level;
        EXPECT_LT(b, 0.25 * i) << "level " << level;
    }
}

}  // namespace
