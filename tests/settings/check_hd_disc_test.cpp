/*
 * Table tests for the disc rules that limit MPEG-2 video on HD DVD and Blu-ray to fixed
 * combinations of size, frame rate, aspect ratio, pulldown and colour description. Each case
 * starts from a disc preset, moves it to the wanted format with the helpers or by direct
 * assignment, and then expects a pass or one exact message. Every failure returns 0x19000 for HD
 * DVD and 0x19500 for Blu-ray, so only the message text shows which rule has fired.
 */
#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"

namespace {

// The HD DVD preset is 1920 x 1080, and so is blu_ray_hd, while blu_ray is 720 wide. Cases that
// change only one dimension depend on this.
constexpr uint32_t hd_dvd = KOLVANE_PRESET_HD_DVD;
constexpr uint32_t blu_ray = KOLVANE_PRESET_BD;
constexpr uint32_t blu_ray_hd = KOLVANE_PRESET_BD_HD;

// Changes the coded size only. The display size keeps the preset's value, so a case about the
// display shape has to set display_horizontal_size as well.
void set_size(mpeg_v_settings& s, int32_t width, int32_t height) {
    s.horizontal_size = width;
    s.vertical_size = height;
}

// A pulldown cadence needs progressive frames.
void set_pulldown(mpeg_v_settings& s, int32_t pulldown, int32_t frame_rate_code) {
    // Flags used below are 1 for 3:2, 2 for 2:3, 4 for 3:2p, and 6 and 7 for the 2:2 family. The
    // rate code is the coded rate, not the shown one: film at 23.976 Hz is code 1, even though the
    // pulldown brings it to 29.97 Hz.
    s.pulldown = pulldown;
    s.frame_rate_code = frame_rate_code;
    s.progressive_frame = 1;
    // The three entries belong to I, P and B pictures. They are set along with progressive_frame
    // so that the record is progressive throughout and the disc rule is the one that decides.
    for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
}

// The width selects the group of rules, and the height, rate, aspect ratio and pulldown are then
// judged within that group. This is why the same flag can pass at one size and fail at another.
TEST(CheckHdDisc, HdDvdWideFormats) {
    // A display width of three quarters of the nominal width calls for 4:3, and the full width for
    // 16:9. So 1920 shown as 1440 fails at 16:9, and 1920 shown as 1920 fails at 4:3.
    const check_case cases[] = {
        {"High profile", hd_dvd, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x19000, "V500:Invalid video profile for HD DVD, should be main or simple"},
        {"High-1440 level", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // The width comes down to 1440 because this level allows no more. At 1920 the general
             // size rule would object as well, and the case is about V501.
             s.level = MPEG2_LEVEL_HIGH_1440;
             s.horizontal_size = 1440;
         },
         0x19000, "V501:Invalid video level for HD DVD, should be high or main"},
        {"1920 x 1088", hd_dvd, true, [](mpeg_v_settings& s) { s.vertical_size = 1088; }, 0x19000,
         "V502:Invalid video vertical size(1088), should be 1080"},
        {"1920 display 1920 at 4:3", hd_dvd, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; },
         0x19000, "V503:Invalid aspect ratio, should be 16:9"},
        {"1920 display 1440 at 16:9", hd_dvd, true,
         [](mpeg_v_settings& s) { s.display_horizontal_size = 1440; }, 0x19000,
         "V503:Invalid aspect ratio, should be 4:3"},
        {"1920 film at 23.976 Hz", hd_dvd, false, [](mpeg_v_settings& s) { set_pulldown(s, 2, 1); }, 0,
         nullptr},
        {"1920 film at 25 Hz", hd_dvd, true, [](mpeg_v_settings& s) { set_pulldown(s, 1, 3); }, 0x19000,
         "V512:Invalid frame rate/pulldown combination, should be 23.97"},
        {"1920 with 3:2p", hd_dvd, false, [](mpeg_v_settings& s) { set_pulldown(s, 4, 1); }, 0x19000,
         "V511:Invalid pulldown flag, should be 3:2 or 2:3"},
        {"1920 at 23.976 Hz without pulldown", hd_dvd, false,
         [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0x19000,
         "V504:Invalid frame rate, should be 29.97 or 25.0"},
        {"1440 display 1080 at 16:9", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // 1080 is three quarters of 1440, so the 16:9 ratio kept from the preset is wrong.
             s.horizontal_size = 1440;
             s.display_horizontal_size = 1080;
         },
         0x19000, "V503:Invalid aspect ratio, should be 4:3"},
        {"1280 x 720 at 25 Hz with 2:2", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // At 720 lines and 25 Hz, rate code 3, pulldown is required: 2:2 passes here, while
             // the same picture without pulldown gives V507 further down.
             set_size(s, 1280, 720);
             set_pulldown(s, 6, 3);
         },
         0, nullptr},
        {"1280 x 720 at 25 Hz with 3:2", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // The rate is right for 720 lines, so the flag gets the blame: 25 Hz allows only the
             // 2:2 cadences.
             set_size(s, 1280, 720);
             set_pulldown(s, 1, 3);
         },
         0x19000, "V511:Invalid pulldown flag, should be 2:2 or 2:2p"},
        {"1280 x 720 at 23.976 Hz with 3:2", hd_dvd, false,
         [](mpeg_v_settings& s) {
             // At 23.976 Hz the 720-line format wants the progressive cadences 3:2p or 2:3p, so
             // plain 3:2 is refused. The 1080-line film case below accepts that same flag and
             // rate.
             set_size(s, 1280, 720);
             set_pulldown(s, 1, 1);
         },
         0x19000, "V511:Invalid pulldown flag, should be 3:2p or 2:3p"},
        {"1280 x 720 at 29.97 Hz with 2:2", hd_dvd, false,
         [](mpeg_v_settings& s) {
             // Here the flag is one that 720 lines can use, but rate code 4 is already 29.97 Hz
             // and fits no pulldown, so the combination rule V513 fires instead of V511.
             set_size(s, 1280, 720);
             set_pulldown(s, 6, 4);
         },
         0x19000, "V513:Invalid frame rate/pulldown combination, should be 23.97 or 25"},
        {"1280 x 720 at 25 Hz without pulldown", hd_dvd, true,
         [](mpeg_v_settings& s) { set_size(s, 1280, 720); }, 0x19000,
         "V507:Invalid frame rate and vertical size combination"},
        {"1280 x 1080 film", hd_dvd, false,
         [](mpeg_v_settings& s) {
             // Only the width changes, so the height stays at 1080 and the film rules for 1080
             // lines apply.
             s.horizontal_size = 1280;
             set_pulldown(s, 1, 1);
         },
         0, nullptr},
        {"1280 x 576", hd_dvd, true, [](mpeg_v_settings& s) { set_size(s, 1280, 576); }, 0x19000,
         "V506:Invalid video vertical size(576), should be 1080 or 720"},
        {"960 square pels", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // Ratio code 1 means square pels, which fits neither display shape, so the message
             // names both allowed ratios rather than one.
             s.horizontal_size = 960;
             s.aspect_ratio = 1;
         },
         0x19000, "V505:Invalid aspect ratio, should be 16:9 or 4:3"},
        {"960 display 720 at 16:9", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // 720 is three quarters of 960, the same relation as in the 1920 and 1440 cases.
             s.horizontal_size = 960;
             s.display_horizontal_size = 720;
         },
         0x19000, "V503:Invalid aspect ratio, should be 4:3"},
        {"640 wide", hd_dvd, true, [](mpeg_v_settings& s) { s.horizontal_size = 640; }, 0x19000,
         "V509:Invalid horizontal size (640)"},
    };
    expect_check_cases(cases);
}

// Here the height is tied to the frame rate: 480 and 240 lines go with 29.97 Hz or 23.976 Hz film,
// 576 and 288 lines with 25 Hz. The third member of a case picks the preset's 25 Hz form when true
// and its 29.97 Hz form when false.
TEST(CheckHdDisc, HdDvdStandardDefinition) {
    const check_case cases[] = {
        {"720 x 480 at 29.97 Hz", hd_dvd, false, [](mpeg_v_settings& s) { set_size(s, 720, 480); }, 0,
         nullptr},
        {"720 x 480 at 25 Hz", hd_dvd, true, [](mpeg_v_settings& s) { set_size(s, 720, 480); }, 0x19000,
         "V507:Invalid frame rate and vertical size combination"},
        {"720 x 500", hd_dvd, true, [](mpeg_v_settings& s) { set_size(s, 720, 500); }, 0x19000,
         "V508:Invalid video vertical size(500), should be 480 or 576"},
        {"720 at 2.21:1", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // Ratio code 4 is 2.21:1. It is legal in MPEG-2, so the general range of 1 to 4 lets
             // it through and the disc rule has to refuse it.
             set_size(s, 720, 576);
             s.aspect_ratio = 4;
         },
         0x19000, "V505:Invalid aspect ratio, should be 16:9 or 4:3"},
        {"720 display 540 at 16:9", hd_dvd, true,
         [](mpeg_v_settings& s) {
             set_size(s, 720, 576);
             s.display_horizontal_size = 540;
         },
         0x19000, "V503:Invalid aspect ratio, should be 4:3"},
        {"720 x 480 with 2:2", hd_dvd, false,
         [](mpeg_v_settings& s) {
             // The rate is the correct film rate for 480 lines, so only the 2:2 flag is wrong.
             set_size(s, 720, 480);
             set_pulldown(s, 6, 1);
         },
         0x19000, "V511:Invalid pulldown flag, should be 3:2 (3:2p) or 2:3 (2:3p)"},
        {"720 x 576 with 3:2", hd_dvd, true,
         [](mpeg_v_settings& s) {
             set_size(s, 720, 576);
             set_pulldown(s, 1, 3);
         },
         0x19000, "V511:Invalid pulldown flag, should be 2:2 or 2:2p"},
        {"720 x 576 with 2:2 at 29.97 Hz", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // Flag 7 is allowed for 576 lines, which lets the check move on to the rate. There,
             // code 4 fails because 2:2 material must be coded at 25 Hz.
             set_size(s, 720, 576);
             set_pulldown(s, 7, 4);
         },
         0x19000, "V512:Invalid frame rate/pulldown combination, should be 25"},
        {"480 x 576 with pulldown", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // At 720 x 576 the message for this flag and rate offers 2:2, but at 480 x 576 it
             // asks for no pulldown at all.
             set_size(s, 480, 576);
             set_pulldown(s, 1, 3);
         },
         0x19000, "V510:Invalid pulldown flag, should be None"},
        {"544 x 500", hd_dvd, true, [](mpeg_v_settings& s) { set_size(s, 544, 500); }, 0x19000,
         "V514:Invalid video vertical size(500), should be 480 or 576"},
        {"544 display 405 at 16:9", hd_dvd, true,
         [](mpeg_v_settings& s) {
             // 405 is three quarters of 540, not of 544, which would give 408. The rule compares
             // with this exact width.
             set_size(s, 544, 576);
             s.display_horizontal_size = 405;
         },
         0x19000, "V503:Invalid aspect ratio, should be 4:3"},
        {"480 x 480 film at 25 Hz", hd_dvd, false,
         [](mpeg_v_settings& s) {
             set_size(s, 480, 480);
             set_pulldown(s, 2, 3);
         },
         0x19000, "V512:Invalid frame rate/pulldown combination, should be 23.97"},
        {"352 x 300", hd_dvd, true, [](mpeg_v_settings& s) { set_size(s, 352, 300); }, 0x19000,
         "V515:Invalid video vertical size(300), should be 240, 288, 480 or 576"},
        {"352 x 288 at 29.97 Hz", hd_dvd, false, [](mpeg_v_settings& s) { set_size(s, 352, 288); },
         0x19000, "V507:Invalid frame rate and vertical size combination"},
        {"352 x 240 film", hd_dvd, false,
         [](mpeg_v_settings& s) {
             // The smallest 29.97 Hz format still accepts film with 3:2 pulldown, unlike its
             // 288-line partner in the last case.
             set_size(s, 352, 240);
             set_pulldown(s, 1, 1);
         },
         0, nullptr},
        {"352 x 288 with pulldown", hd_dvd, true,
         [](mpeg_v_settings& s) {
             set_size(s, 352, 288);
             set_pulldown(s, 1, 3);
         },
         0x19000, "V510:Invalid pulldown flag, should be None"},
    };
    expect_check_cases(cases);
}

// Blu-ray adds rules for the colour description. The three colour fields must be 1 for the high
// definition sizes, while standard definition depends on the height: for example, primaries must
// be 5 at 576 lines and the matrix 6 at 480 lines.
TEST(CheckHdDisc, BluRay) {
    const check_case cases[] = {
        {"High profile", blu_ray, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x19500, "V800:Invalid video profile for BD-HDMV, should be main"},
        {"High-1440 level", blu_ray_hd, true,
         [](mpeg_v_settings& s) {
             // Level, width and buffer move together. High-1440 allows 1440 pels and 448 units of
             // 2 KB, or 896 KB, so with all three set the level is acceptable in itself and only
             // the disc rule V801 refuses it.
             s.level = MPEG2_LEVEL_HIGH_1440;
             s.horizontal_size = 1440;
             s.vbv_buffer_size = 448;
         },
         0x19500, "V801:Invalid video level for BD-HDMV, should be high or main"},
        {"1920 x 1088", blu_ray_hd, true, [](mpeg_v_settings& s) { s.vertical_size = 1088; }, 0x19500,
         "V802:Invalid video vertical size(1088), should be 1080"},
        {"1440 display 1920 at 4:3", blu_ray_hd, true,
         [](mpeg_v_settings& s) {
             // The display width stays at the preset's 1920, which makes this a wide picture and
             // 4:3 the wrong ratio.
             s.horizontal_size = 1440;
             s.aspect_ratio = 2;
         },
         0x19500, "V805:Invalid aspect ratio, should be 16:9"},
        {"1920 with BT.470 primaries", blu_ray_hd, true,
         [](mpeg_v_settings& s) { s.colour_primaries = 5; }, 0x19500,
         "V810:Invalid color primaries, should be 1"},
        {"1280 x 576", blu_ray_hd, true, [](mpeg_v_settings& s) { set_size(s, 1280, 576); }, 0x19500,
         "V803:Invalid video vertical size(576), should be 720"},
        {"1280 x 720 at 4:3", blu_ray_hd, true,
         [](mpeg_v_settings& s) {
             set_size(s, 1280, 720);
             s.aspect_ratio = 2;
         },
         0x19500, "V805:Invalid aspect ratio, should be 16:9"},
        {"1280 x 720 transfer", blu_ray_hd, true,
         [](mpeg_v_settings& s) {
             // Value 5 would suit a 576-line picture, but at 720 lines the fields must be 1.
             set_size(s, 1280, 720);
             s.transfer_characteristics = 5;
         },
         0x19500, "V811:Invalid transfer characteristics, should be 1"},
        {"720 x 500", blu_ray, true, [](mpeg_v_settings& s) { s.vertical_size = 500; }, 0x19500,
         "V804:Invalid video vertical size(500), should be 480 or 576"},
        {"720 square pels", blu_ray, true, [](mpeg_v_settings& s) { s.aspect_ratio = 1; }, 0x19500,
         "V806:Invalid aspect ratio, should be 16:9 or 4:3"},
        {"720 x 576 with SMPTE primaries", blu_ray, true,
         [](mpeg_v_settings& s) { s.colour_primaries = 6; }, 0x19500,
         "V810:Invalid color primaries, should be 5"},
        {"720 x 480 with BT.470 matrix", blu_ray, false,
         [](mpeg_v_settings& s) { s.matrix_coefficients = 5; }, 0x19500,
         "V812:Invalid matrix coefficients, should be 6"},
        {"640 wide", blu_ray, true, [](mpeg_v_settings& s) { s.horizontal_size = 640; }, 0x19500,
         "V809:Invalid horizontal size (640)"},
    };
    expect_check_cases(cases);
}

}  // namespace
