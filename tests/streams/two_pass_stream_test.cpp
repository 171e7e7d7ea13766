// Two-pass encoding end to end: a first pass through the host's multipass
// object or the library's own files, the analysis at the second start, and
// a second pass that replays the first pass's picture types and meets the
// asked rate better; both passes' streams read back by ffmpeg, mpeg2dec and
// the VBV checker. Unusable statistics are refused when the encoder starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kolvane.h"
#include "streams/stream_support.h"
#include "streams/two_pass_support.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"
#include "vbv_checker.h"

namespace {

using namespace streams;
using namespace two_pass;


// I420 pictures made by ffmpeg's lavfi sources ("{}" stands for the size and
// rate), one segment after the other: each boundary is a scene change.
picture_list lavfi_pictures(const std::vector<std::string>& sources, int width, int height, int per_source)
{
    picture_list pictures;
    oracle::temp_dir dir;
    const size_t bytes = size_t(width) * height * 3 / 2;
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string file = dir.path + "/s" + std::to_string(i) + ".yuv";
        std::string graph = sources[i];
        const std::string size = "size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25";
        // Every source must contain "{}", as replacing at a position not found throws.
        // "testsrc2={}" at 720x576 becomes "testsrc2=size=720x576:rate=25".
        graph.replace(graph.find("{}"), 2, size);
        const std::string command = "ffmpeg -loglevel error -y -f lavfi -i '" + graph + ",format=yuv420p' -frames:v " +
                                    std::to_string(per_source) + " -f rawvideo '" + file + "'";
        // The empty list makes the caller's check of the picture count fail.
        if (oracle::run(command) != 0) return {};
        const std::vector<uint8_t> raw = oracle::read_file(file);
        for (size_t at = 0; at + bytes <= raw.size(); at += bytes)
            pictures.emplace_back(raw.begin() + long(at), raw.begin() + long(at + bytes));
    }
    return pictures;
}

// Pools the squared luma error over the whole sequence before taking the logarithm, so a few bad
// pictures weigh more than in a mean of per-picture values. Returns 0 when the stream does not
// decode or the picture counts differ.
double psnr_y(const std::vector<uint8_t>& stream, const picture_list& sources, int width, int height)
{
    const oracle::decoded_video video = oracle::ffmpeg_decode(stream, width, height, 1);
    if (!video.ok || video.frames.size() != sources.size()) return 0.0;
    double error = 0.0;
    const size_t luma = size_t(width) * height;
    for (size_t f = 0; f < sources.size(); ++f)
        for (size_t i = 0; i < luma; ++i) {
            const double d = double(video.frames[f][i]) - double(sources[f][i]);
            error += d * d;
        }
    const double mse = error / (double(luma) * double(sources.size()));
    // A mean squared error of 6.5025 gives 40 dB. Identical pictures would give infinity, so 99
    // stands in for it.
    return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// Average bits per second at 25 pictures per second: 500000 bytes for 25 pictures are 4000000
// bit/s. The count must not be zero.
double stream_rate(const std::vector<uint8_t>& stream, size_t pictures) { return stream.size() * 8.0 * 25.0 / pictures; }

// ffmpeg -xerror, mpeg2dec and the VBV checker all accept the stream.
void expect_clean(const std::vector<uint8_t>& stream, const mpeg_v_settings& s, const char* what)
{
    const oracle::decoded_video video = oracle::ffmpeg_decode(stream, s.horizontal_size, s.vertical_size, 1);
    EXPECT_TRUE(video.ok) << what << ": " << video.log;
    // This decoder is optional: without it the other two checks still run.
    if (oracle::mpeg2dec_available()) {
        const oracle::mpeg2dec_result m = oracle::mpeg2dec_decode(stream);
        EXPECT_TRUE(m.ok) << what << ": " << m.log;
    }
    vbv_check::stream_info info;
    std::string error;
    // Fatal because the buffer check needs the parsed stream. In a helper it leaves only this
    // function; the calling test goes on, marked as failed.
    ASSERT_TRUE(vbv_check::parse_stream(stream, info, error)) << what << ": " << error;
    const vbv_check::report report = vbv_check::check_buffer(info);
    EXPECT_TRUE(report.ok()) << what << ": " << vbv_check::summary(info, report);
}

// One letter per picture in coding order, so two equal strings mean the same types and the same
// placing of B pictures after their references.
std::string coding_types(const std::vector<uint8_t>& stream)
{
    const parsed_stream parsed = parse_stream(stream);
    std::string types;
    for (const picture_header& p : parsed.pictures) types += " IPB"[p.type];
    return types;
}

// Skipping in SetUp keeps the test body from running, so the tests need no check of their own for
// ffmpeg.
class TwoPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// ---------------------------------------------------------------------------
// Rate and quality of the second pass against a single pass

struct content_case {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    int width, height;
    uint32_t preset;
    // In bit/s, like the settings they are copied to.
    double avg_rate, max_rate;
    // Pictures from each of the three sources: 25 give a sequence of 75.
    int per_source;
};

mpeg_v_settings vbr_settings(const content_case& c)
{
    // The preset comes first, as it fills the whole structure; the lines below then replace what
    // the case fixes.
    mpeg_v_settings s = preset_settings(c.preset, true);
    s.horizontal_size = c.width;
    s.vertical_size = c.height;
    s.bit_rate_mode = BIT_RATE_MODE_VBR;
    s.avg_bit_rate = c.avg_rate;
    s.max_bit_rate = c.max_rate;
    s.min_bit_rate = 0;
    s.fixed_vbv_delay = 1;
    return s;
}

// An easy scene, a hard one and a middling one: a single pass spends its
// rate where it is at the time, the second pass where the whole sequence
// needs it.
const std::vector<std::string> scene_sources = {"smptebars={}", "mandelbrot={}", "testsrc2={}"};

// Takes the ffmpeg check from the plain fixture and adds the content_case parameter.
class TwoPassContent : public TwoPassTest, public ::testing::WithParamInterface<content_case> {};

// Encodes the same pictures four times: as a single pass, as first and second pass over one shared
// object, and as a single pass aimed at the second pass's size. The last separates a gain in
// quality from a mere difference in bits spent.
TEST_P(TwoPassContent, SecondPassReplaysTheTypesAndMeetsTheRateBetter)
{
    const content_case& c = GetParam();
    const picture_list pictures = lavfi_pictures(scene_sources, c.width, c.height, c.per_source);
    ASSERT_EQ(pictures.size(), scene_sources.size() * size_t(c.per_source));
    const mpeg_v_settings s = vbr_settings(c);

    const pass_run single = encode_pass(s, pictures, 0, nullptr);
    ASSERT_TRUE(single.ok);
    memory_multipass object;
    const pass_run first = encode_pass(s, pictures, FIRST_PASS, &object);
    ASSERT_TRUE(first.ok);
    // Each picture leaves one record of 48 bytes, so 75 pictures give 3600.
    ASSERT_EQ(object.data[0].size(), 48 * pictures.size());
    EXPECT_EQ(first.stream, single.stream) << "the first pass codes as a single pass";
    // The option is the same as for the first pass. What makes this the second one is the object,
    // which now holds the statistics in data[0]; the run adds its plan in data[1].
    const pass_run second = encode_pass(s, pictures, FIRST_PASS, &object);
    ASSERT_TRUE(second.ok);
    ASSERT_EQ(object.data[1].size(), 48 * pictures.size());

    EXPECT_EQ(coding_types(second.stream), coding_types(first.stream));
    expect_clean(first.stream, s, "first pass");
    expect_clean(second.stream, s, "second pass");

    const size_t n = pictures.size();
    // Relative errors: 4.2 Mbit/s where 4.0 was asked gives 0.05, too few bits a negative value.
    const double e1 = stream_rate(first.stream, n) / c.avg_rate - 1.0;
    const double e2 = stream_rate(second.stream, n) / c.avg_rate - 1.0;
    // A single pass asked for the second pass's size, for the figures at
    // (about) equal size.
    mpeg_v_settings same = s;
    // Assumes that a single pass misses its target by about the same factor again. If it made 4.4
    // Mbit/s of 4.0 asked, and the second pass made 4.0, asking for 4.0 * 4.0 / 4.4 = 3.64 should
    // end near 4.0.
    same.avg_bit_rate = c.avg_rate * stream_rate(second.stream, n) / stream_rate(first.stream, n);
    const pass_run matched = encode_pass(same, pictures, 0, nullptr);
    ASSERT_TRUE(matched.ok);
    const double p1 = psnr_y(first.stream, pictures, c.width, c.height);
    const double p2 = psnr_y(second.stream, pictures, c.width, c.height);
    const double pm = psnr_y(matched.stream, pictures, c.width, c.height);
    const double em = stream_rate(matched.stream, n) / c.avg_rate - 1.0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s %zu pictures at %.2f Mbit/s: one pass %+.2f %% %.2f dB, two passes %+.2f %% %.2f dB, "
                  "one pass at the two-pass size %+.2f %% %.2f dB",
                  c.name, n, c.avg_rate / 1e6, 100 * e1, p1, 100 * e2, p2, 100 * em, pm);
    std::cout << line << "\n";
    RecordProperty("one_pass_rate_error_percent", std::to_string(100 * e1));
    RecordProperty("two_pass_rate_error_percent", std::to_string(100 * e2));
    // The second pass must be strictly nearer to the asked rate than the first, and within 5 % of
    // it.
    EXPECT_LT(std::fabs(e2), std::fabs(e1)) << line;
    EXPECT_LT(std::fabs(e2), 0.05) << line;
    // The analysis gives anchors a larger share than a single pass does, so
    // at equal size the second pass is close to, not above, a single pass.
    EXPECT_GT(p2, pm - 1.0) << line;
}

constexpr content_case content_cases[] = {
    {"SD", 720, 576, KOLVANE_PRESET_DVD, 4000000, 8000000, 25},
    {"HD", 1920, 1080, KOLVANE_PRESET_ATSC, 12000000, 19000000, 8},
};

INSTANTIATE_TEST_SUITE_P(Content, TwoPassContent, ::testing::ValuesIn(content_cases),
                         [](const ::testing::TestParamInfo<content_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The library's own files and the host's object

struct scoped_directory {
    // Members are initialised in this order, so the old directory is recorded before the
    // constructor body changes it. The destructor body runs before dir is destroyed, so the
    // process has left the temporary directory by then.
    std::filesystem::path saved = std::filesystem::current_path();
    oracle::temp_dir dir;
    scoped_directory() { std::filesystem::current_path(dir.path); }
    ~scoped_directory() { std::filesystem::current_path(saved); }
};

// Runs both passes through the host's object, then again through files, and compares statistics,
// plan and streams byte for byte. A plan given without statistics must then lead to the same
// second stream.
TEST_F(TwoPassTest, OwnFilesAndTheHostsObjectGiveTheSameStreams)
{
    const mpeg_v_settings s = small_vbr();
    const picture_list pictures = small_pictures(30);

    memory_multipass object;
    const pass_run host1 = encode_pass(s, pictures, FIRST_PASS, &object);
    const pass_run host2 = encode_pass(s, pictures, FIRST_PASS, &object);
    ASSERT_TRUE(host1.ok && host2.ok);

    // Must come before the runs below: the statistics files have relative names and land in the
    // current directory.
    scoped_directory here;
    const pass_run own1 = encode_pass(s, pictures, INIT_OPTION_MULTIPASS, nullptr);
    ASSERT_TRUE(own1.ok);
    EXPECT_EQ(oracle::read_file("vbrdata.md0"), object.data[0]);
    // The same call as before; the file left by the first run turns it into the second pass.
    const pass_run own2 = encode_pass(s, pictures, INIT_OPTION_MULTIPASS, nullptr);
    ASSERT_TRUE(own2.ok);
    EXPECT_EQ(oracle::read_file("vbrdata.md1"), object.data[1]);
    EXPECT_EQ(own1.stream, host1.stream);
    EXPECT_EQ(own2.stream, host2.stream);
    // Without this the equalities above could hold even if the second pass ignored the statistics.
    EXPECT_NE(host2.stream, host1.stream) << "the second pass changed nothing";

    // The host's plan alone (0xF00) replays the same second pass.
    memory_multipass plan_only;
    // data[0] stays empty, so the replay can draw on the plan only.
    plan_only.data[1] = object.data[1];
    const pass_run replay = encode_pass(s, pictures, SECOND_PASS, &plan_only);
    ASSERT_TRUE(replay.ok);
    EXPECT_EQ(replay.stream, host2.stream);
}

// A CBR second pass keeps the constant-rate buffer model: its vbv_delay chain
// passes the checker.
TEST_F(TwoPassTest, CbrSecondPassKeepsTheVbvDelayChain)
{
    mpeg_v_settings s = generic_settings(true);
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    // The maximum equals the rate, as fits a constant rate.
    s.bit_rate = 1500000;
    s.max_bit_rate = 1500000;
    s.fixed_vbv_delay = 0;
    const picture_list pictures = small_pictures(40);
    memory_multipass object;
    const pass_run first = encode_pass(s, pictures, FIRST_PASS, &object);
    // The guard is needed because back() on an empty list is undefined.
    ASSERT_TRUE(first.ok) << first.init_status << (first.errors.empty() ? "" : first.errors.back());
    const pass_run second = encode_pass(s, pictures, FIRST_PASS, &object);
    ASSERT_TRUE(second.ok) << second.init_status << (second.errors.empty() ? "" : second.errors.back());
    // Shows that the second run made a plan and did not just repeat a first pass.
    ASSERT_FALSE(object.data[1].empty());
    EXPECT_EQ(coding_types(second.stream), coding_types(first.stream));
    // 0xFFFF is the value MPEG reserves for streams that state no delay. One such picture would
    // leave a gap in the chain that the checker is to follow.
    for (const picture_header& p : parse_stream(second.stream).pictures) ASSERT_NE(p.vbv_delay, 0xFFFFu);
    expect_clean(first.stream, s, "first pass");
    expect_clean(second.stream, s, "second pass");
}

// ---------------------------------------------------------------------------
// Statistics that cannot be used

uint32_t word(const std::vector<uint8_t>& d, size_t record, int w)
{
    uint32_t v;
    std::memcpy(&v, d.data() + 48 * record + 4 * w, 4);
    return v;
}

void set_word(std::vector<uint8_t>& d, size_t record, int w, uint32_t v) { std::memcpy(d.data() + 48 * record + 4 * w, &v, 4); }

// Makes good statistics once, damages copies of them in different ways, and expects each start to
// fail with a message and without touching what the object holds.
TEST_F(TwoPassTest, UnusableStatisticsAreRefusedWhenTheEncoderStarts)
{
    const mpeg_v_settings s = small_vbr();
    const picture_list pictures = small_pictures(12);
    memory_multipass source;
    ASSERT_TRUE(encode_pass(s, pictures, FIRST_PASS, &source).ok);
    const std::vector<uint8_t> good = source.data[0];

    mpeg_v_settings larger = s;
    larger.horizontal_size = 720;
    larger.vertical_size = 576;
    struct refusal {
        const char* name;
        std::vector<uint8_t> stream0;
        uint32_t options;
        mpeg_v_settings settings;
    };
    // Twelve records take 576 bytes; the 556 left are eleven records and 28 bytes of a twelfth.
    std::vector<uint8_t> short_file(good.begin(), good.end() - 20);
    std::vector<uint8_t> bad_type = good;
    // Word 0 holds the picture type, and 7 is none of the types I, P or B.
    set_word(bad_type, 3, 0, 7);
    const std::vector<refusal> cases = {
        {"second pass without statistics", {}, SECOND_PASS, s},
        {"a record cut short", short_file, FIRST_PASS, s},
        {"a record without a picture type", bad_type, FIRST_PASS, s},
        {"statistics of another picture size", good, FIRST_PASS, larger},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case, so that nothing written for one case can reach the next.
        memory_multipass object;
        object.data[0] = c.stream0;
        // One flat picture is enough for the larger size, since the encoder is expected to fail
        // before it takes any.
        std::vector<uint8_t> larger_pictures(size_t(720) * 576 * 3 / 2, 128);
        const picture_list put = c.settings.horizontal_size == 720 ? picture_list{larger_pictures} : pictures;
        const pass_run run = encode_pass(c.settings, put, c.options, &object);
        EXPECT_EQ(run.init_status, ENCODER_STATUS_FAILED);
        // Fatal, because the next line reads the last message.
        ASSERT_FALSE(run.errors.empty());
        EXPECT_NE(run.errors.back().find("Two-pass"), std::string::npos) << run.errors.back();
        EXPECT_EQ(object.data[0], c.stream0) << "the statistics were overwritten";
        EXPECT_TRUE(object.data[1].empty());
    }
}

// Degenerate statistics still give a finite, complete plan: one picture,
// pictures all alike, pictures without bits.
TEST_F(TwoPassTest, DegenerateStatisticsGiveAFinitePlan)
{
    // The statistics come from a real first pass and are altered word by word, so all fields that
    // are not altered stay plausible.
    const mpeg_v_settings s = small_vbr();
    const picture_list pictures = small_pictures(12);
    memory_multipass source;
    ASSERT_TRUE(encode_pass(s, pictures, FIRST_PASS, &source).ok);
    const std::vector<uint8_t>& real = source.data[0];

    struct degenerate {
        const char* name;
        size_t pictures;
        bool alike, no_bits;
    };
    const degenerate cases[] = {{"one picture", 1, false, false},
                                {"all alike", 12, true, false},
                                {"no bits", 12, false, true},
                                {"alike without bits", 12, true, true}};
    // The bits one picture may take on average at 25 pictures per second: 1 Mbit/s would give
    // 40000.
    const double per_picture = s.avg_bit_rate / 25.0;
    for (const degenerate& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> records(real.begin(), real.begin() + long(48 * c.pictures));
        for (size_t i = 0; i < c.pictures; ++i) {
            // Copies words 5 to 10 of the first record into every other one. Word 0 is not among
            // them, so the picture types stay as they were.
            if (c.alike)
                for (int w = 5; w <= 10; ++w) set_word(records, i, w, word(real, 0, w));
            // Must follow the copying, which covers word 6 as well and would bring the bits back.
            if (c.no_bits) set_word(records, i, 6, 0);
        }
        memory_multipass object;
        // Statistics already in place make the FIRST_PASS run below a second pass.
        object.data[0] = records;
        const picture_list put(pictures.begin(), pictures.begin() + long(c.pictures));
        const pass_run run = encode_pass(s, put, FIRST_PASS, &object);
        ASSERT_EQ(run.init_status, 0);
        EXPECT_TRUE(run.ok);
        // The plan has the same record size and one record per picture, so the word reads below
        // stay in range.
        ASSERT_EQ(object.data[1].size(), records.size());
        double planned = 0;
        for (size_t i = 0; i < c.pictures; ++i) {
            // Word 11 is the number of bits planned for the picture. Read as signed, a value below
            // zero fails the check instead of passing as a huge one.
            const int32_t bits = int32_t(word(object.data[1], i, 11));
            EXPECT_GT(bits, 0) << "picture " << i;
            EXPECT_LT(bits, 40 * per_picture) << "picture " << i;
            planned += bits;
        }
        // The mean of the plan must be within 20 % of the average rate, whatever the statistics
        // say about single pictures.
        EXPECT_NEAR(planned / double(c.pictures), per_picture, 0.2 * per_picture);
        expect_clean(run.stream, s, c.name);
    }
}

// First passes without B pictures, or with I pictures only, leave types
// out of the analysis; the second pass still replays them cleanly.
TEST_F(TwoPassTest, FirstPassesWithoutSomePictureTypes)
{
    struct structure {
        const char* name;
        int N, M;
    } cases[] = {{"no B pictures", 12, 1}, {"I pictures only", 1, 1}};
    const picture_list pictures = small_pictures(16);
    for (const structure& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg_v_settings s = small_vbr();
        s.i_frame_distance = c.N;
        s.p_frame_distance = c.M;
        memory_multipass object;
        const pass_run first = encode_pass(s, pictures, FIRST_PASS, &object);
        const pass_run second = encode_pass(s, pictures, FIRST_PASS, &object);
        ASSERT_TRUE(first.ok && second.ok);
        const std::string types = coding_types(second.stream);
        EXPECT_EQ(types, coding_types(first.stream));
        // Confirms that the settings had the intended effect; otherwise the case would not test a
        // missing type.
        EXPECT_EQ(types.find('B'), std::string::npos);
        ASSERT_EQ(object.data[1].size(), 48 * pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_GT(int32_t(word(object.data[1], i, 11)), 0);
        expect_clean(second.stream, s, c.name);
    }
}

// A second pass given fewer or more pictures than the first still codes
// every picture it is given.
TEST_F(TwoPassTest, SecondPassWithOtherPictureCountsCodesEveryPicture)
{
    const mpeg_v_settings s = small_vbr();
    const picture_list pictures = small_pictures(20);
    memory_multipass source;
    ASSERT_TRUE(encode_pass(s, pictures, FIRST_PASS, &source).ok);
    // One count below and one above the 20 pictures in the statistics.
    for (size_t count : {size_t(14), size_t(26)}) {
        SCOPED_TRACE(count);
        memory_multipass object;
        // Each count starts from the statistics alone; a plan left by the other count would change
        // what the run does.
        object.data[0] = source.data[0];
        picture_list put;
        // Pictures are made afresh because the larger count goes beyond the 20 in the list.
        for (size_t i = 0; i < count; ++i) put.push_back(moving_picture(moving_scene{}, int(i)));
        const pass_run run = encode_pass(s, put, FIRST_PASS, &object);
        ASSERT_TRUE(run.ok);
        // Counts the coded picture headers; the decoder's count below shows that each of them also
        // comes out as a picture.
        EXPECT_EQ(parse_stream(run.stream).pictures.size(), count);
        const oracle::decoded_video video = oracle::ffmpeg_decode(run.stream, s.horizontal_size, s.vertical_size, 1);
        EXPECT_TRUE(video.ok) << video.log;
        EXPECT_EQ(video.frames.size(), count);
    }
}

}  // namespace
