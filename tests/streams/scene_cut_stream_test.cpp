// Scene cuts found in the source pictures (downsampled differences,
// histograms, the host's hints and callback) and by rate control's motion
// statistics, on sources with a hard cut, a one-picture white flash and a
// fade: each cut starts a GOP with an I picture that its held B pictures
// lead, a flash starts none, the minimum GOP distance holds, and the
// streams decode without an error in ffmpeg and mpeg2dec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "streams/stream_support.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"

using namespace streams;

namespace {

constexpr int W = 352, H = 288;
constexpr int CUT = 20, FLASH = 40, FADE_START = 50, FADE_END = 60, PICTURES = 72;

// Picture n of a source made by ffmpeg: a moving test pattern up to the cut,
// then a zooming fractal with a white flash and a fade to a third scene.
const std::vector<std::vector<uint8_t>>& cut_source()
{
    static std::vector<std::vector<uint8_t>> pictures = [] {
        std::vector<std::vector<uint8_t>> out;
        if (!oracle::ffmpeg_available()) return out;
        oracle::temp_dir dir;
        const std::string file = dir.path + "/source.yuv";
        const std::string size = std::to_string(W) + "x" + std::to_string(H);
        char graph[2048];
        std::snprintf(graph, sizeof graph,
                      "testsrc2=s=%s:r=25,trim=end_frame=%d,setpts=PTS-STARTPTS[a];"
                      "mandelbrot=s=%s:r=25,split[b0][b1];"
                      "[b0]trim=end_frame=%d,setpts=PTS-STARTPTS[b];"
                      "color=c=white:s=%s:r=25,trim=end_frame=1,setpts=PTS-STARTPTS[w];"
                      "[b1]trim=start_frame=%d:end_frame=%d,setpts=PTS-STARTPTS[c];"
                      "smptebars=s=%s:r=25,trim=end_frame=%d,setpts=PTS-STARTPTS[d];"
                      "[c][d]xfade=transition=fade:duration=%g:offset=%g[e];"
                      "[a][b][w][e]concat=n=4,noise=alls=4:allf=t,format=yuv420p",
                      size.c_str(), CUT, size.c_str(), FLASH - CUT, size.c_str(), FLASH - CUT,
                      FADE_END - CUT - 1 + 1, size.c_str(), PICTURES - FADE_START + 1,
                      (FADE_END - FADE_START) / 25.0, (FADE_START - FLASH - 1) / 25.0);
        const std::string command = "ffmpeg -loglevel error -y -filter_complex '" + std::string(graph) +
                                    "' -frames:v " + std::to_string(PICTURES) + " -f rawvideo " + file;
        if (oracle::run(command) != 0) return out;
        const std::vector<uint8_t> bytes = oracle::read_file(file);
        const size_t picture = size_t(W) * H * 3 / 2;
        for (size_t at = 0; at + picture <= bytes.size(); at += picture)
            out.emplace_back(bytes.begin() + at, bytes.begin() + at + picture);
        return out;
    }();
    return pictures;
}

mpeg_v_settings cut_settings(uint32_t flags, double rate = 1200000)
{
    mpeg_v_settings s = generic_settings(true, W, H);
    s.i_frame_distance = 60;
    s.p_frame_distance = 3;
    s.flags |= flags;
    s.bit_rate_mode = BIT_RATE_MODE_VBR;
    s.avg_bit_rate = rate;
    s.bit_rate = rate;
    s.max_bit_rate = 2 * rate;
    s.min_bit_rate = 0;
    return s;
}

enum class host_role { none, hint, callback };

int callback_cut = -1;

// The host's analysis as a callback: a cut at the picture whose host value
// names it.
void cut_by_callback(host_analysis* record, void*)
{
    if (int(record->host_value16) == callback_cut) record->decision = 2;
}

struct scene_run {
    bool ok = false;
    std::string failure;
    std::vector<uint8_t> stream;
    std::vector<std::string> warnings;
};

// Encodes the source through the public interface; with a host role every
// picture carries a host_analysis record: a hint at the cut, a callback that
// finds it, or (role none with extra != 0) the extra word alone.
scene_run encode_source(const mpeg_v_settings& settings, host_role role, uint32_t extra = 0)
{
    scene_run run;
    test_host::messages().clear();
    mpeg_v_settings s = settings;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    if (!e) {
        run.failure = "vantorVideoNew failed: " + (test_host::messages().errors.empty() ? std::string() : test_host::messages().errors.back());
        return run;
    }
    test_host::memory_output out;
    int status = vantorVideoInit(e, &out.stream, 0, nullptr);
    const bool records = role != host_role::none || extra != 0;
    callback_cut = CUT;
    for (size_t n = 0; n < cut_source().size() && status == 0; ++n) {
        host_analysis record{};
        record.host_value16 = n;
        record.host_value48 = extra;
        if (role == host_role::hint && int(n) == CUT) record.hint = 1;
        if (role == host_role::callback) record.callback = cut_by_callback;
        void* pointers[] = {&record};
        status = vantorVideoPutFrame(e, cut_source()[n].data(), W, W, H, FOURCC_I420,
                                     records ? uint32_t(PUT_FRAME_HOST_ANALYSIS) : 0u, records ? pointers : nullptr);
        if (status != 0) run.failure = "put " + std::to_string(n) + " returned " + std::to_string(status);
    }
    vantorVideoDone(e, status != 0 ? 1u : 0u);
    vantorVideoFree(e);
    run.warnings = test_host::messages().warnings;
    run.stream = std::move(out.bytes);
    run.ok = run.failure.empty();
    return run;
}

struct gop_start {
    int display;  // its first picture in display order
    bool closed;
};

std::vector<gop_start> gop_starts(const parsed_stream& parsed)
{
    std::vector<gop_start> starts;
    for (size_t g = 0; g < parsed.gops.size(); ++g) {
        int first = INT32_MAX;
        for (const picture_header& p : parsed.pictures)
            if (p.gop == g) first = std::min(first, p.display);
        starts.push_back({first, parsed.gops[g].closed});
    }
    return starts;
}

const gop_start* gop_at(const std::vector<gop_start>& starts, int display)
{
    for (const gop_start& g : starts)
        if (g.display == display) return &g;
    return nullptr;
}

// Mean PSNR of the luma of display pictures [first, last) against the source.
double luma_psnr(const decoded_pictures& decoded, int first, int last)
{
    double sum = 0;
    for (int n = first; n < last; ++n)
        sum += oracle::psnr(decoded.pictures[size_t(n)].data(), cut_source()[size_t(n)].data(), size_t(W) * H);
    return sum / (last - first);
}

class SceneCutStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available() || !oracle::mpeg2dec_available())
            GTEST_SKIP() << "ffmpeg and mpeg2dec are needed";
        ASSERT_EQ(int(cut_source().size()), PICTURES) << "ffmpeg made no source";
    }
};

}  // namespace

// Each method finds the hard cut at picture 20 and starts a GOP there: the
// picture before it, held as B, is coded as the last P picture of the old
// GOP, and the cut picture leads the new GOP's I picture as its B picture
// (or, with GOPs started at once, is the I picture). Rate control's own
// test sees the cut only at the next P position, 21, whose held B pictures
// 19 and 20 lead it. The flash at 40 starts no GOP (the histogram method
// has no flash rule), GOPs keep the minimum distance, and every stream
// decodes without an error in both decoders.
TEST_F(SceneCutStreams, AHardCutStartsAGop)
{
    struct scene_case {
        const char* name;
        uint32_t flags;
        host_role role;
        uint32_t extra;
        int min_gop_distance;  // 0: the default
        int gop_display;       // first display picture of the cut's GOP, -1 none before 25
        int i_display;
        bool closed;
        bool flash_cuts;
    };
    const scene_case cases[] = {
        {"differences", 0x20, host_role::none, 0, 0, CUT, CUT + 1, true, false},
        {"differences, GOPs at once", 0x20 | SETTINGS_FLAG_GOP_AT_ONCE, host_role::none, 0, 0, CUT, CUT, true, false},
        {"differences, kept open", 0x20, host_role::none, 1, 0, CUT, CUT + 1, false, false},
        {"histograms", 0x800, host_role::none, 0, 0, CUT, CUT + 1, true, true},
        {"host hint", 0, host_role::hint, 0, 0, CUT, CUT + 1, true, false},
        {"host callback", 0, host_role::callback, 0, 0, CUT, CUT + 1, true, false},
        {"motion statistics", SETTINGS_FLAG_SCENE_CUT_TO_I, host_role::none, 0, 0, CUT - 1, CUT + 1, false, false},
        {"differences within the minimum distance", 0x20, host_role::none, 0, 25, -1, -1, true, false},
        {"motion statistics within the minimum distance", SETTINGS_FLAG_SCENE_CUT_TO_I, host_role::none, 0, 25, -1, -1,
         true, false},
    };
    for (const scene_case& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg_v_settings s = cut_settings(c.flags);
        if (c.min_gop_distance) s.min_gop_distance = c.min_gop_distance;
        const scene_run run = encode_source(s, c.role, c.extra);
        ASSERT_TRUE(run.ok) << run.failure;
        const parsed_stream parsed = parse_stream(run.stream);
        ASSERT_TRUE(parsed.failure.empty()) << parsed.failure;
        const std::string types = parsed.display_types();
        const std::vector<gop_start> starts = gop_starts(parsed);
        std::string listed;
        for (const gop_start& g : starts) listed += std::to_string(g.display) + (g.closed ? "c " : "o ");
        SCOPED_TRACE(types + " GOPs at " + listed);

        if (c.gop_display >= 0) {
            const gop_start* g = gop_at(starts, c.gop_display);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->closed, c.closed);
            EXPECT_EQ(types[size_t(c.i_display)], 'I');
            for (int d = c.gop_display; d < c.i_display; ++d) EXPECT_EQ(types[size_t(d)], 'B') << d;
        } else {
            for (const gop_start& g : starts) EXPECT_TRUE(g.display == 0 || g.display >= 25) << g.display;
        }
        const bool flash_gop = gop_at(starts, FLASH) || gop_at(starts, FLASH + 1);
        EXPECT_EQ(flash_gop, c.flash_cuts);
        for (size_t g = 1; g < starts.size(); ++g)
            EXPECT_GE(starts[g].display - starts[g - 1].display, s.min_gop_distance) << starts[g].display;

        const decoded_pictures decoded = ffmpeg_decode(run.stream, W, H);
        EXPECT_TRUE(decoded.ok) << decoded.log;
        EXPECT_EQ(decoded.pictures.size(), cut_source().size());
        const oracle::mpeg2dec_result libmpeg2 = oracle::mpeg2dec_decode(run.stream);
        EXPECT_TRUE(libmpeg2.ok) << libmpeg2.log;
        EXPECT_EQ(libmpeg2.frames, PICTURES);
    }
}

// A measurement, not a check (run it with --gtest_also_run_disabled_tests):
// the luma PSNR of the six pictures from the cut on, with each method and
// without analysis, at three bit rates. How much the cut's I picture gains
// depends on the bits rate control gives it, so no figure is held here.
TEST_F(SceneCutStreams, DISABLED_MeasurePsnrAfterTheCut)
{
    for (double rate : {300000.0, 800000.0, 1200000.0}) {
        for (uint32_t flags : {0u, 0x20u, 0x800u, uint32_t(SETTINGS_FLAG_SCENE_CUT_TO_I)}) {
            const scene_run run = encode_source(cut_settings(flags, rate), host_role::none);
            ASSERT_TRUE(run.ok) << run.failure;
            const decoded_pictures decoded = ffmpeg_decode(run.stream, W, H);
            ASSERT_TRUE(decoded.ok) << decoded.log;
            ASSERT_EQ(int(decoded.pictures.size()), PICTURES);
            std::printf("%7.0f bit/s, flags 0x%03x: pictures %d..%d %.2f dB (cut picture %.2f dB), %zu bytes\n", rate,
                        flags, CUT, CUT + 5, luma_psnr(decoded, CUT, CUT + 6), luma_psnr(decoded, CUT, CUT + 1),
                        run.stream.size());
        }
    }
}
