/*
 * Covers the MicroMV, DVHS and HDV rules with rows that edit a preset record and name the code and
 * the single message expected. The DVHS and HDV HD1 checks judge a record by its level, so dvhs_sd
 * and hd1_sd first turn the preset into a Main level record, and rows then spoil one field of it.
 * These helpers describe a 576-line picture, which NTSC rows have to adjust. Rows that name a
 * checker call it directly instead of going through vantorVideoChkSettings.
 */
#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"
#include "settings/motion_effort.h"

namespace {

constexpr uint32_t micromv = KOLVANE_PRESET_MMV;
constexpr uint32_t dvhs = KOLVANE_PRESET_DVHS;
constexpr uint32_t hd1 = KOLVANE_PRESET_HDV_HD1;
constexpr uint32_t hd2 = KOLVANE_PRESET_HDV_HD2;

void set_size(mpeg_v_settings& s, int32_t width, int32_t height) {
    s.horizontal_size = width;
    s.vertical_size = height;
}

// Clears the frame flag together with the sequence flag, so the two agree. Rows that clear
// progressive_sequence alone leave progressive_frame as the preset set it.
void set_interlaced(mpeg_v_settings& s) {
    s.progressive_sequence = 0;
    s.progressive_frame = 0;
}

// DVHS at Main level: a 25 Hz 720 x 576 progressive record within the level's limits.
void dvhs_sd(mpeg_v_settings& s) {
    // Main level moves the record from the HDTV rules to the SDTV ones: 720 x 576 at code 3 passes
    // here, but under the preset's own level the same size and rate give V204. The progressive
    // flags aren't touched and come from the preset. Call this before a row's own edits, since it
    // overwrites size and rate.
    s.level = MPEG2_LEVEL_MAIN;
    set_size(s, 720, 576);
    s.frame_rate_code = 3;
    // 112 units of 16384 bits is 1835008 bits, the most that Main level allows in MPEG-2.
    s.vbv_buffer_size = 112;
    // The three rates must stay ordered, 0 <= 8e6 <= 9e6, and within Main level's 15 Mbit/s.
    s.avg_bit_rate = 8e6;
    s.max_bit_rate = 9e6;
    s.min_bit_rate = 0;
}

// HDV HD1 at Main level: 720 x 576 progressive at 25 Hz.
void hd1_sd(mpeg_v_settings& s) {
    // The frame rate is left to the preset, 25 Hz for PAL, so this has no line for it. Unlike
    // dvhs_sd it sets bit_rate, the constant rate, and no average or maximum.
    s.level = MPEG2_LEVEL_MAIN;
    set_size(s, 720, 576);
    s.vbv_buffer_size = 112;
    s.bit_rate = 12e6;
}

// The PAL flag selects the limits: GOP up to 12 for PAL and 15 for NTSC, so 13 and 16 are the
// first values refused. Heights and rates split the same way, with 576 lines at 25 fps against 480
// at 29.97; code 5, exactly 30 Hz, is refused as well.
TEST(CheckCamcorder, MicroMv) {
    const check_case cases[] = {
        {"High profile", micromv, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x13000, "V180:Invalid video profile for MicroMV, should be main"},
        {"High-1440 level", micromv, true,
         [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_HIGH_1440; }, 0x13001,
         "V181:Invalid video level for MicroMV, should be main"},
        {"PAL GOP of 13", micromv, true, [](mpeg_v_settings& s) { s.i_frame_distance = 13; },
         0x13002, "V182:Invalid video I frame distance (13) for PAL MicroMV, should be <= 12"},
        {"PAL 480 lines", micromv, true, [](mpeg_v_settings& s) { s.vertical_size = 480; }, 0x13003,
         "V183:Invalid video vertical size (480) for PAL MicroMV, should be 576"},
        {"PAL at 50 Hz", micromv, true, [](mpeg_v_settings& s) { s.frame_rate_code = 6; }, 0x13004,
         "V184:Invalid video frame rate (50.00) for PAL MicroMV, should be 25 fps", check_micromv},
        {"NTSC GOP of 16", micromv, false, [](mpeg_v_settings& s) { s.i_frame_distance = 16; },
         0x13002, "V185:Invalid video I frame distance (16) for NTSC MicroMV, should be <= 15"},
        {"NTSC 288 lines", micromv, false, [](mpeg_v_settings& s) { s.vertical_size = 288; }, 0x13003,
         "V186:Invalid video vertical size (288) for NTSC MicroMV, should be 480"},
        {"NTSC at 30 Hz", micromv, false, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x13004,
         "V187:Invalid video frame rate (30.00) for NTSC MicroMV, should be 29.97 fps"},
        {"M 4", micromv, true,
         [](mpeg_v_settings& s) {
             // Distance 4 is the first above the limit of 3. The performance settings are applied
             // after it, and V188 must still be the only message.
             s.p_frame_distance = 4;
             vantorVideoPerformance(&s, 0, 16);
         },
         0x13005, "V188:Invalid video P frame distance (4) for MicroMV, should be <= 3"},
        {"no repeated sequence header", micromv, true,
         [](mpeg_v_settings& s) { s.write_seq_header = 0; }, 0x13006,
         "V189:Invalid write sequence header setting (disabled) for MicroMV, should be enabled"},
        {"square pels", micromv, true, [](mpeg_v_settings& s) { s.aspect_ratio = 1; }, 0x13007,
         "V190:Invalid video aspect ratio for MicroMV, should be 4:3 or 16:9"},
        {"704 wide", micromv, true, [](mpeg_v_settings& s) { s.horizontal_size = 704; }, 0x13008,
         "V191:Invalid video horizontal size(704) for MicroMV, should be 720"},
    };
    expect_check_cases(cases);
}

// Height is judged alone and together with the width: 288 lines suit PAL and pass the first rule,
// yet 720 x 288 gives 0x14006. The profile and level rows skip dvhs_sd because their faults don't
// depend on the picture.
TEST(CheckCamcorder, DvhsStandardDefinition) {
    const check_case cases[] = {
        {"High profile", dvhs, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x14000, "V192:Invalid video profile for DVHS, should be main"},
        {"Low level", dvhs, true, [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_LOW; }, 0x14001,
         "V193:Invalid video level for DVHS, should be main, high1440 or high", check_dvhs},
        {"Main level 720 x 576", dvhs, true, dvhs_sd, 0, nullptr},
        {"PAL 480 lines", dvhs, true,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             s.vertical_size = 480;
         },
         0x14002, "V194:Invalid video vertical size (480) for PAL DVHS SDTV, should be 576 or 288"},
        {"PAL at 50 Hz", dvhs, true,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             s.frame_rate_code = 6;
         },
         0x14003, "V195:Invalid video frame rate (50.00) for PAL DVHS SDTV, should be 25 fps",
         check_dvhs},
        {"NTSC 288 lines", dvhs, false,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             // 29.97 Hz replaces the helper's 25 Hz, which isn't an NTSC rate, so that the height
             // is the one fault: 288 lines suit PAL but not NTSC.
             s.frame_rate_code = 4;
             s.vertical_size = 288;
         },
         0x14002, "V196:Invalid video vertical size (288) for NTSC DVHS SDTV, should be 480 or 240"},
        {"NTSC at 59.94 Hz", dvhs, false,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             s.frame_rate_code = 7;
             s.vertical_size = 480;
         },
         0x14003,
         "V197:Invalid video frame rate (59.94) for NTSC DVHS SDTV, should be 23.976, 24, 29.97 or "
         "30 fps",
         check_dvhs},
        {"interlaced at 23.976 Hz", dvhs, false,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             // 23.976 Hz is a legal NTSC rate here, as V197 lists it, but it demands a progressive
             // sequence.
             s.frame_rate_code = 1;
             s.vertical_size = 480;
             s.progressive_sequence = 0;
         },
         0x14008, "V222:Invalid video progressive sequence (0) for DVHS SDTV, should be 1"},
        {"720 x 288", dvhs, true,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             s.vertical_size = 288;
         },
         0x14006,
         "V223:Invalid video horizontal size(720)/vertical size(288) combination for DVHS SDTV, "
         "vertical size should be 480 or 576"},
        {"704 x 576", dvhs, true,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             s.horizontal_size = 704;
         },
         0x14006,
         "V224:Invalid video horizontal size(704)/vertical size(576) combination for DVHS SDTV, "
         "vertical size should be 480"},
        {"352 x 288 interlaced", dvhs, true,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             // 352 x 288 is a valid pair, unlike 720 x 288, so the cleared flag is what V227
             // reports.
             set_size(s, 352, 288);
             s.progressive_sequence = 0;
         },
         0x14008, "V227:Invalid video progressive sequence (0) for DVHS SDTV, should be 1"},
        {"600 wide", dvhs, true,
         [](mpeg_v_settings& s) {
             dvhs_sd(s);
             s.horizontal_size = 600;
         },
         0x14006,
         "V228:Invalid video horizontal size (600) for DVHS, should be 720, 704, 640, 544, 480 or 352"},
    };
    expect_check_cases(cases);
}

// The preset picture is 1280 x 720 progressive at 16:9, so rows that edit one field test it
// against those values. Scanning depends on the size: 1280 x 720 has to be progressive, 1440 x
// 1080 has to be interlaced, and 1920 x 1080 has to be progressive at 23.976 Hz.
TEST(CheckCamcorder, DvhsHighDefinition) {
    const check_case cases[] = {
        {"PAL 480 lines", dvhs, true, [](mpeg_v_settings& s) { s.vertical_size = 480; }, 0x14002,
         "V198:Invalid video vertical size (480) for PAL DVHS HDTV, should be 576, 720 or 1080"},
        {"NTSC 576 lines", dvhs, false, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x14002,
         "V199:Invalid video vertical size (576) for NTSC DVHS HDTV, should be 480, 720 or 1080"},
        {"1280 x 576", dvhs, true, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x14006,
         "V207:Invalid video horizontal size(1280)/vertical size(576) combination for DVHS HDTV, "
         "vertical size should be 720"},
        {"1280 x 720 4:3", dvhs, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x14007,
         "V208:Invalid video aspect ratio for DVHS HDTV, should be 16:9"},
        {"1280 x 720 interlaced", dvhs, true, [](mpeg_v_settings& s) { s.progressive_sequence = 0; },
         0x14008, "V209:Invalid video progressive sequence (0) for DVHS HDTV, should be 1"},
        {"1440 x 1080 progressive", dvhs, true,
         [](mpeg_v_settings& s) {
             // The level is changed to match a width of 1440, and code 3, 25 Hz, keeps the rate
             // legal, so that progressive scanning is the fault left.
             s.level = MPEG2_LEVEL_HIGH_1440;
             set_size(s, 1440, 1080);
             s.frame_rate_code = 3;
         },
         0x14008, "V215:Invalid video progressive sequence (1) for DVHS HDTV, should be 0"},
        {"1440 x 1080 at 23.976 Hz", dvhs, false,
         [](mpeg_v_settings& s) {
             s.level = MPEG2_LEVEL_HIGH_1440;
             set_size(s, 1440, 1080);
             // 24000/1001 is 23.976, which two decimals round to the 23.98 in the message.
             s.frame_rate_code = 1;
             // Without this the interlacing rule for 1440 x 1080 would be broken too, and the row
             // is about the rate.
             set_interlaced(s);
         },
         0x14003,
         "V213:Invalid video frame rate (23.98) for NTSC DVHS HDTV, should be 29.97 or 30 fps"},
        {"1920 x 1080 4:3", dvhs, true,
         [](mpeg_v_settings& s) {
             set_size(s, 1920, 1080);
             s.frame_rate_code = 3;
             set_interlaced(s);
             s.aspect_ratio = 2;
         },
         0x14007, "V219:Invalid video aspect ratio for DVHS HDTV, should be 16:9"},
        {"1920 x 1080 interlaced at 23.976 Hz", dvhs, false,
         [](mpeg_v_settings& s) {
             set_size(s, 1920, 1080);
             // The same code 1 that 1440 x 1080 refuses outright is accepted at 1920 x 1080, on
             // condition that the sequence is progressive; hence 0x14008 and not 0x14003.
             s.frame_rate_code = 1;
             set_interlaced(s);
         },
         0x14008, "V220:Invalid video progressive sequence (0) for DVHS HDTV, should be 1"},
        {"720 x 576 at 25 Hz", dvhs, true,
         [](mpeg_v_settings& s) {
             set_size(s, 720, 576);
             // 25 Hz passes for this size at Main level, but at the preset's level a 720 wide
             // picture needs 50 fps in PAL.
             s.frame_rate_code = 3;
         },
         0x14003, "V204:Invalid video frame rate (25.00) for PAL DVHS 720 HDTV, should be 50 fps"},
        {"720 x 480 at 29.97 Hz", dvhs, false,
         [](mpeg_v_settings& s) {
             set_size(s, 720, 480);
             s.frame_rate_code = 4;
         },
         0x14003,
         "V205:Invalid video frame rate (29.97) for NTSC DVHS 720 HDTV, should be 59.97 fps"},
        {"1000 wide", dvhs, true, [](mpeg_v_settings& s) { s.horizontal_size = 1000; }, 0x14006,
         "V221:Invalid video horizontal size (1000) for DVHS HDTV, should be 720, 1280, 1440 or 1920"},
    };
    expect_check_cases(cases);
}

// Rows without hd1_sd start from the preset's 1280 x 720 progressive record. GOP limits are 15 for
// PAL and 18 for NTSC, so 16 and 19 are the first refused. Code 0x16003 covers both a height the
// system lacks, such as 1080, and a valid height at the wrong width, such as 576 at 1280; the
// message tells them apart.
TEST(CheckCamcorder, HdvHd1) {
    const check_case cases[] = {
        {"High profile", hd1, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x16000, "V258:Invalid video profile for HDV, should be main"},
        {"Low level", hd1, true, [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_LOW; }, 0x16001,
         "V259:Invalid video level for HDV HD1, should be main, high1440 or high", check_hdv_hd1},
        {"PAL GOP of 16", hd1, true, [](mpeg_v_settings& s) { s.i_frame_distance = 16; }, 0x16002,
         "V260:Invalid video GOP size (16) for PAL HDV, should be <= 15"},
        {"NTSC GOP of 19", hd1, false, [](mpeg_v_settings& s) { s.i_frame_distance = 19; }, 0x16002,
         "V261:Invalid video GOP size (19) for NTSC HDV, should be <= 18"},
        {"Main level 720 x 576", hd1, true, hd1_sd, 0, nullptr},
        {"Main level PAL 480 lines", hd1, true,
         [](mpeg_v_settings& s) {
             hd1_sd(s);
             s.vertical_size = 480;
         },
         0x16003, "V262:Invalid video vertical size (480) for PAL HDV HD1, should be 576"},
        {"Main level NTSC at 30 Hz", hd1, false,
         [](mpeg_v_settings& s) {
             hd1_sd(s);
             s.vertical_size = 480;
             // Code 5 is exactly 30 Hz; HD1 takes 29.97 and 23.976 but not the round figure. The
             // height is set to 480 first because the helper leaves 576, a PAL height.
             s.frame_rate_code = 5;
         },
         0x16004,
         "V265:Invalid video frame rate (30.00) for NTSC HDV HD1, should be 23.976 or 29.97 fps"},
        {"Main level 704 wide", hd1, true,
         [](mpeg_v_settings& s) {
             hd1_sd(s);
             s.horizontal_size = 704;
         },
         0x16007, "V275:Invalid video horizontal size (704) for HDV HD1, should be 720 or 1280"},
        {"576p at 25 Hz with 2:2p pulldown", hd1, true,
         [](mpeg_v_settings& s) {
             set_size(s, 720, 576);
             // Pulldown makes the difference: each 25 Hz frame is shown twice, 25 x 2 = 50, which
             // meets the 50 fps that the next row misses without it.
             s.pulldown = 7;
         },
         0, nullptr},
        {"576p at 25 Hz without pulldown", hd1, true, [](mpeg_v_settings& s) { set_size(s, 720, 576); },
         0x16004, "V271:Invalid video frame rate (25.00) for PAL HDV 576P HD1, should be 50 fps"},
        {"480p at 29.97 Hz", hd1, false, [](mpeg_v_settings& s) { set_size(s, 720, 480); }, 0x16004,
         "V272:Invalid video frame rate (29.97) for NTSC HDV 480P HD1, should be 59.97 fps"},
        {"PAL 1080 lines", hd1, true, [](mpeg_v_settings& s) { s.vertical_size = 1080; }, 0x16003,
         "V266:Invalid video vertical size (1080) for PAL HDV HD1, should be 576 or 720"},
        {"NTSC 1080 lines", hd1, false, [](mpeg_v_settings& s) { s.vertical_size = 1080; }, 0x16003,
         "V267:Invalid video vertical size (1080) for NTSC HDV HD1, should be 480 or 720"},
        {"1280 x 576", hd1, true, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x16003,
         "V273:Invalid video horizontal size(1280)/vertical size(576) combination for HDV 1280 HD1, "
         "vertical size should be 720"},
        {"1280 x 720 4:3", hd1, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x16006,
         "V274:Invalid video aspect ratio for HDV 720P HD1, should be 16:9"},
        {"1440 wide", hd1, true, [](mpeg_v_settings& s) { s.horizontal_size = 1440; }, 0x16007,
         "V275:Invalid video horizontal size (1440) for HDV HD1, should be 720 or 1280"},
        {"interlaced", hd1, true, [](mpeg_v_settings& s) { s.progressive_sequence = 0; }, 0x16008,
         "V276:Invalid video progressive sequence (0) for HDV HD1, should be 1"},
    };
    expect_check_cases(cases);
}

// HD2 is narrower than HD1: its level, size and colour values each have one accepted setting, and
// the rate must be constant. A fraction of a bit is ignored, so 25000000.9 passes while 24999999
// fails. For NTSC, code 1 passes beside code 4. The GOP row expects the same V260 and 0x16002 as
// HD1, since that rule is common to HDV.
TEST(CheckCamcorder, HdvHd2) {
    const check_case cases[] = {
        {"High level", hd2, true, [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_HIGH; }, 0x16001,
         "V277:Invalid video level for HDV HD2, should be high1440"},
        {"PAL at 50 Hz", hd2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 6; }, 0x16004,
         "V278:Invalid video frame rate code (6) for PAL HDV HD2, should be 3", check_hdv_hd2},
        {"23.976 Hz is NTSC", hd2, false, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0,
         nullptr},
        {"NTSC at 30 Hz", hd2, false, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x16004,
         "V279:Invalid video frame rate code (5) for NTSC HDV HD2, should be 4"},
        {"PAL GOP of 16", hd2, true, [](mpeg_v_settings& s) { s.i_frame_distance = 16; }, 0x16002,
         "V260:Invalid video GOP size (16) for PAL HDV, should be <= 15"},
        {"1280 wide", hd2, true, [](mpeg_v_settings& s) { s.horizontal_size = 1280; }, 0x16007,
         "V280:Invalid video horizontal size (1280) for HDV HD2, should be 1440"},
        {"1088 lines", hd2, true, [](mpeg_v_settings& s) { s.vertical_size = 1088; }, 0x16003,
         "V281:Invalid video vertical size (1088) for HDV HD2, should be 1080"},
        {"no repeated sequence header", hd2, true, [](mpeg_v_settings& s) { s.write_seq_header = 0; },
         0x16005, "V268:Invalid write sequence header setting (disabled) for HDV, should be enabled"},
        {"4:3", hd2, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x16006,
         "V282:Invalid video aspect ratio for HDV HD2, should be 16:9"},
        {"VBR", hd2, true,
         [](mpeg_v_settings& s) {
             s.bit_rate_mode = BIT_RATE_MODE_VBR;
             s.fixed_vbv_delay = 1;
         },
         0x16009, "V283:Invalid video variable bitrate for HDV HD2, should be constant"},
        {"a fraction above 25 Mbit/s", hd2, true, [](mpeg_v_settings& s) { s.bit_rate = 25000000.9; },
         0, nullptr},
        {"below 25 Mbit/s", hd2, true, [](mpeg_v_settings& s) { s.bit_rate = 24999999; }, 0x1600A,
         "V284:Invalid video bitrate (24999999) for HDV HD2, should be 25000000 Mbps"},
        {"progressive", hd2, true,
         [](mpeg_v_settings& s) {
             s.progressive_sequence = 1;
             // A progressive sequence in MPEG-2 may hold only progressive frames with frame
             // prediction and frame DCT, and top field first has no place there without repeated
             // frames. These flags follow the sequence flag so that V285 is the one fault.
             s.progressive_frame = 1;
             for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
             s.topfirst = 0;
         },
         0x16008, "V285:Invalid video progressive sequence (1) for HDV HD2, should be 0"},
        {"colour primaries", hd2, true, [](mpeg_v_settings& s) { s.colour_primaries = 5; }, 0x1600B,
         "V286:Invalid video color primaries (5) for HDV HD2, should be 1"},
        {"transfer characteristics", hd2, true,
         [](mpeg_v_settings& s) { s.transfer_characteristics = 4; }, 0x1600C,
         "V287:Invalid video transfer characteristics (4) for HDV HD2, should be 1"},
        {"matrix coefficients", hd2, true, [](mpeg_v_settings& s) { s.matrix_coefficients = 6; },
         0x1600D, "V288:Invalid video matrix coefficients (6) for HDV HD2, should be 1"},
        {"sequence end code", hd2, true, [](mpeg_v_settings& s) { s.write_seq_end_code = 1; },
         0x1600E, "V289:Invalid video sequence end code (1) for HDV HD2, should be 0"},
    };
    // The three colour rows each move one field off 1 and have their own code, 0x1600B to 0x1600D,
    // so a mismatch points to a single field.
    expect_check_cases(cases);
}

}  // namespace
