// The exported functions as a host may call them: in every order, with null
// and hostile arguments, with pictures that cannot be converted and with
// memory functions given singly. None of them may crash, read
// outside the host's buffers, leak or report a failure as a success.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/interface_fixture.h"
#include "kolvane.h"
#include "support/test_host.h"
#include "vbv_checker.h"

namespace {

using namespace interface_test;

// Each test runs twice, once with the single-threaded flag and once without it. The fixture
// brackets a test with a count of the host's live blocks, so a test has to free its encoders
// before it ends.
class PublicInterface : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        test_host::messages().clear();
        allocator().reset(0);
        // The count survives a reset, so it is taken as a baseline: blocks leaked by an earlier
        // test do not fail this one.
        start_live = allocator().live.load();
    }
    void TearDown() override
    {
        EXPECT_EQ(allocator().live.load(), start_live) << "host blocks left after Free";
        EXPECT_EQ(allocator().foreign_frees.load(), 0) << "blocks the host never handed out given to its free";
    }
    bool single() const { return GetParam(); }
    // Rewrites the settings member on each call. The caller owns the encoder and must pass it to
    // Free.
    video_encoder* make()
    {
        settings = small_settings(single());
        return vantorVideoNew(interface_test::get_resource, &settings, nullptr, -1, 0, 0);
    }
    // The picture dies when this returns, so the encoder must not read the host's buffer after the
    // put, even if its worker codes the picture later.
    int32_t put(video_encoder* e, int n)
    {
        const std::vector<uint8_t> p = moving_i420(n);
        return vantorVideoPutFrame(e, p.data(), W, W, H, FOURCC_I420, 0, nullptr);
    }
    // Joins the messages into one string, so that a comparison with "" prints their text when it
    // fails.
    std::string errors() const
    {
        std::string all;
        for (const std::string& m : test_host::messages().errors) all += m + "\n";
        return all;
    }
    mpeg_v_settings settings{};
    int64_t start_live = 0;
};

// The result becomes a suffix of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
std::string threading_name(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "SingleThreaded" : "Multithreaded";
}

// Free releases everything, joins the worker and touches nothing of the
// host's afterwards, whichever call came last.
TEST_P(PublicInterface, FreeInEveryState)
{
    // The order of the enumerators matters: the steps below compare states with >= and subtract
    // them, so a new state has to go where its calls belong.
    enum class last { created, init_refused, initialised, put, done, done_twice };
    for (last state : {last::created, last::init_refused, last::initialised, last::put, last::done, last::done_twice}) {
        SCOPED_TRACE(int(state));
        test_host::memory_output out;
        video_encoder* e = make();
        ASSERT_NE(e, nullptr);
        if (state == last::init_refused) {
            EXPECT_EQ(vantorVideoInit(e, nullptr, 0, nullptr), 2);
        }
        if (state >= last::initialised) {
            ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
        }
        // The state is part of the loop condition, so the states before put skip the loop.
        for (int n = 0; state >= last::put && n < 5; ++n) {
            ASSERT_EQ(put(e, n), 0);
        }
        // Turns the state into a number of Done calls: done is 4 and put is 3, which gives one
        // call, and done_twice gives two. For the earlier states the difference is zero or
        // negative and nothing runs.
        for (int k = 0; k < int(state) - int(last::put); ++k) {
            EXPECT_EQ(vantorVideoDone(e, 0), 0);
        }
        vantorVideoFree(e);
        // Checked for each state, so that a leak is reported with the state that caused it;
        // TearDown would show only the sum.
        EXPECT_EQ(allocator().live.load(), start_live);
    }
}

// Calls out of order and null arguments are refused with status 2 (Done and
// the statistic on nothing answer 0) and leave a working encoder working.
TEST_P(PublicInterface, WrongOrderAndNullArgumentsAreRefused)
{
    test_host::memory_output out;
    const std::vector<uint8_t> p = moving_i420(0);
    // Describes the same picture as the direct puts, for the variant that takes a descriptor.
    frame_desc desc{};
    desc.buffer = p.data();
    desc.stride = W;
    desc.width = W;
    desc.height = H;
    desc.fourcc = FOURCC_I420;

    EXPECT_EQ(vantorVideoInit(nullptr, &out.stream, 0, nullptr), 2);
    EXPECT_EQ(vantorVideoPutFrame(nullptr, p.data(), W, W, H, FOURCC_I420, 0, nullptr), 2);
    EXPECT_EQ(vantorVideoPut(nullptr, p.data()), 2);
    EXPECT_EQ(vantorVideoPutFrameV(nullptr, &desc, nullptr), 2);
    EXPECT_EQ(vantorVideoDone(nullptr, 0), 0);
    EXPECT_EQ(vantorVideoGetMaxBitrate(nullptr), 0u);
    // Returns no status, so the check is simply that the call comes back.
    vantorVideoFree(nullptr);

    video_encoder* e = make();
    ASSERT_NE(e, nullptr);
    // From here one encoder goes through its whole life, and each wrong call is made at the point
    // where it is out of order. Moving a line changes which state it tests.
    EXPECT_EQ(put(e, 0), 2) << "a put before Init";
    EXPECT_EQ(vantorVideoPutFrameV(e, nullptr, nullptr), 2);
    EXPECT_EQ(vantorVideoInit(e, nullptr, 0, nullptr), 2) << "no output stream";
    ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0) << "a refused Init leaves the encoder to be set up";
    EXPECT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 2) << "a second Init";
    for (int n = 0; n < 4; ++n) EXPECT_EQ(put(e, n), 0);
    EXPECT_EQ(vantorVideoPutFrameV(e, &desc, nullptr), 0);
    EXPECT_EQ(vantorVideoDone(e, 0), 0);
    EXPECT_EQ(put(e, 9), 2) << "a put after Done";
    EXPECT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 2) << "Init after Done";
    // The statistic can still be read after Done, until Free.
    EXPECT_GT(vantorVideoGetMaxBitrate(e), 0u);
    vantorVideoFree(e);

    mpeg_v_settings s = small_settings(single());
    EXPECT_EQ(vantorVideoNew(interface_test::get_resource, nullptr, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(vantorVideoDefaults(nullptr, KOLVANE_PRESET_DVD, 1), nullptr);
    EXPECT_EQ(vantorVideoChkSettings(nullptr, nullptr, 0, nullptr), 2);
    // These calls give no status. The two with a null record only have to return, and the one with
    // a real record must leave it in a state that the check below accepts.
    vantorVideoPerformance(nullptr, 0, 16);
    vantorVideoPerformance(nullptr, 1, 31);
    vantorVideoPerformance(&s, 0, 16);
    EXPECT_EQ(vantorVideoChkSettings(nullptr, &s, 0, nullptr), 0);
}

// After an Init whose set-up failed, no later call codes anything: every put
// and Done report the failure.
TEST_P(PublicInterface, FailedInitIsStickyForPutsAndDone)
{
    // Remembers whether a refusal landed during an Init at all; without that the loop could pass
    // having tested nothing.
    bool some_failed = false;
    for (int64_t call = 2; call <= 8; ++call) {
        SCOPED_TRACE(call);
        test_host::memory_output out;
        video_encoder* e = make();
        ASSERT_NE(e, nullptr);
        // The argument is evaluated before reset clears the count, so the refused call is numbered
        // from here on. If New made 3 allocations and call is 2, the 4th allocation after this
        // line is refused.
        allocator().reset(allocator().calls.load() + call - 1);
        const int32_t init = vantorVideoInit(e, &out.stream, 0, nullptr);
        // Init may need fewer allocations than the chosen number. Then nothing has been refused
        // yet and a status of 0 is accepted.
        if (allocator().failed.load() != 0) {
            some_failed = true;
            EXPECT_NE(init, 0);
        }
        if (init != 0) {
            EXPECT_NE(put(e, 0), 0);
            EXPECT_NE(put(e, 1), 0);
            EXPECT_NE(vantorVideoDone(e, 0), 0);
        }
        vantorVideoFree(e);
        // Disarms the refusal and clears the count, so that the next New runs undisturbed and its
        // own allocations are what the next round adds.
        allocator().reset(0);
    }
    EXPECT_TRUE(some_failed);
}

// Free without Done stops the worker while it codes, and aborts the stream.
TEST_P(PublicInterface, FreeWhileCodingStopsTheWorker)
{
    test_host::memory_output out;
    video_encoder* e = make();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    // Done is left out on purpose, so pictures may still be waiting or being coded when Free is
    // called. The leak check is the one in TearDown.
    for (int n = 0; n < 12; ++n) ASSERT_EQ(put(e, n), 0);
    vantorVideoFree(e);
}

// A segment start record whose picture cannot be read fails Init with a
// message instead of reading through it.
TEST_P(PublicInterface, SegmentStartWithoutAPictureFailsInit)
{
    struct row {
        const uint8_t* buffer;
        int32_t stride;
        uint32_t width, height, fourcc;
    };
    const std::vector<uint8_t> p = moving_i420(0);
    // Each row spoils one field of an otherwise readable picture: the buffer, the stride (1 byte
    // for a row of 96), the width or the format code.
    const row rows[] = {
        {nullptr, W, W, H, FOURCC_I420},
        {p.data(), 1, W, H, FOURCC_I420},
        {p.data(), W, 0, H, FOURCC_I420},
        {p.data(), W, W, H, FOURCC_R565},
    };
    for (const row& r : rows) {
        // Cleared for each row, so that a message left by the row before cannot satisfy the check.
        test_host::messages().clear();
        test_host::memory_output out;
        video_encoder* e = make();
        ASSERT_NE(e, nullptr);
        segment_start segment{};
        segment.first_frame = 10;
        segment.last_i_frame = 10;
        segment.buffer = r.buffer;
        segment.stride = r.stride;
        segment.width = r.width;
        segment.height = r.height;
        segment.fourcc = r.fourcc;
        // The segment record travels in the pointer array, and the option flag passed to Init
        // announces it.
        void* pointers[] = {&segment};
        EXPECT_EQ(vantorVideoInit(e, &out.stream, INIT_OPTION_SEGMENT_START, pointers), 2);
        EXPECT_FALSE(test_host::messages().errors.empty());
        // The refusal differs from that of a null stream, which leaves the encoder usable: here
        // the later calls must fail as well.
        EXPECT_NE(put(e, 0), 0);
        EXPECT_NE(vantorVideoDone(e, 0), 0);
        vantorVideoFree(e);
    }
}

// Pictures that cannot be converted are refused with status 2 and a message,
// and the stream goes on with the next good picture; a repeat, a conversion
// only and a pre-encoded picture keep their meaning without a buffer.
TEST_P(PublicInterface, UnconvertiblePicturesAreRefused)
{
    const std::vector<uint8_t> i420 = moving_i420(0);
    const std::vector<uint8_t> bgr4(size_t(W) * H * 4, 90);
    struct row {
        const char* what;
        const uint8_t* buffer;
        int32_t stride;
        uint32_t width, height, fourcc;
    };
    // The stride rows sit at or below the limit. An I420 row needs 96 bytes and gets 95; a BGR4
    // row needs 384 and the bottom-up one gets 380. The rows for unsupported codes have a buffer
    // and strides that are large enough, so the code itself must cause the refusal.
    const row refused[] = {
        {"no buffer", nullptr, W, W, H, FOURCC_I420},
        {"zero width", i420.data(), W, 0, H, FOURCC_I420},
        {"zero height", i420.data(), W, W, 0, FOURCC_I420},
        {"I420 stride 1", i420.data(), 1, W, H, FOURCC_I420},
        {"I420 stride one short of a row", i420.data(), W - 1, W, H, FOURCC_I420},
        {"BGR4 stride of one pixel", bgr4.data(), 4, W, H, FOURCC_BGR4},
        {"BGR4 bottom-up stride one pixel short", bgr4.data() + size_t(H - 1) * W * 4, -(W - 1) * 4, W, H, FOURCC_BGR4},
        {"R565", bgr4.data(), 2 * W, W, H, FOURCC_R565},
        {"R555", bgr4.data(), 2 * W, W, H, FOURCC_R555},
        {"ARGB", bgr4.data(), 4 * W, W, H, FOURCC_ARGB},
        {"unknown code", bgr4.data(), 4 * W, W, H, 0x12345678},
    };
    test_host::memory_output out;
    video_encoder* e = make();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    // A good picture goes first, so the refusals hit a stream that is already under way.
    ASSERT_EQ(put(e, 0), 0);
    for (const row& r : refused) {
        SCOPED_TRACE(r.what);
        test_host::messages().clear();
        EXPECT_EQ(vantorVideoPutFrame(e, r.buffer, r.stride, r.width, r.height, r.fourcc, 0, nullptr), 2);
        EXPECT_FALSE(test_host::messages().errors.empty()) << "a refused picture is named in a message";
    }
    test_host::messages().clear();
    EXPECT_EQ(vantorVideoPutFrame(e, bgr4.data(), 4 * W, W, H, FOURCC_BGR4, 0, nullptr), 0);
    // The pointer names the last row in memory and the negative stride walks back from there,
    // which keeps all 64 rows inside the buffer.
    EXPECT_EQ(vantorVideoPutFrame(e, bgr4.data() + size_t(H - 1) * W * 4, -4 * W, W, H, FOURCC_BGR4, 0, nullptr), 0)
        << "a bottom-up picture";
    // The stride of 96 is less than the 384 bytes of a BGR4 row, but with a height of 1 it is
    // never used to reach another row. The 384 bytes read fit in the 9216 of the I420 buffer.
    EXPECT_EQ(vantorVideoPutFrame(e, i420.data(), W, W, 1, FOURCC_BGR4, 0, nullptr), 0)
        << "a single row needs no stride";
    EXPECT_EQ(vantorVideoPutFrame(e, nullptr, 0, W, H, FOURCC_I420, PUT_FRAME_REPEAT, nullptr), 0)
        << "a repeat takes nothing from the buffer";
    raw_picture raw{};
    void* raw_pointers[] = {&raw};
    EXPECT_EQ(vantorVideoPutFrame(e, nullptr, 0, W, H, FOURCC_I420, PUT_FRAME_RAW_PICTURE, raw_pointers), 2)
        << "an empty pre-encoded picture without a buffer has nothing to code";
    EXPECT_FALSE(test_host::messages().errors.empty());
    // Drops the message of the refusal above, so that the check for no errors covers just the put
    // that follows.
    test_host::messages().clear();
    void* unused_pointers[] = {nullptr};
    EXPECT_EQ(vantorVideoPutFrame(e, nullptr, 0, W, H, FOURCC_I420, PUT_FRAME_UNUSED_RECORD, unused_pointers), 0);
    EXPECT_EQ(errors(), "");
    // Ordinary puts after all the special ones show that none of them left the encoder in a failed
    // state.
    for (int n = 1; n < 5; ++n) EXPECT_EQ(put(e, n), 0);
    EXPECT_EQ(vantorVideoDone(e, 0), 0);
    vantorVideoFree(e);
}

// A host that gives only one of its memory functions gets the standard pair:
// a block of one allocator never goes to the other's free.
TEST_P(PublicInterface, HostMemoryFunctionsAreUsedAsAPair)
{
    for (get_resource_fn resource : {&get_resource_malloc_only, &get_resource_free_only}) {
        // The counts have to start at zero for each resource function, because they are compared
        // with zero after Free.
        allocator().reset(0);
        test_host::memory_output out;
        mpeg_v_settings s = small_settings(single());
        video_encoder* e = vantorVideoNew(resource, &s, nullptr, -1, 0, 0);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
        for (int n = 0; n < 4; ++n) ASSERT_EQ(put(e, n), 0);
        EXPECT_EQ(vantorVideoDone(e, 0), 0);
        vantorVideoFree(e);
        // With only malloc offered, a call count above zero would mean it was used alone. With
        // only free offered, a block from the standard malloc passed to it would show up as a
        // foreign free.
        EXPECT_EQ(allocator().calls.load(), 0) << "the host's malloc without its free";
        EXPECT_EQ(allocator().foreign_frees.load(), 0) << "the host's free without its malloc";
    }
}

// Fields the checks leave alone take any value: the coding runs without an
// overflow (which the sanitizer builds would report). The search threshold
// becomes the denoise strength with the pre-filter option.
TEST_P(PublicInterface, UncheckedFieldsTakeAnyValue)
{
    struct row {
        const char* field;
        void (*set)(mpeg_v_settings&, int32_t);
    };
    // The lambdas capture nothing and so convert to plain function pointers, which lets one loop
    // pair three fields with five values, 15 runs in all.
    const row rows[] = {
        {"search_threshold", [](mpeg_v_settings& s, int32_t v) { s.search_threshold = v; }},
        {"closed_gop_period", [](mpeg_v_settings& s, int32_t v) { s.closed_gop_period = v; }},
        {"frame_drop_period", [](mpeg_v_settings& s, int32_t v) { s.frame_drop_period = v; }},
    };
    for (const row& r : rows)
        for (int32_t value : {INT32_MAX, 942548515, 343, -1, INT32_MIN}) {
            SCOPED_TRACE(std::string(r.field) + " " + std::to_string(value));
            test_host::memory_output out;
            settings = small_settings(single());
            // Short distances let the seven puts span more than two I-frame distances, so work
            // that depends on the periods comes round repeatedly.
            settings.i_frame_distance = 3;
            settings.p_frame_distance = 1;
            // Applied after the other changes to the record, so that none of them overwrites the
            // value under test.
            r.set(settings, value);
            video_encoder* e = vantorVideoNew(interface_test::get_resource, &settings, nullptr, -1, 0, 0);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(vantorVideoInit(e, &out.stream, INIT_OPTION_PREFILTER, nullptr), 0);
            for (int n = 0; n < 7; ++n) EXPECT_EQ(put(e, n), 0);
            EXPECT_EQ(vantorVideoDone(e, 0), 0);
            vantorVideoFree(e);
        }
}

INSTANTIATE_TEST_SUITE_P(Threading, PublicInterface, ::testing::Bool(), threading_name);

// The starting level of the VBV: what the checks accept codes a stream that
// an Annex C check passes, on pictures hard enough to need all the buffer
// the start leaves; what they refuse is named in a numbered message. A VCD
// buffer holds 327680 bits.
TEST(InitialVbvLevel, AcceptedLevelsGiveCleanStreamsAndOthersAreRefused)
{
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    // The top bit selects the second form of the level, a number of bits below a full buffer, and
    // the remaining 31 bits hold that number. Without it the level is read on the scale from 0 to
    // 50.
    constexpr uint32_t bits_below = 0x80000000u;
    // The first row clears the top bit of -5, which leaves 2147483643 in the first form. In the
    // second form the limit is half the buffer, 163840 bits, so 163841 is the smallest refused
    // value; with every bit set the number reads as 2147483647.
    const struct {
        uint32_t level;
        const char* message;
    } refused[] = {
        {uint32_t(-5) & 0x7FFFFFFFu, "V303:Invalid video initial vbv level (2147483643), range is 0 .. 50"},
        {51, "V303:Invalid video initial vbv level (51), range is 0 .. 50"},
        {99, "V303:Invalid video initial vbv level (99), range is 0 .. 50"},
        {655000, "V303:Invalid video initial vbv level (655000), range is 0 .. 50"},
        {bits_below | 163841, "V304:Invalid video initial vbv level (163841 bits below full), range is 0 .. 163840"},
        {0xFFFFFFFFu, "V304:Invalid video initial vbv level (2147483647 bits below full), range is 0 .. 163840"},
    };
    for (const auto& r : refused) {
        mpeg_v_settings s;
        vantorVideoDefaults(&s, KOLVANE_PRESET_VCD, 1);
        s.initial_vbv_level = int32_t(r.level);
        test_host::messages().clear();
        // Both forms give the same status, so the message is what tells them apart. The comparison
        // of the whole list also demands that nothing else is reported.
        EXPECT_EQ(vantorVideoChkSettings(test_host::get_resource, &s, 0, nullptr), 0x20043) << r.message;
        EXPECT_EQ(test_host::messages().errors, std::vector<std::string>{r.message});
        // New must refuse the same record itself, whether or not the host called the check first.
        EXPECT_EQ(vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0), nullptr);
    }
    std::vector<uint8_t> picture(352 * 288 * 3 / 2);
    // Seeded once, outside the loop over the levels: each level codes different noise, yet a
    // repeated test run produces the same pictures.
    uint32_t noise = 1;
    // Takes both ends and the middle of the first form, and the largest value of the second.
    for (uint32_t level : {0u, 25u, 50u, bits_below | 163840u}) {
        SCOPED_TRACE(level);
        mpeg_v_settings s;
        vantorVideoDefaults(&s, KOLVANE_PRESET_VCD, 1);
        s.initial_vbv_level = int32_t(level);
        ASSERT_EQ(vantorVideoChkSettings(test_host::get_resource, &s, 0, nullptr), 0);
        test_host::memory_output out;
        video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
        for (int n = 0; n < 30; ++n) {
            for (size_t i = 0; i < picture.size(); ++i) {
                // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the
                // overflow is well defined.
                noise = noise * 1103515245u + 12345u;
                // Mixes a pattern that shifts with n and four bits of noise, which leaves little
                // to predict. For the first byte the noise becomes 1103527590, its upper half is
                // 16838, the low four bits of that are 6, and the byte is 6.
                picture[i] = uint8_t((i * 7 + size_t(n) * 13) ^ (i >> 5) ^ ((noise >> 16) & 15));
            }
            ASSERT_EQ(vantorVideoPutFrame(e, picture.data(), 352, 352, 288, FOURCC_I420, 0, nullptr), 0);
        }
        EXPECT_EQ(vantorVideoDone(e, 0), 0);
        vantorVideoFree(e);
        vbv_check::stream_info info;
        std::string error;
        // The buffer check works on what the parser filled in, so a stream that does not parse
        // ends the test here.
        ASSERT_TRUE(vbv_check::parse_stream(out.bytes, info, error)) << error;
        const vbv_check::report report = vbv_check::check_buffer(info);
        EXPECT_TRUE(report.ok()) << vbv_check::summary(info, report);
    }
}

}  // namespace
