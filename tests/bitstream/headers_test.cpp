/*
 * Checks the header writers by sending their output through a real bit writer into a recording
 * stream and reading the fields back bit by bit. header_fixture joins an encoder, its rate-control
 * state and a writer, with values for 720 x 576 at 25 pictures per second. A test changes the
 * fields it is about, calls the writers, then calls finish and searches the bytes for start codes.
 * Announcements and unit flags are checked beside the bytes.
 */
#include "bitstream/headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/vlc_tables.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rc_state.h"
#include "recording_stream.h"

using namespace bitstream_test;

namespace {

// The encoder holds plain pointers to rc and w, and w is attached to host, so the fixture must
// stay in place while it is used.
struct header_fixture {
    std::unique_ptr<video_encoder> e = std::make_unique<video_encoder>();
    std::unique_ptr<rc_state> rc = std::make_unique<rc_state>();
    recording_stream host{4096};
    bit_writer w{};

    header_fixture()
    {
        bw_attach_units(&w, &host.stream);
        e->rc = rc.get();
        e->active_writer = &w;
        working_settings& s = e->settings;
        s.horizontal_size = 720;
        s.vertical_size = 576;
        s.aspect_ratio = 2;
        s.frame_rate_code = 3;
        s.picture_rate = 25.0;
        s.vbv_size = 112;
        s.chroma_format = 1;
        s.profile = 4;
        s.level = 8;
        e->mpeg2_flag = 1;
        e->picture.picture_structure = 3;
        // 15 is the f_code of a direction without motion vectors; a test for predicted pictures
        // puts real codes over it.
        for (int& f : e->picture.picture_f_codes) f = 15;
    }
    // Aligning completes the last byte and closing confirms it to the host. The writer is then
    // detached, so headers must be written before this call. The reference points into the fixture
    // and is valid as long as that is.
    const std::vector<uint8_t>& finish()
    {
        bw_align(&w);
        w.close(&w);
        return host.bytes;
    }
};

struct time_code {
    uint32_t drop, hours, minutes, seconds, pictures;
};

// Takes the 25 bits of a GOP time code apart: drop flag at bit 24, hours from 19, minutes from 13,
// the marker at 12, seconds from 6 and pictures from 0.
time_code unpack(uint32_t t)
{
    EXPECT_EQ(t >> 12 & 1, 1u) << "marker bit";
    return {t >> 24 & 1, t >> 19 & 31, t >> 13 & 63, t >> 6 & 63, t & 63};
}

// Drop-frame numbering by the usual closed formula, as a second opinion.
time_code reference_drop(int64_t n)
{
    // Ten minutes hold 17982 frames, since two numbers are skipped in nine of them. Frame 1800
    // gets 2 * (1798 / 1798) = 2 added, and 1802 reads as 00:01:00, picture 2.
    const int64_t d = n / 17982, m = n % 17982;
    if (m > 1) n += 18 * d + 2 * ((m - 2) / 1798);
    else n += 18 * d;
    return {1, static_cast<uint32_t>(n / 108000 % 24), static_cast<uint32_t>(n / 1800 % 60),
            static_cast<uint32_t>(n / 30 % 60), static_cast<uint32_t>(n % 30)};
}

}  // namespace

// Rates are in units of 400 bit/s, with 18 bits in the header and the rest in the extension.
// 300000000 gives 750000, split into 2 * 262144 and 225712; a VBV size of 1835 is 1024 + 811. CBR
// writes the current rate, MPEG-2 VBR the maximum, and MPEG-1 VBR all ones.
TEST(SequenceHeader, RateAndBufferFieldsSplitAcrossTheExtension)
{
    struct {
        uint32_t mpeg2;
        int32_t rc_mode;
        uint32_t current_rate, max_rate;
        int32_t vbv_size;
        uint32_t value, extension, vbv_value, vbv_extension;
    } cases[] = {
        {1, RC_MODE_CBR, 8000000, 9000000, 112, 20000, 0, 112, 0},
        {1, RC_MODE_VBR, 8000000, 300000000, 1835, 750000 & 0x3FFFF, 2, 811, 1},
        {0, RC_MODE_VBR, 1150000, 1150000, 20, 0x3FFFF, 0, 20, 0},
        {0, RC_MODE_CBR, 1150000, 1150000, 20, 2875, 0, 20, 0},
    };
    for (const auto& c : cases) {
        header_fixture f;
        f.e->mpeg2_flag = c.mpeg2;
        f.e->settings.rc_mode = c.rc_mode;
        f.e->rc->vbv.current_rate = c.current_rate;
        f.e->sequence.max_rate = c.max_rate;
        f.e->settings.vbv_size = c.vbv_size;
        put_seq_hdr(f.e.get());
        const auto& b = f.finish();
        bit_reader r(b, 4);
        EXPECT_EQ(r.get(12), 720u);
        EXPECT_EQ(r.get(12), 576u);
        EXPECT_EQ(r.get(4), 2u);
        EXPECT_EQ(r.get(4), 3u);
        EXPECT_EQ(r.get(18), c.value);
        EXPECT_EQ(r.get(1), 1u);
        EXPECT_EQ(r.get(10), c.vbv_value);
        r.get(3);  // constrained, no matrices
        auto ext = find_start_codes(b, 0xB5);
        ASSERT_EQ(ext.size(), c.mpeg2 ? 1u : 0u);
        if (!c.mpeg2) continue;
        bit_reader x(b, ext[0] + 4);
        EXPECT_EQ(x.get(4), 1u);
        EXPECT_EQ(x.get(8), 0x48u);
        x.get(1 + 2 + 2 + 2);
        EXPECT_EQ(x.get(12), c.extension);
        EXPECT_EQ(x.get(1), 1u);
        EXPECT_EQ(x.get(8), c.vbv_extension);
        EXPECT_EQ(f.e->units.headers_flags, static_cast<uint32_t>(UNIT_SEQUENCE_HEADER));
        ASSERT_EQ(f.host.aux_of(0x1B3).size(), 1u);
        EXPECT_EQ(f.host.aux_of(0x1B3)[0].size, 24u);
    }
}

TEST(SequenceHeader, MatricesGoInZigzagOrderAndUserDataOnlyOnceInFirstMode)
{
    header_fixture f;
    sequence_state& q = f.e->sequence;
    q.load_intra_quantiser_matrix = 1;
    // Each entry is its raster index plus 8, so a value read back tells which position it came
    // from.
    for (int i = 0; i < 64; ++i) q.intra_quantiser_matrix[i] = static_cast<uint16_t>(i + 8);
    const uint8_t data[] = {'k', 'v', 0, 0, 2};
    f.e->sequence_user_data = {const_cast<uint8_t*>(data), sizeof data, sizeof data, INIT_OPTION_SEQ_USER_DATA_FIRST};
    put_seq_hdr(f.e.get());
    put_seq_hdr(f.e.get());
    const auto& b = f.finish();
    // 62 bits stand between the start code and the load flag: 12 + 12 + 4 + 4 + 18 + 1 + 10 + 1.
    // Seven bytes cover 56 of them and the next read takes the other 6.
    bit_reader r(b, 4 + 7);
    r.get(6);  // the rest of the rate, marker, vbv size, constrained flag
    EXPECT_EQ(r.get(1), 1u);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(r.get(8), zigzag_scan[k] + 8u) << k;
    EXPECT_EQ(r.get(1), 0u);
    EXPECT_EQ(find_start_codes(b, 0xB2).size(), 1u);
    // The second header wrote no user data, yet that flag is still set: the flags add up over the
    // calls.
    EXPECT_EQ(f.e->units.headers_flags, static_cast<uint32_t>(UNIT_SEQUENCE_HEADER | UNIT_SEQUENCE_USER_DATA));
}

TEST(SequenceHeader, ProfileLevelAndFrameRateCodes)
{
    EXPECT_EQ(profile_and_level_indication(4, 8), 0x48u);
    EXPECT_EQ(profile_and_level_indication(1, 4), 0x14u);
    EXPECT_EQ(profile_and_level_indication(5, 8), 0x58u);
    // Profile 7 has codes of its own instead of a profile digit and a level digit: 0x85 for levels
    // 8 and 10, 0x82 for 4 and 15.
    EXPECT_EQ(profile_and_level_indication(7, 8), 0x85u);
    EXPECT_EQ(profile_and_level_indication(7, 4), 0x82u);
    EXPECT_EQ(profile_and_level_indication(7, 15), 0x82u);
    EXPECT_EQ(profile_and_level_indication(7, 10), 0x85u);

    EXPECT_EQ(header_frame_rate_code(3, 0, 0), 3);
    EXPECT_EQ(header_frame_rate_code(1, 2, 0), 4) << "3:2 from 23.976 says 29.97";
    EXPECT_EQ(header_frame_rate_code(2, 2, 0), 5);
    EXPECT_EQ(header_frame_rate_code(1, 2, 1), 7);
    EXPECT_EQ(header_frame_rate_code(3, 6, 0), 6);
}

TEST(TimeCode, DropFrameFollowsTheStandardCount)
{
    header_fixture f;
    f.e->settings.frame_rate_code = 4;
    auto tc = [&](int32_t n) { return unpack(time_code_drop(f.e.get(), n)); };
    const struct {
        int32_t frame;
        uint32_t h, m, s, p;
    } cases[] = {{0, 0, 0, 0, 0}, {1799, 0, 0, 59, 29}, {1800, 0, 1, 0, 2}, {3597, 0, 1, 59, 29},
                 {3598, 0, 2, 0, 2}, {17982, 0, 10, 0, 0}, {107892, 1, 0, 0, 0}};
    for (const auto& c : cases) {
        const time_code t = tc(c.frame);
        EXPECT_EQ(t.drop, 1u);
        EXPECT_EQ(t.hours, c.h) << c.frame;
        EXPECT_EQ(t.minutes, c.m) << c.frame;
        EXPECT_EQ(t.seconds, c.s) << c.frame;
        EXPECT_EQ(t.pictures, c.p) << c.frame;
    }
    // One day of frames. 7 shares no factor with 17982, so the samples reach every position within
    // a ten-minute block.
    for (int32_t n = 0; n < 24 * 107892; n += 7) {
        const time_code a = tc(n), b = reference_drop(n);
        ASSERT_TRUE(a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds && a.pictures == b.pictures)
            << "frame " << n;
    }
}

TEST(TimeCode, NonDropCountsWholePicturesPerSecond)
{
    header_fixture f;
    time_code t = unpack(time_code_nondrop(f.e.get(), 90000));
    EXPECT_EQ(t.hours, 1u);
    EXPECT_EQ(t.minutes + t.seconds + t.pictures + t.drop, 0u);
    t = unpack(time_code_nondrop(f.e.get(), 25 * 3600 * 24 + 26));
    EXPECT_EQ(t.hours, 0u) << "hours wrap at 24";
    EXPECT_EQ(t.seconds, 1u);
    EXPECT_EQ(t.pictures, 1u);
    // 3:2 pulldown without progressive_sequence: 1.25 pictures per frame at 30.
    f.e->settings.pulldown = 2;
    f.e->settings.picture_rate = 23.976;
    // 24 frames make 24 * 1.25 = 30 pictures, one whole second; 5 frames make 6.25, cut to 6.
    t = unpack(time_code_nondrop(f.e.get(), 24));
    EXPECT_EQ(t.seconds, 1u);
    EXPECT_EQ(t.pictures, 0u);
    t = unpack(time_code_nondrop(f.e.get(), 5));
    EXPECT_EQ(t.pictures, 6u);
}

TEST(GopHeader, CarriesTheTimeCodeAndClosedFlag)
{
    header_fixture f;
    f.e->settings.frame_rate_code = 4;
    f.e->settings.drop_frame_timecode = 1;
    put_gop_hdr(f.e.get(), 1800, 1);
    // drop_frame_timecode stays on, but with frame rate code 3 the header gets a plain count: 1800
    // / 25 = 72 seconds, or 00:01:12.
    f.e->settings.frame_rate_code = 3;
    put_gop_hdr(f.e.get(), 1800, 0);
    const auto& b = f.finish();
    auto gops = find_start_codes(b, 0xB8);
    ASSERT_EQ(gops.size(), 2u);
    bit_reader r(b, gops[0] + 4);
    const time_code t = unpack(r.get(25));
    EXPECT_EQ(t.drop, 1u);
    EXPECT_EQ(t.minutes, 1u);
    EXPECT_EQ(t.pictures, 2u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(1), 0u);
    bit_reader r2(b, gops[1] + 4);
    const time_code u = unpack(r2.get(25));
    EXPECT_EQ(u.drop, 0u);
    EXPECT_EQ(u.seconds, 12u);
    EXPECT_EQ(r2.get(1), 0u);
    EXPECT_EQ(f.e->units.headers_flags, static_cast<uint32_t>(UNIT_GOP_HEADER));
}

// MPEG-1 carries the forward and backward f_code in the picture header itself. MPEG-2 writes 7 in
// both places there and puts the four real codes in the picture coding extension, read below as
// 0x3322. Type 3 is a B picture, which makes both directions appear.
TEST(PictureHeader, FcodesOfBothSyntaxes)
{
    for (uint32_t mpeg2 : {0u, 1u}) {
        header_fixture f;
        f.e->mpeg2_flag = mpeg2;
        picture_params& p = f.e->picture;
        p.picture_coding_type = 3;
        p.temporal_reference = 5;
        p.vbv_delay = 1234.6;
        p.picture_f_codes[0] = 3;
        p.picture_f_codes[1] = 3;
        p.picture_f_codes[2] = 2;
        p.picture_f_codes[3] = 2;
        p.pic_top_field_first = 1;
        p.q_scale_type = 1;
        p.alternate_scan = 1;
        // Puts bytes ahead of the picture header, so the mark compared below cannot be 0.
        put_seq_hdr(f.e.get());
        put_pict_hdr(f.e.get());
        const uint32_t mark = f.e->units.picture_header_mark;
        const auto& b = f.finish();
        auto pics = find_start_codes(b, 0x00);
        ASSERT_EQ(pics.size(), 1u);
        EXPECT_EQ(mark, pics[0]);
        bit_reader r(b, pics[0] + 4);
        EXPECT_EQ(r.get(10), 5u);
        EXPECT_EQ(r.get(3), 3u);
        EXPECT_EQ(r.get(16), 1235u);
        EXPECT_EQ(r.get(1), 0u);
        EXPECT_EQ(r.get(3), mpeg2 ? 7u : 3u);
        EXPECT_EQ(r.get(1), 0u);
        EXPECT_EQ(r.get(3), mpeg2 ? 7u : 2u);
        EXPECT_EQ(r.get(1), 0u);
        auto info = f.host.aux_of(0x100);
        ASSERT_EQ(info.size(), 1u);
        pict_hdr_info rec;
        std::memcpy(&rec, info[0].info.data(), sizeof rec);
        EXPECT_EQ(rec.vbv_delay, 1235u);
        EXPECT_EQ(rec.picture_coding_type, 3u);
        if (!mpeg2) continue;
        auto ext = find_start_codes(b, 0xB5);
        ASSERT_EQ(ext.size(), 2u);
        // The first extension belongs to the sequence header, the second to the picture.
        bit_reader x(b, ext[1] + 4);
        EXPECT_EQ(x.get(4), 8u);
        EXPECT_EQ(x.get(16), 0x3322u);
        EXPECT_EQ(x.get(2), 0u);  // intra_dc_precision
        EXPECT_EQ(x.get(2), 3u);  // frame
        EXPECT_EQ(x.get(1), 1u);  // top_field_first
        EXPECT_EQ(x.get(2), 0u);  // frame_pred_frame_dct, concealment_motion_vectors
        EXPECT_EQ(x.get(1), 1u);  // q_scale_type
        EXPECT_EQ(x.get(1), 0u);
        EXPECT_EQ(x.get(1), 1u);  // alternate_scan
    }
}

TEST(PictureHeader, FixedVbvDelayAndDisplayExtension)
{
    header_fixture f;
    working_settings& s = f.e->settings;
    s.fixed_vbv_delay = 1;
    s.write_display_extension = 1;
    s.frame_centre_offsets = 1;
    s.frame_centre_offset_tab[0] = {0xFFF0, 8};
    s.frame_centre_offset_tab[1] = {1, 2};
    f.e->picture.picture_coding_type = 1;
    put_pict_hdr(f.e.get());
    const auto& b = f.finish();
    bit_reader r(b, 4);
    r.get(13);  // temporal_reference, picture_coding_type
    EXPECT_EQ(r.get(16), 0xFFFFu);
    auto ext = find_start_codes(b, 0xB5);
    ASSERT_EQ(ext.size(), 2u);
    bit_reader x(b, ext[1] + 4);
    EXPECT_EQ(x.get(4), 7u);
    EXPECT_EQ(x.get(16), 0xFFF0u);  // two offsets for an interlaced frame without repeat
    EXPECT_EQ(x.get(1), 1u);
    EXPECT_EQ(x.get(16), 8u);
    EXPECT_EQ(x.get(1), 1u);
    EXPECT_EQ(x.get(16), 1u);
    x.get(1);
    EXPECT_EQ(x.get(16), 2u);
    // A 4-bit identifier and 2 * 34 bits, each offset pair being 16 + 1 + 16 + 1, make 72 bits or
    // 9 bytes. The stream ends there, so the third table entry was not written.
    EXPECT_EQ(b.size(), ext[1] + 4 + (4 + 2 * 34 + 7) / 8);
}

// Both refusals must leave nothing behind, since the expected bytes begin with the one accepted
// call. 0 0 1 inside the data would read as a start code prefix; 0 0 2 does not.
TEST(UserData, DataHoldingAStartCodeIsNotWritten)
{
    header_fixture f;
    const uint8_t bad[] = {1, 2, 0, 0, 1, 5};
    const uint8_t good[] = {0, 0, 2, 0, 0};
    EXPECT_FALSE(put_user_data(f.e.get(), bad, sizeof bad));
    EXPECT_FALSE(put_user_data(f.e.get(), good, 0));
    EXPECT_TRUE(put_user_data(f.e.get(), good, sizeof good));
    const auto& b = f.finish();
    EXPECT_EQ(b, (std::vector<uint8_t>{0, 0, 1, 0xB2, 0, 0, 2, 0, 0}));
    ASSERT_EQ(f.host.aux.size(), 1u);
    // Five bytes of data were written but 3 are announced, so this size is not the length of the
    // data.
    EXPECT_EQ(f.host.aux[0].size, 3u);
}

TEST(UserData, TimeCodeBlockHoldsBcdDigits)
{
    header_fixture f;
    f.e->picture.gop_first_number = 90000;
    // 90000 + 1528 pictures at 25 per second are one hour, 61 seconds and 3 pictures, which is
    // 01:01:01 and picture 3.
    f.e->picture.temporal_reference = 25 * 61 + 3;
    put_time_code_user_data(f.e.get());
    const auto& b = f.finish();
    ASSERT_EQ(b.size(), 4u + 12u);
    bit_reader r(b, 4);
    EXPECT_EQ(r.get(16), 1u);
    EXPECT_EQ(r.get(8), 3u);
    // The 32 bits of digits come in two halves with a 1 bit between them.
    const uint32_t high = r.get(16);
    EXPECT_EQ(r.get(1), 1u);
    const uint32_t low = r.get(16);
    const uint32_t v = high << 16 | low;
    EXPECT_EQ(v, 0x03010101u) << "01:01:01, picture 03";
}
