/*
 * Checks the error code and message text of the DVB, ATSC and CableLabs rules with tables of small
 * record changes. A row's preset code and PAL flag pick the starting record, its lambda or helper
 * edits that record in place, and expect_check_cases compares the result. Rows naming check_dvb,
 * check_atsc or check_cablelabs call that function directly; the others go through
 * vantorVideoChkSettings. A passing row has code 0 and a null message, so anything printed fails
 * it. A failing row must break one reported rule and leave the rest of the record acceptable, or a
 * second message would spoil the match.
 */
#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"
#include "settings/motion_effort.h"

namespace {

constexpr uint32_t dvb = KOLVANE_PRESET_DVB;
constexpr uint32_t atsc = KOLVANE_PRESET_ATSC;
constexpr uint32_t atsc_hdr = KOLVANE_PRESET_ATSC_HDR;
constexpr uint32_t cablelabs = 24;

// Rates are in bits per second, with avg no higher than max. The callers stay within the CableLabs
// limits, 18e6 under 18100000 and 3180000 exactly on its own, so the rate rule stays silent and
// the rows test whether VBR is accepted: HD takes it, SD answers V406.
void make_vbr(mpeg_v_settings& s, double avg, double max) {
    s.bit_rate_mode = BIT_RATE_MODE_VBR;
    s.fixed_vbv_delay = 1;
    s.min_bit_rate = 0;
    s.avg_bit_rate = avg;
    s.max_bit_rate = max;
}

void set_size(mpeg_v_settings& s, int32_t width, int32_t height) {
    s.horizontal_size = width;
    s.vertical_size = height;
}

// Starting point for the high definition rows. Call it before a row's own edits: it overwrites
// level, aspect ratio and both sizes, so a later call would undo, say, the 1440 width that V404
// needs. Bit rate, frame rate and GOP stay as the preset left them.
void cablelabs_hd(mpeg_v_settings& s) {
    s.level = MPEG2_LEVEL_HIGH;
    // Aspect code 3 is 16:9 and 2 is 4:3, as in the MPEG-2 sequence header.
    s.aspect_ratio = 3;
    set_size(s, 1920, 1080);
}

// Height is judged twice. PAL allows 576 or 288, so 480 gives 0x12001; 288 gets past that rule but
// fails with 0x12006 at 720 wide, while 352 x 288 passes. Frame rate codes follow MPEG-2: 6 is 50
// Hz and 7 is 59.94 Hz, which the messages print with two decimals.
TEST(CheckBroadcast, Dvb) {
    const check_case cases[] = {
        {"High profile", dvb, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x12000, "V167:Invalid video profile (1) for DVB, should be simple or main"},
        {"PAL 480 lines", dvb, true, [](mpeg_v_settings& s) { s.vertical_size = 480; }, 0x12001,
         "V168:Invalid video vertical size (480) for PAL DVB SDTV, should be 576 or 288"},
        {"PAL at 50 Hz", dvb, true, [](mpeg_v_settings& s) { s.frame_rate_code = 6; }, 0x12002,
         "V169:Invalid video frame rate (50.00) for PAL DVB SDTV, should be 25fps", check_dvb},
        {"NTSC 288 lines", dvb, false, [](mpeg_v_settings& s) { s.vertical_size = 288; }, 0x12001,
         "V170:Invalid video vertical size (288) for NTSC DVB SDTV, should be 480 or 240"},
        {"NTSC at 59.94 Hz", dvb, false, [](mpeg_v_settings& s) { s.frame_rate_code = 7; }, 0x12002,
         "V171:Invalid video frame rate (59.94) for NTSC DVB SDTV, should be 23.976, 24, 29.97 or "
         "30 fps",
         check_dvb},
        {"4:2:2", dvb, true, [](mpeg_v_settings& s) { s.chroma_format = 2; }, 0x12003,
         "V172:Invalid video chroma format for DVB, must be 4:2:0", check_dvb},
        {"no repeated sequence header", dvb, true, [](mpeg_v_settings& s) { s.write_seq_header = 0; },
         0x12004, "V173:Invalid write sequence header setting (disabled) for DVB, should be enabled"},
        {"High-1440 level 1440 x 1080 16:9", dvb, true,
         [](mpeg_v_settings& s) {
             // At this level the HDTV rules apply, so 1080 lines pass even though the PAL SDTV
             // rule takes just 576 or 288.
             s.level = MPEG2_LEVEL_HIGH_1440;
             set_size(s, 1440, 1080);
             s.aspect_ratio = 3;
         },
         0, nullptr},
        {"High-1440 level 4:3", dvb, true,
         [](mpeg_v_settings& s) {
             s.level = MPEG2_LEVEL_HIGH_1440;
             // The aspect ratio stays at the preset's 4:3. That is the sole difference from the
             // row before, which passes with 16:9, so V174 must come from the ratio.
             set_size(s, 1440, 1080);
         },
         0x12005, "V174:Invalid video aspect ratio for DVB HDTV, should be 16:9 or 2.21:1"},
        {"640 x 576", dvb, true, [](mpeg_v_settings& s) { s.horizontal_size = 640; }, 0x12006,
         "V176:Invalid video horizontal size(640)/vertical size(576) combination for DVB SDTV, "
         "vertical size should be 480"},
        {"720 x 288", dvb, true, [](mpeg_v_settings& s) { s.vertical_size = 288; }, 0x12006,
         "V175:Invalid video horizontal size(720)/vertical size(288) combination for DVB SDTV, "
         "vertical size should be 480 or 576"},
        {"352 x 288", dvb, true, [](mpeg_v_settings& s) { set_size(s, 352, 288); }, 0, nullptr},
        {"704 wide", dvb, true, [](mpeg_v_settings& s) { s.horizontal_size = 704; }, 0x12006,
         "V179:Invalid video horizontal size (704) for DVB, should be 720, 640, 544, 480 or 352"},
    };
    // The 704 row keeps the preset's 576 lines. That width isn't in the DVB list at all, so V179
    // is expected rather than a size combination message, though both use 0x12006.
    expect_check_cases(cases);
}

// The rate cap depends on preset and system: 30e6 breaks the 19400000 limit on the NTSC record,
// yet the PAL record passes with the same value, and the HDR preset allows up to 38800000. The
// NTSC preset picture is 1920 x 1080 interlaced at 16:9, so a row that edits one field still has
// those values in the others.
TEST(CheckBroadcast, Atsc) {
    const check_case cases[] = {
        {"High profile", atsc, false, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x15000, "V229:Invalid video profile (1) for ATSC HDTV, should be main"},
        {"PAL 480 lines", atsc, true, [](mpeg_v_settings& s) { set_size(s, 720, 480); }, 0x15001,
         "V230:Invalid video vertical size (480) for PAL ATSC HDTV, should be 288, 576, 720 or 1080"},
        {"NTSC 576 lines", atsc, false, [](mpeg_v_settings& s) { set_size(s, 720, 576); }, 0x15001,
         "V231:Invalid video vertical size (576) for NTSC ATSC HDTV, should be 480, 720 or 1080"},
        {"small pictures at 59.94 Hz", atsc, false,
         [](mpeg_v_settings& s) {
             // This size raises no complaint of its own, so the rate is the one expected fault:
             // code 7 is 59.94 Hz and the message allows at most 30 fps.
             set_size(s, 352, 480);
             s.frame_rate_code = 7;
         },
         0x15002,
         "V232:Invalid video frame rate (59.94) for ATSC HDTV, should be 23.976, 24, 25, 29.97 or 30 "
         "fps"},
        {"NTSC ATSC at 30 Mbit/s", atsc, false, [](mpeg_v_settings& s) { s.max_bit_rate = 30e6; },
         0x15003, "V234:Invalid video bit rate(30000000) for ATSC, must be <= 19400000"},
        {"PAL ATSC at 30 Mbit/s", atsc, true, [](mpeg_v_settings& s) { s.max_bit_rate = 30e6; }, 0,
         nullptr},
        {"ATSC HDR above 38.8 Mbit/s", atsc_hdr, false,
         [](mpeg_v_settings& s) { s.max_bit_rate = 38800001; }, 0x15003,
         "V233:Invalid video bit rate(38800001) for ATSC HDR, must be <= 38800000"},
        {"4:2:2", atsc, false, [](mpeg_v_settings& s) { s.chroma_format = 2; }, 0x15004,
         "V235:Invalid video chroma format for ATSC HDTV, must be 4:2:0", check_atsc},
        {"vbv size", atsc, false, [](mpeg_v_settings& s) { s.vbv_buffer_size = 489; }, 0x15005,
         "V236:Invalid video vbv buffer size (489) for ATSC HDTV, should be <= 488"},
        {"no repeated sequence header", atsc, false,
         [](mpeg_v_settings& s) { s.write_seq_header = 0; }, 0x15006,
         "V237:Invalid write sequence header setting (disabled) for ATSC HDTV, should be enabled"},
        {"1920 x 1080 interlaced at 23.976 Hz", atsc, false,
         [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0x15009,
         "V240:Invalid video progressive sequence (0) for ATSC HDTV, should be 1"},
        {"1920 wide 4:3", atsc, false, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x15008,
         "V244:Invalid video aspect ratio for ATSC HDTV, should be square or 16:9"},
        {"1280 x 1080", atsc, false, [](mpeg_v_settings& s) { s.horizontal_size = 1280; }, 0x15007,
         "V243:Invalid video horizontal size(1280)/vertical size(1080) combination for ATSC HDTV, "
         "vertical size should be 720"},
        {"1280 x 720 interlaced", atsc, false, [](mpeg_v_settings& s) { set_size(s, 1280, 720); },
         0x15009, "V240:Invalid video progressive sequence (0) for ATSC HDTV, should be 1"},
        {"720 x 480", atsc, false, [](mpeg_v_settings& s) { set_size(s, 720, 480); }, 0x15007,
         "V241:Invalid video horizontal size(720)/vertical size(480) combination for ATSC HDTV, "
         "vertical size should be 480 or 576"},
        {"704 x 480", atsc, false, [](mpeg_v_settings& s) { set_size(s, 704, 480); }, 0, nullptr},
        {"640 x 480 16:9", atsc, false, [](mpeg_v_settings& s) { set_size(s, 640, 480); }, 0x15008,
         "V242:Invalid video aspect ratio for ATSC HDTV, should be square or 4:3"},
        {"704 x 480 at 23.976 Hz interlaced", atsc, false,
         [](mpeg_v_settings& s) {
             // 704 x 480 passes in an earlier row, interlaced and at 16:9. Here the film rate is
             // what makes interlacing an error: code 1 is 23.976 Hz, and the sequence must then be
             // progressive.
             set_size(s, 704, 480);
             s.frame_rate_code = 1;
         },
         0x15009, "V240:Invalid video progressive sequence (0) for ATSC HDTV, should be 1"},
        {"PAL 352 x 288 interlaced", atsc, true, [](mpeg_v_settings& s) { set_size(s, 352, 288); },
         0x15009, "V240:Invalid video progressive sequence (0) for ATSC HDTV, should be 1"},
        {"PAL 352 x 720", atsc, true, [](mpeg_v_settings& s) { set_size(s, 352, 720); }, 0x15007,
         "V238:Invalid video horizontal size(352)/vertical size(720) combination for ATSC HDTV, "
         "vertical size should be 288 or 576"},
        {"1000 wide", atsc, false, [](mpeg_v_settings& s) { s.horizontal_size = 1000; }, 0x15007,
         "V247:Invalid video horizontal size (1000) for ATSC HDTV, should be 352, 480, 544, 640, "
         "704, 720, 1280 or 1920"},
    };
    // The aspect rule varies with width: the preset's 16:9 passes at 704 x 480 but gives 0x15008
    // at 640 x 480, where square or 4:3 is wanted.
    expect_check_cases(cases);
}

// High definition rows go through cablelabs_hd; the rest keep the preset's standard definition
// picture. Both kinds share codes: 0x17007 is V403 above 18100000 and V407 above 3180000, so the
// message number tells which limit was hit. Codes run on in hex, with 0x1700A and 0x1700B after
// 0x17009.
TEST(CheckBroadcast, CableLabs) {
    const check_case cases[] = {
        {"High profile", cablelabs, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x17000, "V400:Invalid video profile for CableLabs, should be main"},
        {"High-1440 level", cablelabs, true,
         [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_HIGH_1440; }, 0x17001,
         "V401:Invalid video level for CableLabs, should be main or high"},
        {"high definition", cablelabs, true, cablelabs_hd, 0, nullptr},
        {"high definition in VBR mode", cablelabs, true,
         [](mpeg_v_settings& s) {
             cablelabs_hd(s);
             make_vbr(s, 15e6, 18e6);
         },
         0, nullptr},
        {"high definition 4:3", cablelabs, true,
         [](mpeg_v_settings& s) {
             cablelabs_hd(s);
             // Replaces the 16:9 that cablelabs_hd has just set; swapping the two lines would
             // leave a record that passes.
             s.aspect_ratio = 2;
         },
         0x17002, "V402:Invalid video aspect ratio for HD CableLabs, should be 16:9"},
        {"high definition rate", cablelabs, true,
         [](mpeg_v_settings& s) {
             cablelabs_hd(s);
             s.bit_rate = 18100001;
         },
         0x17007, "V403:Invalid video bitrate (18100001) for HD CableLabs, should be <= 18100000 Mbps"},
        {"high definition 1440 wide", cablelabs, true,
         [](mpeg_v_settings& s) {
             cablelabs_hd(s);
             s.horizontal_size = 1440;
         },
         0x1700A, "V404:Invalid video horizontal size (1440) for HD CableLabs, should be 1920"},
        {"standard definition 16:9", cablelabs, true, [](mpeg_v_settings& s) { s.aspect_ratio = 3; },
         0x17002, "V405:Invalid video aspect ratio for SD CableLabs, should be 4:3"},
        {"standard definition VBR", cablelabs, true,
         [](mpeg_v_settings& s) { make_vbr(s, 3e6, 3180000); }, 0x17006,
         "V406:Invalid video variable bitrate for CableLabs, should be constant"},
        {"standard definition rate", cablelabs, true,
         [](mpeg_v_settings& s) { s.bit_rate = 3180001; }, 0x17007,
         "V407:Invalid video bitrate (3180001) for SD CableLabs, should be <= 3180000 Mbps"},
        {"standard definition 720 wide", cablelabs, true,
         [](mpeg_v_settings& s) { s.horizontal_size = 720; }, 0x1700A,
         "V408:Invalid video horizontal size (720) for SD CableLabs, should be 528 or 352"},
        {"PAL at 50 Hz", cablelabs, true, [](mpeg_v_settings& s) { s.frame_rate_code = 6; }, 0x17003,
         "V409:Invalid video frame rate code (6) for PAL CableLabs, should be 3", check_cablelabs},
        {"PAL high definition 720 lines", cablelabs, true,
         [](mpeg_v_settings& s) {
             cablelabs_hd(s);
             s.vertical_size = 720;
         },
         0x1700B, "V410:Invalid video vertical size (720) for PAL HD CableLabs, should be 1080"},
        {"PAL 480 lines", cablelabs, true, [](mpeg_v_settings& s) { s.vertical_size = 480; }, 0x1700B,
         "V411:Invalid video vertical size (480) for PAL SD CableLabs, should be 576"},
        {"NTSC at 30 Hz", cablelabs, false, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x17003,
         "V412:Invalid video frame rate code (5) for NTSC CableLabs, should be 4"},
        {"NTSC high definition 720 lines", cablelabs, false,
         [](mpeg_v_settings& s) {
             // Same edits as the PAL row above; the row's PAL flag alone turns V410 into V413, and
             // the code stays 0x1700B.
             cablelabs_hd(s);
             s.vertical_size = 720;
         },
         0x1700B, "V413:Invalid video vertical size (720) for NTSC HD CableLabs, should be 1080"},
        {"NTSC 576 lines", cablelabs, false, [](mpeg_v_settings& s) { s.vertical_size = 576; },
         0x1700B, "V414:Invalid video vertical size (576) for NTSC SD CableLabs, should be 480"},
        {"GOP of 13", cablelabs, true, [](mpeg_v_settings& s) { s.i_frame_distance = 13; }, 0x17004,
         "V415:Invalid video GOP size (13) for CableLabs, should be 15 or 12"},
        {"M 2", cablelabs, true,
         [](mpeg_v_settings& s) {
             // Distance 2 is refused in favour of 3. The motion data is then set again, and V416
             // must still be the only message.
             s.p_frame_distance = 2;
             set_motion_data(&s, 7, 7);
         },
         0x17005, "V416:Invalid video P frame distance (2) for CableLabs, should be 3"},
        {"no repeated sequence header", cablelabs, true,
         [](mpeg_v_settings& s) { s.write_seq_header = 0; }, 0x17008,
         "V417:Invalid write sequence header setting (disabled) for CableLabs, should be enabled"},
        {"fieldpic 1", cablelabs, true, [](mpeg_v_settings& s) { s.fieldpic = 1; }, 0x17009,
         "V418:Invalid picture structure setting (1) for CableLabs, should be 0"},
        {"fieldpic 2", cablelabs, true, [](mpeg_v_settings& s) { s.fieldpic = 2; }, 0x17009,
         "V418:Invalid picture structure setting (2) for CableLabs, should be 0"},
    };
    // The fieldpic rows share 0x17009 and V418 and differ in the value printed, so both 1 and 2
    // are shown to be refused.
    expect_check_cases(cases);
}

}  // namespace
