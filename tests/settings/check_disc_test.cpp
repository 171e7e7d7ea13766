/*
 * Checks the disc rules for VCD, SVCD, DVD, DVD-VR and MPEG-1 DVD against tables of records that
 * each start from a preset and get a small edit. A row names the preset, PAL (true) or NTSC
 * (false), the edit, and the code and message the edit must produce; code 0 with a null message
 * means the record passes. General rules are reported ahead of disc rules, so an edit aimed at a
 * disc rule has to keep the record valid in general, or another code would win. Several disc rules
 * share one code, and then only the message tells them apart.
 */
#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"
#include "settings/motion_effort.h"

namespace {

constexpr uint32_t vcd = KOLVANE_PRESET_VCD;
constexpr uint32_t svcd = KOLVANE_PRESET_SVCD;
constexpr uint32_t dvd = KOLVANE_PRESET_DVD;
constexpr uint32_t dvd_vr = KOLVANE_PRESET_DVD_VR;
// The MPEG-1 presets share part of the DVD rules: 24 Hz gives 0x4000 and V110 here as well. Width,
// aspect ratio and height have codes of their own, 0x4012 to 0x4014.
constexpr uint32_t mpeg1_dvd = KOLVANE_PRESET_DVD_MPEG1;
constexpr uint32_t mpeg1_dvd_vr = KOLVANE_PRESET_DVD_VR_MPEG1;

// Turns a constant rate record into a variable rate one that still passes the general rules, so
// that the VCD rule against VBR (0x103) is the one that fires.
void make_vbr(mpeg_v_settings& s) {
    s.bit_rate_mode = BIT_RATE_MODE_VBR;
    // The general rule V159 wants 1 for VBR and 0 for CBR. If this kept its CBR value, the check
    // would end with 0x2003E and not reach the disc rule.
    s.fixed_vbv_delay = 1;
    s.min_bit_rate = 0;
}

// Counterpart of make_vbr, for presets that start out as VBR. The rate rules for CBR look at
// bit_rate, those for VBR at max_bit_rate, so a row has to switch the mode to reach the first
// kind.
void make_cbr(mpeg_v_settings& s) {
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
}

// Makes a record of 23.976 Hz film with pulldown, which SVCD accepts as NTSC. The members depend
// on each other: pulldown needs progressive frames (V156), and progressive frames need
// frame_pred_dct_tab set to 1 (V157).
void set_film_pulldown(mpeg_v_settings& s) {
    s.frame_rate_code = 1;
    s.pulldown = 1;
    s.progressive_frame = 1;
    // An entry left at 0 would give 0x2003C before the SVCD rules are reached.
    for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
}

// Changes M and then lets vantorVideoPerformance work on the record. Entries of motion_data below
// M are checked, so going from 3 to 4 brings motion_data[3] into play, and it must hold usable
// values before the M rule of the disc can be seen.
void set_distance(mpeg_v_settings& s, int32_t m) {
    s.p_frame_distance = m;
    // Must follow the assignment above, so that the call sees the new distance.
    vantorVideoPerformance(&s, 0, 16);
}

// The bit rate range includes both its ends. 1140000 passes as the lower bound, while 1151930 is
// one above the upper bound of 1151929 and gives 0x104.
TEST(CheckDisc, VideoCd) {
    // The frame rate, not the preset's PAL flag, decides which height is wanted. A PAL record with
    // 288 lines that is switched to code 1 (23.976 Hz) is treated as NTSC and fails for not having
    // 240 lines, and the same switch on an NTSC record passes.
    const check_case cases[] = {
        {"350 wide", vcd, true, [](mpeg_v_settings& s) { s.horizontal_size = 350; }, 0x101,
         "V092:Invalid video horizontal size (350) for VCD, should be 352"},
        {"24 Hz is no standard", vcd, true, [](mpeg_v_settings& s) { s.frame_rate_code = 2; }, 0x100,
         "V089:Invalid video frame rate (24.00fps) for VCD, should be 23.976fps, 25fps or 29.97fps"},
        {"23.976 Hz is NTSC", vcd, true, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0x102,
         "V091:Invalid video vertical size (288) for VCD, should be 240"},
        {"23.976 Hz with 240 lines", vcd, false, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0,
         nullptr},
        {"PAL with 240 lines", vcd, true, [](mpeg_v_settings& s) { s.vertical_size = 240; }, 0x102,
         "V090:Invalid video vertical size (240) for VCD, should be 288"},
        {"VBR", vcd, true, make_vbr, 0x103,
         "V093:Invalid video bitrate mode (VBR) for VCD, should be CBR"},
        {"rate above the range", vcd, true, [](mpeg_v_settings& s) { s.bit_rate = 1151930; }, 0x104,
         "V094:Invalid video bit rate (1151930) for VCD, range is 1140000 .. 1151929"},
        {"rate at the lower bound", vcd, false, [](mpeg_v_settings& s) { s.bit_rate = 1140000; }, 0,
         nullptr},
    };
    expect_check_cases(cases);
}

// A rate of 23.976 Hz is refused with 0x800 unless pulldown is on. With pulldown the record counts
// as NTSC, so the PAL height of 576 becomes the next failure, 0x802 with 480 as the wanted value.
TEST(CheckDisc, SuperVcd) {
    // The last row also names check_svcd. A vbv size of 113 breaks the general level limit of 112
    // too, and that failure would come first and hide V109 if the whole check were run.
    const check_case cases[] = {
        {"23.976 Hz without pulldown", svcd, true, [](mpeg_v_settings& s) { s.frame_rate_code = 1; },
         0x800, "V095:Invalid video frame rate (23.98fps) for SVCD, should be 25fps or 29.97fps"},
        {"23.976 Hz with pulldown is NTSC", svcd, true, set_film_pulldown, 0x802,
         "V099:Invalid video vertical size (576) for NTSC SVCD, should be 480"},
        {"PAL GOP of 16", svcd, true, [](mpeg_v_settings& s) { s.i_frame_distance = 16; }, 0x801,
         "V096:Invalid video I frame distance (16) for PAL SVCD, should be <= 15"},
        {"NTSC GOP of 19", svcd, false, [](mpeg_v_settings& s) { s.i_frame_distance = 19; }, 0x801,
         "V098:Invalid video I frame distance (19) for NTSC SVCD, should be <= 18"},
        {"PAL 480 lines", svcd, true, [](mpeg_v_settings& s) { s.vertical_size = 480; }, 0x802,
         "V097:Invalid video vertical size (480) for PAL SVCD, should be 576"},
        {"352 wide", svcd, true, [](mpeg_v_settings& s) { s.horizontal_size = 352; }, 0x803,
         "V100:Invalid video horizontal size (352) for SVCD, should be 480"},
        {"M 4", svcd, true, [](mpeg_v_settings& s) { set_distance(s, 4); }, 0x804,
         "V101:Invalid video P frame distance (4) for SVCD, should be <= 3"},
        {"High profile", svcd, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x805, "V102:Invalid video profile for SVCD, should be main"},
        {"High-1440 level", svcd, true, [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_HIGH_1440; },
         0x806, "V103:Invalid video level for SVCD, should be main"},
        {"no user blocks", svcd, true, [](mpeg_v_settings& s) { s.svcd_user_blocks = 0; }, 0x807,
         "V104:Invalid video svcd embed SVCD user blocks settings (0), should be 1"},
        {"progressive sequence", svcd, true,
         [](mpeg_v_settings& s) {
             // A progressive sequence is only valid in general with progressive frames (V154), and
             // these need frame_pred_dct_tab set (V157). All three members are set so that 0x808
             // is the first failure.
             s.progressive_sequence = 1;
             s.progressive_frame = 1;
             for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
         },
         0x808, "V105:Invalid video progressive sequence (1) for SVCD, should be 0"},
        {"square pels", svcd, true, [](mpeg_v_settings& s) { s.aspect_ratio = 1; }, 0x809,
         "V106:Invalid video aspect ratio for SVCD, should be 4:3 or 16:9"},
        {"CBR rate", svcd, true,
         [](mpeg_v_settings& s) {
             // V107 limits bit_rate for CBR, so the mode is switched first. The peak rate row
             // leaves the mode alone and reaches V108 through max_bit_rate.
             make_cbr(s);
             // One above the limit of 2646848, which itself is still allowed.
             s.bit_rate = 2646849;
         },
         0x80A, "V107:Invalid video bit rate (2646849) for SVCD, should be <= 2646848"},
        {"peak rate", svcd, true, [](mpeg_v_settings& s) { s.max_bit_rate = 2646849; }, 0x80B,
         "V108:Invalid video maximum bit rate (2646849) for SVCD, should be <= 2646848"},
        {"vbv size", svcd, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 113; }, 0x80C,
         "V109:Invalid video vbv buffer size (113) for SVCD, should be <= 112", check_svcd},
    };
    // The GOP limits differ by standard: 15 frames for PAL and 18 for NTSC. That is why the PAL
    // row uses 16 and the NTSC row 19; a GOP of 16 is too long for PAL but within the NTSC limit.
    expect_check_cases(cases);
}

// DVD-Video and DVD-VR share most rules and the codes from 0x4000 on, but part ways on narrow
// pictures: width 544 fails for DVD-Video and passes for DVD-VR. The DVD-VR limits for display
// width and centre offset have codes of their own, 0x4015 and 0x4016.
TEST(CheckDisc, DvdVideoAndDvdVr) {
    const check_case cases[] = {
        {"24 Hz", dvd, true, [](mpeg_v_settings& s) { s.frame_rate_code = 2; }, 0x4000,
         "V110:Invalid video frame rate (24.00) for DVD, should be 25fps or 29.97fps"},
        {"PAL GOP of 16", dvd, true, [](mpeg_v_settings& s) { s.i_frame_distance = 16; }, 0x4001,
         "V111:Invalid video I frame distance (16) for PAL DVD, should be <= 15"},
        {"PAL 480 lines", dvd, true, [](mpeg_v_settings& s) { s.vertical_size = 480; }, 0x4003,
         "V112:Invalid video vertical size (480) for PAL DVD, should be 576 or 288"},
        {"PAL transfer", dvd, true,
         [](mpeg_v_settings& s) {
             // The colour and display size members count only when the display extension is
             // written. Without this line the value below would be ignored and the record would
             // pass, as the last row of the table shows.
             s.write_display_extension = 1;
             // 4 is refused for PAL. The NTSC row further down uses 5 instead, so each row picks a
             // value that its own standard rejects.
             s.transfer_characteristics = 4;
         },
         0x4004,
         "V113:Invalid video transfer characteristics for PAL DVD, should be ITU-R BT.470-2 System "
         "B,G"},
        {"PAL primaries", dvd, true,
         [](mpeg_v_settings& s) {
             s.write_display_extension = 1;
             // 6 is refused for PAL, where the rule asks for System B,G; the NTSC row uses 5.
             s.colour_primaries = 6;
         },
         0x4005,
         "V114:Invalid video color primaries for PAL DVD, should be ITU-R BT.470-2 System B,G"},
        {"NTSC GOP of 19", dvd, false, [](mpeg_v_settings& s) { s.i_frame_distance = 19; }, 0x4001,
         "V115:Invalid video I frame distance (19) for NTSC DVD, should be <= 18"},
        {"NTSC 288 lines", dvd, false, [](mpeg_v_settings& s) { s.vertical_size = 288; }, 0x4003,
         "V116:Invalid video vertical size (288) for NTSC DVD, should be 480 or 240"},
        {"NTSC transfer", dvd, false,
         [](mpeg_v_settings& s) {
             s.write_display_extension = 1;
             s.transfer_characteristics = 5;
         },
         0x4004,
         "V117:Invalid video transfer characteristics for NTSC DVD, should be ITU-R BT.470-2 System "
         "M or SMPTE 170M"},
        {"NTSC primaries", dvd, false,
         [](mpeg_v_settings& s) {
             s.write_display_extension = 1;
             s.colour_primaries = 5;
         },
         0x4005,
         "V118:Invalid video color primaries for NTSC DVD, should be ITU-R BT.470-2 System M or "
         "SMPTE 170M"},
        {"High profile", dvd, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x4007, "V120:Invalid video profile for DVD, should be simple or main"},
        {"High-1440 level", dvd, true, [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_HIGH_1440; },
         0x4008, "V121:Invalid video level for DVD, should be main"},
        {"no repeated sequence header", dvd_vr, true,
         [](mpeg_v_settings& s) { s.write_seq_header = 0; }, 0x4011,
         "V166:Invalid write sequence header setting (disabled) for DVD, should be enabled"},
        {"240 interlaced lines", dvd, false, [](mpeg_v_settings& s) { s.vertical_size = 240; },
         0x4009,
         "V122:Invalid video progressive sequence(0)/vertical size(240) combination for DVD, "
         "progressive sequence should be 1"},
        {"square pels", dvd, true, [](mpeg_v_settings& s) { s.aspect_ratio = 1; }, 0x400A,
         "V123:Invalid video aspect ratio for DVD, should be 4:3 or 16:9"},
        {"16:9 at 352 x 288", dvd, true,
         [](mpeg_v_settings& s) {
             // Code 3 stands for 16:9 and is fine for DVD on its own. It fails here because of the
             // picture size, so V124 shares 0x400A with the plain aspect ratio rule V123 but names
             // the width.
             s.aspect_ratio = 3;
             s.horizontal_size = 352;
             s.vertical_size = 288;
         },
         0x400A,
         "V124:Invalid video aspect ratio/horizontal size(352) combination for DVD, aspect ratio "
         "should be 4:3"},
        {"CBR rate", dvd, true,
         [](mpeg_v_settings& s) {
             // Needed for V125, which looks at bit_rate in CBR mode; the peak rate row after it
             // gets V126 through max_bit_rate.
             make_cbr(s);
             s.bit_rate = 9800001;
         },
         0x400B, "V125:Invalid video bit rate (9800001) for DVD, should be <= 9800000"},
        {"peak rate", dvd, true, [](mpeg_v_settings& s) { s.max_bit_rate = 9800001; }, 0x400C,
         "V126:Invalid video maximum bit rate (9800001) for DVD, should be <= 9800000"},
        {"display width of 720", dvd, true,
         [](mpeg_v_settings& s) {
             s.write_display_extension = 1;
             // 704 is a valid picture width but not a valid display width for a picture of 720,
             // which allows 720 or 540.
             s.display_horizontal_size = 704;
         },
         0x400D,
         "V127:Invalid video horizontal size(720)/display horizontal size(704) combination for DVD, "
         "display size should be 720 or 540"},
        {"704 x 288", dvd, true,
         [](mpeg_v_settings& s) {
             s.horizontal_size = 704;
             // 288 lines are allowed for PAL DVD by themselves, and so is a width of 704. Only the
             // pair is refused, with 0x4002, the code that V130 uses for a bad width.
             s.vertical_size = 288;
         },
         0x4002,
         "V128:Invalid video horizontal size(704)/vertical size(288) combination for DVD, vertical "
         "size should be 480 or 576"},
        {"DVD-Video 544 wide", dvd, true, [](mpeg_v_settings& s) { s.horizontal_size = 544; }, 0x4002,
         "V130:Invalid video horizontal size (544) for DVD, should be 720, 704 or 352"},
        {"DVD-VR 544 wide with display width 540", dvd_vr, true,
         [](mpeg_v_settings& s) {
             // A DVD-VR width that DVD-Video rejects in the row above. The display width of 540 is
             // within the DVD-VR rule, so the whole record passes.
             s.horizontal_size = 544;
             s.write_display_extension = 1;
             s.display_horizontal_size = 540;
         },
         0, nullptr},
        {"DVD-VR 480 wide with display width 720", dvd_vr, true,
         [](mpeg_v_settings& s) {
             s.horizontal_size = 480;
             // Only the extension is switched on; the display width stays at the preset's 720, as
             // the message shows. A 480 wide picture allows 480 or 540.
             s.write_display_extension = 1;
         },
         0x4015,
         "V255:Invalid video horizontal size(480)/display horizontal size(720) combination for "
         "DVD-VR, display size should be 480 or 540"},
        {"DVD-VR 352 wide with display width 352", dvd_vr, true,
         [](mpeg_v_settings& s) {
             s.horizontal_size = 352;
             s.vertical_size = 288;
             s.write_display_extension = 1;
             // Equal to the picture width and still refused, because DVD-VR wants 270 or 360 for a
             // 352 wide picture. DVD-Video accepts 352 or 360 instead.
             s.display_horizontal_size = 352;
             // Follows the new picture height so that V119, which wants both heights equal, has
             // nothing to report.
             s.display_vertical_size = 288;
         },
         0x4015,
         "V255:Invalid video horizontal size(352)/display horizontal size(352) combination for "
         "DVD-VR, display size should be 270 or 360"},
        {"DVD-Video 352 wide with display width 270", dvd, true,
         [](mpeg_v_settings& s) {
             s.horizontal_size = 352;
             s.write_display_extension = 1;
             // Mirror of the DVD-VR row above: 270 is allowed there but not for DVD-Video.
             s.display_horizontal_size = 270;
         },
         0x400D,
         "V129:Invalid video horizontal size(352)/display horizontal size(270) combination for DVD, "
         "display size should be 352 or 360"},
        {"640 wide", dvd, true, [](mpeg_v_settings& s) { s.horizontal_size = 640; }, 0x4002,
         "V130:Invalid video horizontal size (640) for DVD, should be 720, 704 or 352"},
        {"720 wide, offset -1441", dvd, true,
         [](mpeg_v_settings& s) {
             s.frame_centre_offsets = 1;
             // One step outside the range, on the negative side, since the limits for 720 are
             // -1440 and 1440 and both are included.
             s.frame_centre_horizontal_offset = -1441;
         },
         0x400E,
         "V131:Invalid video horizontal size(720)/frame centre horizontal offset(-1441) combination "
         "for DVD, offset range is -1440 .. 1440"},
        {"DVD-VR 720 wide, offset 1400", dvd_vr, true,
         [](mpeg_v_settings& s) {
             s.frame_centre_offsets = 1;
             // Inside the 1440 limit of a 720 wide picture. The next row uses the same offset with
             // another width to show that the limit depends on it.
             s.frame_centre_horizontal_offset = 1400;
         },
         0, nullptr},
        {"DVD-VR 704 wide, offset 1400", dvd_vr, true,
         [](mpeg_v_settings& s) {
             s.horizontal_size = 704;
             s.frame_centre_offsets = 1;
             // The limit for 704 is 1312, not twice the width as it is for 720. Doubling would
             // give 1408 and let 1400 through.
             s.frame_centre_horizontal_offset = 1400;
         },
         0x400E,
         "V132:Invalid video horizontal size(704)/frame centre horizontal offset(1400) combination "
         "for DVD, offset range is -1312 .. 1312"},
        {"DVD-VR 544 wide, offset 1081", dvd_vr, true,
         [](mpeg_v_settings& s) {
             s.horizontal_size = 544;
             s.frame_centre_offsets = 1;
             // One above the limit of 1080 for a 544 wide DVD-VR picture. This width exists only
             // for DVD-VR, hence the separate code 0x4016.
             s.frame_centre_horizontal_offset = 1081;
         },
         0x4016,
         "V256:Invalid video horizontal size(544)/frame centre horizontal offset(1081) combination "
         "for DVD-VR, offset range is -1080 .. 1080"},
        {"vertical offset", dvd, true,
         [](mpeg_v_settings& s) {
             s.frame_centre_offsets = 1;
             // Unlike the horizontal offset this one has no range: anything but 0 fails.
             s.frame_centre_vertical_offset = 2;
         },
         0x400F, "V133:Invalid video frame centre vertical offset (2) for DVD, should be 0"},
        {"display height", dvd, true,
         [](mpeg_v_settings& s) {
             s.write_display_extension = 1;
             // Allowed as a picture height for PAL, but the picture here has 576 lines and the
             // display height must match it.
             s.display_vertical_size = 288;
         },
         0x4006,
         "V119:Invalid video vertical size(576)/display vertical size(288) combination for DVD, "
         "they should be equal"},
        {"matrix coefficients", dvd, true,
         [](mpeg_v_settings& s) {
             s.write_display_extension = 1;
             // 4 is refused although PAL and NTSC values are both accepted, as this rule does not
             // depend on the standard.
             s.matrix_coefficients = 4;
         },
         0x4010,
         "V134:Invalid video matrix coefficients for DVD, should be ITU-R BT.470-2 System B,G or "
         "SMPTE 170M"},
        {"display values are free without the extension", dvd, true,
         [](mpeg_v_settings& s) {
             // Each value from here on would break a DVD rule if the extension were written. The
             // edit leaves write_display_extension as the preset has it, and the record must pass.
             s.transfer_characteristics = 4;
             s.colour_primaries = 4;
             s.matrix_coefficients = 1;
             s.display_horizontal_size = 100;
             s.display_vertical_size = 100;
         },
         0, nullptr},
    };
    expect_check_cases(cases);
}

// The aspect ratio codes depend on both standard and preset. DVD-Video takes only 8 for PAL and 12
// for NTSC, both 4:3; DVD-VR adds 3 for PAL and 6 for NTSC, both 16:9. So 3 fails for PAL DVD and
// passes for PAL DVD-VR.
TEST(CheckDisc, Mpeg1Dvd) {
    // The last two rows expect general codes, not disc codes. The constrained limits of 1856000
    // for the rate and 20 for the vbv size hold for this VBR preset even though its flag must be
    // 0, and the messages print constrained(1) all the same.
    const check_case cases[] = {
        {"24 Hz", mpeg1_dvd, true, [](mpeg_v_settings& s) { s.frame_rate_code = 2; }, 0x4000,
         "V110:Invalid video frame rate (24.00) for DVD, should be 25fps or 29.97fps"},
        {"320 wide", mpeg1_dvd, true, [](mpeg_v_settings& s) { s.horizontal_size = 320; }, 0x4012,
         "V248:Invalid video horizontal size (320) for MPEG-1 DVD, should be 352"},
        {"PAL GOP of 16", mpeg1_dvd, true, [](mpeg_v_settings& s) { s.i_frame_distance = 16; },
         0x4001, "V111:Invalid video I frame distance (16) for PAL DVD, should be <= 15"},
        {"PAL 240 lines", mpeg1_dvd, true, [](mpeg_v_settings& s) { s.vertical_size = 240; }, 0x4014,
         "V249:Invalid video vertical size (240) for MPEG-1 PAL DVD, should be 288"},
        {"PAL 16:9", mpeg1_dvd, true, [](mpeg_v_settings& s) { s.aspect_ratio = 3; }, 0x4013,
         "V250:Invalid video aspect ratio for MPEG-1 PAL DVD, should be 8(4:3)"},
        {"PAL DVD-VR 16:9", mpeg1_dvd_vr, true, [](mpeg_v_settings& s) { s.aspect_ratio = 3; }, 0,
         nullptr},
        {"PAL DVD-VR 12", mpeg1_dvd_vr, true, [](mpeg_v_settings& s) { s.aspect_ratio = 12; },
         0x4013, "V251:Invalid video aspect ratio for MPEG-1 PAL DVD-VR, should be 8(4:3) or 3(16:9)"},
        {"NTSC GOP of 19", mpeg1_dvd, false, [](mpeg_v_settings& s) { s.i_frame_distance = 19; },
         0x4001, "V115:Invalid video I frame distance (19) for NTSC DVD, should be <= 18"},
        {"NTSC 288 lines", mpeg1_dvd, false, [](mpeg_v_settings& s) { s.vertical_size = 288; },
         0x4014, "V252:Invalid video vertical size (288) for MPEG-1 NTSC DVD, should be 240"},
        {"NTSC aspect 8", mpeg1_dvd, false, [](mpeg_v_settings& s) { s.aspect_ratio = 8; }, 0x4013,
         "V253:Invalid video aspect ratio for MPEG-1 NTSC DVD, should be 12(4:3)"},
        {"NTSC DVD-VR aspect 8", mpeg1_dvd_vr, false, [](mpeg_v_settings& s) { s.aspect_ratio = 8; },
         0x4013,
         "V254:Invalid video aspect ratio for MPEG-1 NTSC DVD-VR, should be 12(4:3) or 6(16:9)"},
        {"no repeated sequence header", mpeg1_dvd, true,
         [](mpeg_v_settings& s) { s.write_seq_header = 0; }, 0x4011,
         "V166:Invalid write sequence header setting (disabled) for DVD, should be enabled"},
        {"CBR without constrained parameters", mpeg1_dvd, true, make_cbr, 0x4017,
         "V257:Invalid constrained parameters flag (0) for MPEG-1 DVD, should be 1"},
        {"CBR with constrained parameters", mpeg1_dvd, true,
         [](mpeg_v_settings& s) {
             make_cbr(s);
             // The flag has to follow the rate mode: 1 for CBR and 0 for VBR. Switching the mode
             // alone gives V257 with flag 0, and setting the flag on the VBR preset gives V257
             // with flag 1.
             s.constrained_parameters_flag = 1;
         },
         0, nullptr},
        {"VBR with constrained parameters", mpeg1_dvd, true,
         [](mpeg_v_settings& s) { s.constrained_parameters_flag = 1; }, 0x4017,
         "V257:Invalid constrained parameters flag (1) for MPEG-1 DVD, should be 0"},
        {"VBR still meets the constrained limits", mpeg1_dvd, true,
         [](mpeg_v_settings& s) { s.max_bit_rate = 1856001; }, 0x20009,
         "V140:Invalid video bit rate(1856001)/constrained(1) combination, must be <= 1856000"},
        {"VBR vbv size", mpeg1_dvd, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 21; },
         0x2000D, "V141:Invalid video vbv buffer(21)/constrained(1) combination, must be <= 20"},
    };
    expect_check_cases(cases);
}

}  // namespace
