// GOP structure read back from the stream: the cadence of N and M with the
// GOP-start flags and the final flush, closed GOPs (a decoder that joins at
// a closed GOP shows exactly what a decoder of the whole stream shows), and
// the GOPs that the host's frame list starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "streams/stream_support.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"

using namespace streams;

namespace {

mpeg_v_settings gop_settings(int N, int M, uint32_t flags = 0, int closed_gop_period = 0)
{
    mpeg_v_settings s = generic_settings(true);
    s.bit_rate_mode = BIT_RATE_MODE_CQT_STRICT;
    s.constant_qscale = 12u << 8 | 12u << 16 | 12u << 24;
    s.min_bit_rate = 0;
    s.avg_bit_rate = 0;
    s.i_frame_distance = N;
    s.p_frame_distance = M;
    s.flags |= flags;
    s.closed_gop_period = closed_gop_period;
    return s;
}

encode_result encode_gops(const mpeg_v_settings& s, int pictures, std::vector<host_frame_list> list = {},
                          bool keep = false)
{
    encode_job job;
    job.settings = s;
    job.pictures = pictures;
    moving_scene scene;
    job.picture = [scene](int n) { return moving_picture(scene, n); };
    job.frame_list = std::move(list);
    job.keep_pictures = keep;
    return encode(job);
}

// The first picture of GOP g in display order.
int first_display(const parsed_stream& parsed, size_t g)
{
    int first = INT_MAX;
    for (const picture_header& p : parsed.pictures)
        if (p.gop == g) first = std::min(first, p.display);
    return first;
}

std::vector<int> closed_flags(const parsed_stream& parsed)
{
    std::vector<int> flags;
    for (const gop_header& g : parsed.gops) flags.push_back(g.closed ? 1 : 0);
    return flags;
}

// Every GOP starts with its I picture in coding order, no link is broken,
// and the stream ends with an end code.
void expect_well_formed(const parsed_stream& parsed, size_t pictures)
{
    ASSERT_TRUE(parsed.failure.empty()) << parsed.failure;
    ASSERT_EQ(parsed.pictures.size(), pictures);
    EXPECT_TRUE(parsed.ends_with_end_code);
    ASSERT_FALSE(parsed.gops.empty());
    EXPECT_EQ(parsed.gops[0].first_picture, 0u);
    for (const gop_header& g : parsed.gops) {
        ASSERT_LT(g.first_picture, parsed.pictures.size());
        EXPECT_EQ(parsed.pictures[g.first_picture].type, 1) << "GOP at byte " << g.offset;
        EXPECT_FALSE(g.broken_link);
    }
}

// A decoder joining at each closed GOP shows exactly what the decoder of the
// whole stream shows from that GOP's first picture on.
void expect_closed_gops_decode_alone(const std::vector<uint8_t>& stream, const parsed_stream& parsed,
                                     const decoded_pictures& whole)
{
    for (size_t g = 1; g < parsed.gops.size(); ++g) {
        if (!parsed.gops[g].closed) continue;
        const int first = first_display(parsed, g);
        const decoded_pictures joined = ffmpeg_decode(stream_from_gop(stream, parsed, g), 352, 288);
        EXPECT_TRUE(joined.ok) << "joining at GOP " << g << ": " << joined.log;
        ASSERT_EQ(joined.pictures.size(), whole.pictures.size() - size_t(first)) << "joining at GOP " << g;
        for (size_t k = 0; k < joined.pictures.size(); ++k)
            EXPECT_TRUE(joined.pictures[k] == whole.pictures[size_t(first) + k])
                << "joining at GOP " << g << ": picture " << first + int(k) << " differs";
    }
}

class GopStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

}  // namespace

namespace {

struct cadence_case {
    const char* name;
    int N, M;
    uint32_t flags;
    const char* types;  // display order; its length is the number of pictures
};

const cadence_case cadence_cases[] = {
    {"N12_M3", 12, 3, 0, "IBBPBBPBBPBB" "IBBPBBPBBPBB" "IP"},
    // The flush codes the newest picture as an anchor: here the fifth of the
    // GOP, so an I picture.
    {"N12_M3_FlushedI", 12, 3, 0, "IBBPBBPBBPBB" "IBBPBBPBBPI"},
    {"N15_M3", 15, 3, 0, "IBBPBBPBBPBBPBB" "IBBPP"},
    {"N6_M2", 6, 2, 0, "IBPBPB" "IBPBPB" "IP"},
    {"N12_M1", 12, 1, 0, "IPPPPPPPPPPP" "IPPP"},
    {"N1_M1", 1, 1, 0, "IIIIII"},
    // N not a multiple of M: each GOP's last anchor lies N - M after its I.
    {"N10_M3", 10, 3, 0, "IBBPBBPP" "BBIBBPBBPP" "BBIP"},
    // The first I picture waits for its leading B pictures.
    {"GopAtOnceOffAtStart", 12, 3, SETTINGS_FLAG_GOP_AT_ONCE_OFF_AT_START, "BBIBBPBBPBBP" "BBIBBPBBPBBP" "BBIP"},
    // Every due I picture is coded as soon as it arrives.
    {"GopAtOnce", 12, 3, SETTINGS_FLAG_GOP_AT_ONCE, "IBBPBBPBBP" "IBBPBBPBBP" "IBBP"},
};

class Cadence : public GopStream, public ::testing::WithParamInterface<cadence_case> {};

}  // namespace

TEST_P(Cadence, TypesClosedGopsAndTheFlushedPictures)
{
    const cadence_case& c = GetParam();
    const std::string expected = c.types;
    const encode_result run = encode_gops(gop_settings(c.N, c.M, c.flags), int(expected.size()), {}, true);
    ASSERT_TRUE(run.ok) << run.failure;
    const parsed_stream parsed = parse_stream(run.stream);
    expect_well_formed(parsed, expected.size());
    if (HasFatalFailure()) return;
    EXPECT_EQ(parsed.display_types(), expected);

    // A GOP is closed exactly when nothing in it looks back into the GOP
    // before: the first one, and those without leading B pictures.
    for (size_t g = 0; g < parsed.gops.size(); ++g) {
        const bool leading_b = first_display(parsed, g) < parsed.pictures[parsed.gops[g].first_picture].display;
        EXPECT_EQ(parsed.gops[g].closed, g == 0 || !leading_b) << "GOP " << g;
    }

    // Every picture, the flushed ones too, decodes to its reconstruction.
    const decoded_pictures decoded = ffmpeg_decode(run.stream, 352, 288);
    EXPECT_TRUE(decoded.ok) << decoded.log;
    ASSERT_EQ(decoded.pictures.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        const size_t bytes = decoded.pictures[n].size();
        if (expected[n] == 'I')
            EXPECT_LE(oracle::max_difference(decoded.pictures[n].data(), run.recon[n].data(), bytes), 2) << n;
        else
            EXPECT_GE(oracle::psnr(decoded.pictures[n].data(), run.recon[n].data(), bytes), 48.0) << n;
    }
    expect_closed_gops_decode_alone(run.stream, parsed, decoded);
}

INSTANTIATE_TEST_SUITE_P(Structures, Cadence, ::testing::ValuesIn(cadence_cases),
                         [](const ::testing::TestParamInfo<cadence_case>& info) { return std::string(info.param.name); });

TEST_F(GopStream, ClosedGopPeriod)
{
    struct period_case {
        int period;
        std::vector<int> closed;
    } cases[] = {{0, {1, 0, 0, 0}}, {1, {1, 1, 1, 1}}, {2, {1, 0, 1, 0}}};
    for (const period_case& c : cases) {
        SCOPED_TRACE("closed_gop_period " + std::to_string(c.period));
        const encode_result run = encode_gops(gop_settings(12, 3, 0, c.period), 40);
        ASSERT_TRUE(run.ok) << run.failure;
        const parsed_stream parsed = parse_stream(run.stream);
        expect_well_formed(parsed, 40);
        if (HasFatalFailure()) return;
        EXPECT_EQ(parsed.display_types(), "IBBPBBPBBPBB" "IBBPBBPBBPBB" "IBBPBBPBBPBB" "IBBP");
        EXPECT_EQ(closed_flags(parsed), c.closed);
        const decoded_pictures decoded = ffmpeg_decode(run.stream, 352, 288);
        EXPECT_TRUE(decoded.ok) << decoded.log;
        ASSERT_EQ(decoded.pictures.size(), 40u);
        expect_closed_gops_decode_alone(run.stream, parsed, decoded);
    }
}

TEST_F(GopStream, HostFrameListStartsClosedGops)
{
    constexpr uint32_t at_once = 0x2;  // the listed frame is the I picture itself
    struct list_case {
        std::vector<host_frame_list> list;
        const char* types;
        std::vector<int> gop_starts;  // first display index of every GOP
    } cases[] = {
        {{{7, at_once}}, "IBBPBBPI" "BBPBBPBBPBBI" "BBPP", {0, 7, 17}},
        // Without bit 1 the picture held before the listed frame becomes an
        // anchor, and the listed frame is the first, backward-predicted
        // picture of a closed GOP.
        {{{5, 0}}, "IBBPP" "BIBBPBBPBBP" "BBIBBPBP", {0, 5, 16}},
        // With bit 1 the held picture before it becomes an anchor too, and
        // the listed frame is the I picture.
        {{{5, 0}, {14, at_once}}, "IBBPP" "BIBBPBBPP" "IBBPBBPBBP", {0, 5, 14}},
    };
    for (const list_case& c : cases) {
        const std::string expected = c.types;
        SCOPED_TRACE("frame list " + std::string(c.types));
        const encode_result run = encode_gops(gop_settings(12, 3), int(expected.size()), c.list);
        ASSERT_TRUE(run.ok) << run.failure;
        const parsed_stream parsed = parse_stream(run.stream);
        expect_well_formed(parsed, expected.size());
        if (HasFatalFailure()) return;
        EXPECT_EQ(parsed.display_types(), expected);
        std::vector<int> starts;
        for (size_t g = 0; g < parsed.gops.size(); ++g) starts.push_back(first_display(parsed, g));
        EXPECT_EQ(starts, c.gop_starts);
        // Each listed frame begins a closed GOP; with bit 1 it is its I picture.
        for (const host_frame_list& listed : c.list) {
            const auto g = std::find(starts.begin(), starts.end(), int(listed.frame));
            ASSERT_NE(g, starts.end()) << "no GOP starts at frame " << listed.frame;
            EXPECT_TRUE(parsed.gops[size_t(g - starts.begin())].closed) << "frame " << listed.frame;
            if (listed.flags & at_once) {
                EXPECT_EQ(parsed.display_types()[listed.frame], 'I') << "frame " << listed.frame;
            }
        }
        const decoded_pictures decoded = ffmpeg_decode(run.stream, 352, 288);
        EXPECT_TRUE(decoded.ok) << decoded.log;
        ASSERT_EQ(decoded.pictures.size(), expected.size());
        expect_closed_gops_decode_alone(run.stream, parsed, decoded);
    }
}
