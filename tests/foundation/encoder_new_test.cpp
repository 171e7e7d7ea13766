// The encoder instance through the exported functions: creation, host
// services, profile keys, init options and calling order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "bitstream/bit_writer.h"
#include "encoder/stream_headers.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rc_state.h"
#include "support/test_host.h"

using test_host::messages;

namespace {

// A valid record for the tests to build on. The preset fills the fields first and the picture size
// is set after it, so 720 x 576 holds whatever size the preset chose. At 16 pixels per macroblock,
// 720 gives the width of 45 checked below.
mpeg_v_settings dvd_settings()
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, KOLVANE_PRESET_DVD, 1);
    s.horizontal_size = 720;
    s.vertical_size = 576;
    return s;
}

// Gives each test the same start: a profile path with no file behind it, an empty message log and
// a note of the host allocations alive. Tests that need profile keys put a scoped_profile over
// this one.
class EncoderNew : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        messages().clear();
        // Later checks compare with this count and not with zero, so allocations alive before the
        // test do not disturb them.
        start_allocations = test_host::live_allocations();
    }
    int64_t start_allocations = 0;
};

}  // namespace

TEST_F(EncoderNew, CreatesFromAValidRecordAndFreesEverything)
{
    mpeg_v_settings s = dvd_settings();
    // The three last numbers differ so that a mix-up shows. 5 is the processor mode, which gives
    // the word 0x2260, and 7 comes back as start_offset.
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 5, 7, 9);
    ASSERT_NE(e, nullptr);
    EXPECT_GT(test_host::live_allocations(), start_allocations);
    EXPECT_EQ(e->cpu_flags, 0x2260u);
    EXPECT_EQ(e->mpeg2_flag, 1u);
    EXPECT_EQ(e->settings.start_offset, 7u);
    EXPECT_EQ(e->geometry.mb_width, 45);
    EXPECT_TRUE(messages().contains(messages().infos, "\nX86-64 Native Mode"));
    EXPECT_TRUE(messages().contains(messages().infos,
                                    "MMX:y SSE:n SSE2:y SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:y"));
    {
        test_host::memory_output out;
        EXPECT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
        EXPECT_EQ(vantorVideoDone(e, 0), 0);
    }
    vantorVideoFree(e);
    // Back at the count from SetUp: what New and Init took from the host has been returned by Done
    // and Free.
    EXPECT_EQ(test_host::live_allocations(), start_allocations);
}

TEST_F(EncoderNew, RefusesNoRecordAndRecordsFailingTheGeneralRules)
{
    EXPECT_EQ(vantorVideoNew(test_host::get_resource, nullptr, nullptr, 0, 0, 0), nullptr);
    EXPECT_TRUE(messages().contains(messages().errors, "V165:Invalid mpeg_v_settings parameter"));
    mpeg_v_settings s = dvd_settings();
    // One field is spoiled in an otherwise valid record, so the refusal can come only from the
    // rule for this field.
    s.i_frame_distance = 0;
    EXPECT_EQ(vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0), nullptr);
    EXPECT_FALSE(messages().errors.empty());
    // The log still holds V165 from the call without a record, so the newest message is the one to
    // look at. rfind from position 0 can match only at the start of the text, which ties the check
    // to the message number and leaves its wording free.
    EXPECT_EQ(messages().errors.back().rfind("V136:", 0), 0u) << messages().errors.back();
    // A refused creation returns no instance the host could free, so New itself must have given
    // back anything it took.
    EXPECT_EQ(test_host::live_allocations(), start_allocations);
}

TEST_F(EncoderNew, WithoutHostSinksMessagesGoToStandardOutput)
{
    mpeg_v_settings s = dvd_settings();
    testing::internal::CaptureStdout();
    video_encoder* e = vantorVideoNew(test_host::get_resource_errors_only, &s, nullptr, 0, 0, 0);
    // The capture is ended before the assertion. A failing ASSERT leaves the test at once, and a
    // capture still running would break the next CaptureStdout.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(e, nullptr);
    EXPECT_NE(printed.find("\nX86-64 Native Mode\n"), std::string::npos) << printed;
    // Mode 0 stands for the empty processor word, so every feature reads n here, unlike the mode 5
    // line in the first test.
    EXPECT_NE(printed.find("MMX:n SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n\n"), std::string::npos);
    vantorVideoFree(e);

    testing::internal::CaptureStdout();
    // The resource function itself may be null; the messages then take the same way to standard
    // output.
    e = vantorVideoNew(nullptr, &s, nullptr, 0, 0, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("X86-64 Native Mode"), std::string::npos);
    ASSERT_NE(e, nullptr);
    vantorVideoFree(e);
}

TEST_F(EncoderNew, DebugSinkFollowsTrace)
{
    mpeg_v_settings s = dvd_settings();
    test_host::scoped_profile profile("Trace=1\n");
    video_encoder* e = vantorVideoNew(test_host::get_resource_errors_only, &s, nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    // The capture starts after New, so the creation messages stay out of the exact comparison
    // below.
    testing::internal::CaptureStdout();
    e->dbg_printf(e, 0, "level %d", 0);
    e->dbg_printf(e, 1, "level %d", 1);
    e->dbg_printf(e, 2, "level %d", 2);
    // The highest unsigned level must stay silent. Compared as a signed number it would be -1,
    // below the Trace value of 1, and would be printed.
    e->dbg_printf(e, 0xFFFFFFFFu, "level %d", -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "level 0\nlevel 1\n");
    vantorVideoFree(e);
}

TEST_F(EncoderNew, ProfileKeysChangeTheWorkingValues)
{
    mpeg_v_settings s = dvd_settings();
    s.bit_rate_mode = BIT_RATE_MODE_CQT;
    // Three quantiser codes packed one to a byte: 4 in the lowest, then 5, then 6. The profile
    // below replaces two of the three working codes.
    s.constant_qscale = 0x00060504;
    {
        test_host::scoped_profile profile(
            "DisplayQuality=1\nMT_OFF=1\nFORCE_CQT_STRICT=1\nCQT_I=3\nCQT_B=40\nCPUFeatures=sse2\n");
        // Mode -1 leaves the choice of processor word to the profile or to detection; modes such
        // as 5 name a fixed word.
        video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
        ASSERT_NE(e, nullptr);
        // The key's value is not taken over unchanged: DisplayQuality=1 arrives as 2 in the
        // working settings.
        EXPECT_EQ(e->settings.display_quality, 2);
        EXPECT_NE(e->settings.flags & SETTINGS_FLAG_SINGLE_THREADED, 0u);
        EXPECT_EQ(e->settings.rc_mode, RC_MODE_CQT_STRICT);
        EXPECT_EQ(e->settings.constant_qscale[0], 3);
        // No key touches this entry, so it shows the record's own value. It is 6, the third byte
        // of constant_qscale and not the second, so the working order differs from the byte order
        // of the record.
        EXPECT_EQ(e->settings.constant_qscale[1], 6);
        EXPECT_EQ(e->settings.constant_qscale[2], 31) << "a key beyond the legal codes is clamped";
        EXPECT_EQ(e->cpu_flags, 0x2007u) << "the profile's word is kept as it is";
        EXPECT_TRUE(messages().contains(messages().infos, "Disabling multithreading"));
        EXPECT_TRUE(messages().contains(messages().infos, "Switching from CQT to CQT_STRICT"));
        EXPECT_TRUE(messages().contains(messages().infos,
                                        "MMX:n SSE:n SSE2:y SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n"));
        vantorVideoFree(e);
    }
    messages().clear();
    // The same record again, now without the profile. CQT coming back shows that the keys changed
    // the encoder's working settings and left the host's record alone.
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->settings.rc_mode, RC_MODE_CQT);
    EXPECT_FALSE(messages().contains(messages().infos, "Disabling multithreading"));
    vantorVideoFree(e);
}

TEST_F(EncoderNew, InitOptionPointersAreTakenInTheirFixedOrder)
{
    mpeg_v_settings s = dvd_settings();
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    test_host::memory_output out;
    test_host::memory_output host_multipass;
    host_frame_list list[] = {{0, 1}, {0xFFFFFFFFu, 0}};
    static const uint8_t bytes[] = {1, 2, 3};
    user_data_object user{};
    user.size = 3;
    user.data = bytes;
    // Nothing lives at this address. The option that owns the first slot must step over it, and
    // reading through it would crash the test.
    void* skipped = reinterpret_cast<void*>(0x1234);
    // Bits given out of their order still take the pointers in the fixed order.
    void* pointers[] = {skipped, &host_multipass.stream, list, &user};
    // Six option bits share four pointers. The two user data bits, 0x10000 and 0x20000, take the
    // last one together, so a host must not pass a pointer for each of them.
    EXPECT_EQ(vantorVideoInit(e, &out.stream, 0x20000 | 0x10000 | 0x1000 | 0x100 | 0x10 | 0x2, pointers), 0);
    EXPECT_EQ(e->multipass_object, &host_multipass.stream);
    // The list is held by address and not copied, so the host's array has to stay alive for as
    // long as the encoder may read it.
    EXPECT_EQ(e->settings.frame_list, list);
    EXPECT_EQ(e->sequence_user_data.size, 3u);
    EXPECT_EQ(e->sequence_user_data.mode, 0x10000u) << "with both bits the first-header mode holds";
    // Only the contents are compared; the test does not ask whether the bytes lie at the host's
    // address.
    EXPECT_EQ(std::memcmp(e->sequence_user_data.data, bytes, 3), 0);
    EXPECT_EQ(e->spread_gop_length, -1);
    EXPECT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 2) << "a second init is refused";
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
    EXPECT_EQ(test_host::live_allocations(), start_allocations);
}

TEST_F(EncoderNew, PrefilterOptionMovesTheThresholdIntoTheDenoiseStrength)
{
    struct row {
        int32_t threshold;
        // What is left in search_thresholds[0] once the option has run. The full threshold goes to
        // denoise_strength and entry 1 keeps it, while entry 0 drops to a small step: 4 becomes 2,
        // 10 becomes 3 and 11 becomes 4. From 16 up the step is 5, and -1 gets the same 5.
        int32_t kept;
    } const rows[] = {{0, 0}, {1, 1}, {4, 2}, {10, 3}, {11, 4}, {16, 5}, {20, 5}, {21, 5}, {-1, 5}};
    for (const row& r : rows) {
        mpeg_v_settings s = dvd_settings();
        s.search_threshold = r.threshold;
        video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0);
        ASSERT_NE(e, nullptr);
        test_host::memory_output out;
        EXPECT_EQ(vantorVideoInit(e, &out.stream, INIT_OPTION_PREFILTER, nullptr), 0);
        EXPECT_EQ(e->settings.denoise_strength, r.threshold);
        EXPECT_EQ(e->settings.search_thresholds[0], r.kept) << r.threshold;
        EXPECT_EQ(e->settings.search_thresholds[1], r.threshold);
        vantorVideoDone(e, 0);
        vantorVideoFree(e);
    }
}

TEST_F(EncoderNew, CallsOutOfOrderAreRefused)
{
    mpeg_v_settings s = dvd_settings();
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    uint8_t picture[16] = {};
    EXPECT_EQ(vantorVideoPut(e, picture), 2) << "before init";
    EXPECT_EQ(vantorVideoPutFrame(nullptr, picture, 16, 4, 4, FOURCC_I420, 0, nullptr), 2);
    // This refused init must not count as one: the put further down is still turned away with 2.
    EXPECT_EQ(vantorVideoInit(e, nullptr, 0, nullptr), 2) << "no output stream";
    int released = 0;
    // Adds a counter to the descriptor so that the callback can reach it. The callback captures
    // nothing, as a plain function pointer requires, and casts the frame_desc it is given back to
    // this type.
    struct counted_desc : frame_desc {
        int* count;
    } desc{};
    desc.count = &released;
    desc.release = [](frame_desc* d) { ++*static_cast<counted_desc*>(d)->count; };
    // Even a refused put takes over the descriptor, so a caller that released it again after the
    // status 2 would release it twice.
    EXPECT_EQ(vantorVideoPutFrameV(e, &desc, nullptr), 2);
    EXPECT_EQ(released, 1) << "the descriptor is released whatever the result";
    // Done without a successful init is accepted, and so is a repeated Done.
    EXPECT_EQ(vantorVideoDone(e, 1), 0);
    EXPECT_EQ(vantorVideoDone(e, 1), 0);
    EXPECT_EQ(vantorVideoGetMaxBitrate(e), 0u);
    vantorVideoFree(e);
    vantorVideoFree(nullptr);
    EXPECT_EQ(vantorVideoGetMaxBitrate(nullptr), 0u);
}

// Drives the header code on an encoder put together by hand, without New or Init, so only the
// fields set here carry values. Each mode writes two headers, and headers_flags tells what each of
// them contained.
TEST(SequenceHeaderDriver, FirstModeUserDataGoesOutOnceAndTheRateFollowsTheMode)
{
    auto e = std::make_unique<video_encoder>();
    auto rc = std::make_unique<rc_state>();
    e->rc = rc.get();
    test_host::memory_output out;
    bit_writer w{};
    bw_init(&w);
    bw_attach_units(&w, &out.stream);
    e->active_writer = &w;
    e->settings.horizontal_size = 352;
    e->settings.vertical_size = 288;
    e->settings.frame_rate_code = 3;
    e->settings.vbv_size = 20;
    e->sequence.max_rate = 9000000;
    e->rc->vbv.current_rate = 2000000;
    static const uint8_t data[] = {'k', 'v', 1};
    for (uint32_t mode : {uint32_t(INIT_OPTION_SEQ_USER_DATA_FIRST), uint32_t(INIT_OPTION_SEQ_USER_DATA_ALL)}) {
        // Filled in again for each mode, because the first-header mode sends its data a single
        // time. The const_cast only fits the field's type: the bytes are constant, so the header
        // code may read them but not write them.
        e->sequence_user_data = {const_cast<uint8_t*>(data), sizeof data, sizeof data, mode};
        e->units.headers_flags = 0;
        put_sequence_header(e.get());
        EXPECT_EQ(e->units.headers_flags, uint32_t(UNIT_SEQUENCE_HEADER | UNIT_SEQUENCE_USER_DATA));
        // Cleared between the calls so that the flags show what the second header wrote and not
        // what the first one left behind.
        e->units.headers_flags = 0;
        put_sequence_header(e.get());
        const uint32_t second = mode == INIT_OPTION_SEQ_USER_DATA_ALL ? uint32_t(UNIT_SEQUENCE_USER_DATA) : 0u;
        EXPECT_EQ(e->units.headers_flags, uint32_t(UNIT_SEQUENCE_HEADER) | second) << std::hex << mode;
    }
    for (int32_t mode : {RC_MODE_CBR, RC_MODE_VBR}) {
        e->settings.rc_mode = mode;
        const header_context h = header_context_of(e.get());
        EXPECT_EQ(h.model_rate, 2000000u);
        // The model works with the current rate of 2000000 in both modes. The header announces
        // that rate for CBR, and the sequence maximum of 9000000 for VBR.
        EXPECT_EQ(h.announced_rate, mode == RC_MODE_CBR ? 2000000u : 9000000u);
    }
    w.close(&w);
    size_t user_data_blocks = 0;
    // Looks for the user data start code 00 00 01 B2. Writing the bound as i + 3 < size keeps the
    // four reads inside and, unlike size - 3, cannot wrap round when the output is very short.
    for (size_t i = 0; i + 3 < out.bytes.size(); ++i)
        if (out.bytes[i] == 0 && out.bytes[i + 1] == 0 && out.bytes[i + 2] == 1 && out.bytes[i + 3] == 0xB2)
            ++user_data_blocks;
    EXPECT_EQ(user_data_blocks, 3u) << "once in the first mode, twice in the every-header mode";
}
