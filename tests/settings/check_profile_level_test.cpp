/*
 * Table-driven tests that take a preset record, edit it and compare the error code and message
 * text that the settings checks give back. A table row holds a preset code, a PAL or NTSC choice,
 * an edit, and the expected code and text, with 0 and a null text for a record that must pass.
 * Profile and level combinations come first, then the numeric limits of a level, and at the end
 * the MPEG-1 constrained parameter limits. Two tests in between run the profile and level rules
 * alone through a small adapter and look at the messages one by one.
 */
#include <string>

#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"

namespace {

constexpr uint32_t mpeg1 = 0;
constexpr uint32_t mpeg2 = 2;
// The 4:2:2 starting record, 608 lines high, for the limits that differ between 4:2:0 and 4:2:2.
constexpr uint32_t d10 = KOLVANE_PRESET_D10_50;

// MPEG-2 ties these settings together: a progressive sequence holds progressive frames, and those
// need frame prediction and frame DCT. Setting them together leaves repeatfirst as the one setting
// under test.
void set_progressive(mpeg_v_settings& s) {
    s.progressive_sequence = 1;
    s.progressive_frame = 1;
    for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
}

// Small enough for the size rules of every level.
void set_cif(mpeg_v_settings& s) {
    s.horizontal_size = 352;
    s.vertical_size = 288;
}

TEST(CheckProfileLevel, ProfileAndLevelRules) {
    // Level 12 fails the plain level rule. Level 15 is missing from that rule's text but gets past
    // it, and is then refused with Main profile as a combination, so the two values must give
    // different codes.
    const check_case cases[] = {
        {"profile 2", mpeg2, true, [](mpeg_v_settings& s) { s.profile = 2; }, 0x2001F,
         "V070:Invalid video MPEG2 profile (2), must be 1, 4, 5 or 7"},
        {"level 12", mpeg2, true, [](mpeg_v_settings& s) { set_cif(s); s.level = 12; }, 0x20020,
         "V071:Invalid video MPEG2 level (12), must be 4, 6, 8 or 10"},
        {"Simple profile at High level", mpeg2, true,
         [](mpeg_v_settings& s) {
             // The preset's P frame distance is 3, which Simple profile also refuses (V073, two
             // rows down). V072 has to be reported first, so the order of the rules matters here.
             s.profile = MPEG2_PROFILE_SIMPLE;
             s.level = MPEG2_LEVEL_HIGH;
         },
         0x20021, "V072:Invalid video profile/level combination"},
        {"Main profile with level 15", mpeg2, true, [](mpeg_v_settings& s) { set_cif(s); s.level = 15; },
         0x20021, "V072:Invalid video profile/level combination"},
        {"Simple profile with B pictures", mpeg2, true,
         [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_SIMPLE; }, 0x20022,
         "V073:Invalid video profile/ P frame distance(3) combination"},
        {"Main profile 4:2:2", mpeg2, true, [](mpeg_v_settings& s) { s.chroma_format = 2; }, 0x20023,
         "V074:Invalid video profile/chroma format combination"},
        {"repeat first field at 24 Hz", mpeg2, true,
         [](mpeg_v_settings& s) {
             // Frame rate code 2 is 24 fps. The sequence stays interlaced, so the rate is what
             // conflicts with repeatfirst; the next row keeps 25 fps and makes the sequence
             // progressive instead.
             s.frame_rate_code = 2;
             s.repeatfirst = 1;
         },
         0x20025, "V076:Invalid video profile/frame rate(24.00fps)/repeatfirst(1) combination"},
        {"repeat first field of a progressive sequence", mpeg2, true,
         [](mpeg_v_settings& s) {
             set_progressive(s);
             s.repeatfirst = 1;
         },
         0x20026,
         "V077:Invalid video profile/frame rate(25.00fps)/progressive sequence(1)/repeatfirst(1) "
         "combination"},
        {"11-bit DC at Main profile", mpeg2, true,
         [](mpeg_v_settings& s) { s.intra_dc_precision = 3; }, 0x20027,
         "V078:Invalid video profile/DC precision combination"},
        {"50 Hz at Main level", mpeg2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 6; },
         0x20028, "V079:Invalid video level/frame rate(50.00fps) combination"},
    };
    expect_check_cases(cases);
}

// Most failing rows sit one step past a limit: f_code 9 against 8, width 1921 against 1920, vbv
// size 113 against 112. The sample rate is pinned from both sides: 720 * 576 * 25 = 10368000
// samples per second must pass, while 30 Hz gives 12441600 and must fail.
TEST(CheckProfileLevel, LimitsOfTheLevel) {
    const check_case cases[] = {
        {"horizontal f_code above the level", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[0].forw_hor_f_code = 9; }, 0x20017,
         "V080:Invalid video motion_data[0].forw_hor_f_code (9), must be <= 8"},
        {"field pictures have a lower vertical limit", mpeg2, true,
         [](mpeg_v_settings& s) {
             // With field pictures the vertical limit drops from 5 to 4, so the same f_code 5
             // fails here and passes in the next row.
             s.fieldpic = 2;
             s.motion_data[0].forw_vert_f_code = 5;
         },
         0x20018, "V081:Invalid video motion_data[0].forw_vert_f_code (5), must be <= 4"},
        {"fieldpic 1 codes frame pictures", mpeg2, true,
         [](mpeg_v_settings& s) {
             // Value 1 must count as frame coding. A rule that tested fieldpic for any nonzero
             // value would apply the lower limit and fail this row.
             s.fieldpic = 1;
             s.motion_data[0].forw_vert_f_code = 5;
         },
         0, nullptr},
        {"backward horizontal f_code", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[2].back_hor_f_code = 9; }, 0x2001B,
         "V082:Invalid video motion_data[2].back_hor_f_code (9), must be <= 8"},
        {"backward vertical f_code", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[1].back_vert_f_code = 6; }, 0x2001C,
         "V083:Invalid video motion_data[1].back_vert_f_code (6), must be <= 5"},
        {"4:2:2 at High level, 1921 wide", d10, true,
         [](mpeg_v_settings& s) {
             // Moving the 4:2:2 preset to High level raises its width limit to 1920, so 1921 is
             // the first width to be refused.
             s.level = MPEG2_LEVEL_HIGH;
             s.horizontal_size = 1921;
         },
         0x20029, "V084:Invalid video horizontal size(1921)/profile/level combination, must be <= 1920"},
        {"608 lines at Main level", mpeg2, true, [](mpeg_v_settings& s) { s.vertical_size = 608; },
         0x2002A, "V085:Invalid video vertical size(608)/profile/level combination, must be <= 576"},
        {"4:2:2 608 lines at 25 Hz", d10, true, nullptr, 0, nullptr},
        {"4:2:2 608 lines at 29.97 Hz", d10, true, [](mpeg_v_settings& s) { s.frame_rate_code = 4; },
         0x2002A, "V085:Invalid video vertical size(608)/profile/level combination, must be <= 512"},
        {"720 x 576 interlaced at 25 Hz is exactly the limit", mpeg2, true, nullptr, 0, nullptr},
        {"720 x 576 at 30 Hz", mpeg2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 5; },
         0x2002B,
         "V086:Invalid video horizontal size(720)/vertical size(576)/frame rate(30.00fps) "
         "combination"},
        {"CBR rate above the level", mpeg2, true,
         [](mpeg_v_settings& s) {
             // In CBR mode the level limit applies to bit_rate. The next row leaves the mode alone
             // and reaches the same code and message through max_bit_rate.
             s.bit_rate_mode = BIT_RATE_MODE_CBR;
             s.fixed_vbv_delay = 0;
             s.bit_rate = 15000001;
         },
         0x20009, "V087:Invalid video bit rate(15000001)/level combination, must be <= 15000000"},
        {"peak rate above the level", mpeg2, true, [](mpeg_v_settings& s) { s.max_bit_rate = 16e6; },
         0x20009, "V087:Invalid video bit rate(16000000)/level combination, must be <= 15000000"},
        {"vbv size above the level", mpeg2, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 113; },
         0x2000D, "V088:Invalid video vbv buffer size(113)/level combination, must be <= 112"},
    };
    expect_check_cases(cases);
}

// Has the signature run_check takes, so a record can go to the profile and level rules without the
// general rules stopping it first.
int32_t profile_level_only(host_printf_fn printer, const mpeg_v_settings& s, uint32_t options) {
    return check_profile_level(printer, s, options);
}

// With report-all the rules carry on after a failure, but the returned code stays that of the
// first one: 0x20021 for V072, although the last message is V088, which gives 0x2000D when it
// fails alone.
TEST(CheckProfileLevel, ReportAllAfterAForbiddenCombination) {
    // High profile with level 15: every limit is 0, so every limit rule fails too.
    mpeg_v_settings s = preset_record(mpeg2, true);
    s.profile = MPEG2_PROFILE_HIGH;
    s.level = 15;
    // Fixes the number in the last message. 112 is allowed at Main level and fails here because
    // the limit is 0.
    s.vbv_buffer_size = 112;
    const check_outcome outcome = run_check(s, CHECK_OPTION_REPORT_ALL, profile_level_only);
    EXPECT_EQ(outcome.code, 0x20021);
    // Must be an ASSERT: front() and back() on an empty vector are undefined.
    ASSERT_FALSE(outcome.messages.empty());
    EXPECT_EQ(outcome.messages.front(), "V072:Invalid video profile/level combination");
    EXPECT_EQ(outcome.messages.back(),
              "V088:Invalid video vbv buffer size(112)/level combination, must be <= 0");
    int width_rules = 0;
    // rfind with position 0 can match at the start of the string and nowhere else, so this counts
    // messages that begin with V084. The width must be reported once, even with a limit of 0.
    for (const std::string& m : outcome.messages) width_rules += m.rfind("V084:", 0) == 0;
    EXPECT_EQ(width_rules, 1);
}

TEST(CheckProfileLevel, ChromaRulesOfTheProfiles) {
    // Main profile at High level with 4:2:2: the profile rule and the 4:2:2 sample limit (0).
    mpeg_v_settings s = preset_record(KOLVANE_PRESET_ATSC, true);
    s.chroma_format = 2;
    const check_outcome outcome = run_check(s, CHECK_OPTION_REPORT_ALL, profile_level_only);
    EXPECT_EQ(outcome.code, 0x20023);
    ASSERT_EQ(outcome.messages.size(), 2u);
    EXPECT_EQ(outcome.messages[0], "V074:Invalid video profile/chroma format combination");
    EXPECT_EQ(outcome.messages[1],
              "V086:Invalid video horizontal size(1920)/vertical size(1080)/frame rate(25.00fps) "
              "combination");

    // The profile rules alone see 4:4:4 at High profile (the general rules refuse it first).
    s.profile = MPEG2_PROFILE_HIGH;
    // 4:4:4 at High profile has its own code and message, 0x20024 and V075, apart from the 0x20023
    // and V074 that Main profile gives for 4:2:2.
    s.chroma_format = 3;
    const check_outcome high = run_check(s, 0, profile_level_only);
    EXPECT_EQ(high.code, 0x20024);
    ASSERT_EQ(high.messages.size(), 1u);
    EXPECT_EQ(high.messages[0], "V075:Invalid video profile/chroma format combination");
}

TEST(CheckConstrained, ConstrainedParameterLimits) {
    const check_case cases[] = {
        {"352 x 288 at 25 Hz fits", mpeg1, true,
         [](mpeg_v_settings& s) { s.constrained_parameters_flag = 1; }, 0, nullptr},
        {"352 x 288 at 29.97 Hz does not", mpeg1, false,
         [](mpeg_v_settings& s) {
             s.constrained_parameters_flag = 1;
             // 352 x 288 is 22 x 18 = 396 macroblocks. That is 9900 a second at 25 Hz, which the
             // row above accepts, but about 11868 at 29.97 Hz.
             s.vertical_size = 288;
         },
         0x20030, "V139:Invalid video constrained parameters setting (1) for width/height/frame rate"},
        {"frame rate code 6", mpeg1, true,
         [](mpeg_v_settings& s) {
             s.constrained_parameters_flag = 1;
             // One macroblock per picture keeps size and macroblock rate tiny, so it is the 50 Hz
             // frame rate itself that must be refused.
             s.horizontal_size = 16;
             s.vertical_size = 16;
             s.frame_rate_code = 6;
         },
         0x20030, "V139:Invalid video constrained parameters setting (1) for width/height/frame rate"},
        {"rate above 1856000", mpeg1, true,
         [](mpeg_v_settings& s) {
             s.constrained_parameters_flag = 1;
             s.bit_rate = 1856001;
         },
         0x20009, "V140:Invalid video bit rate(1856001)/constrained(1) combination, must be <= 1856000"},
        {"vbv size above 20", mpeg1, true,
         [](mpeg_v_settings& s) {
             s.constrained_parameters_flag = 1;
             s.vbv_buffer_size = 21;
         },
         0x2000D, "V141:Invalid video vbv buffer(21)/constrained(1) combination, must be <= 20"},
        {"forward f_code above 4", mpeg1, true,
         [](mpeg_v_settings& s) {
             s.constrained_parameters_flag = 1;
             s.motion_data[0].forw_vert_f_code = 5;
         },
         0x20018, "V143:Invalid video motion_data[0].forw_vert_f_code (5) for MPEG1, must be <= 4"},
        {"backward f_code above 4", mpeg1, true,
         [](mpeg_v_settings& s) {
             s.constrained_parameters_flag = 1;
             s.motion_data[1].back_hor_f_code = 5;
         },
         0x2001B, "V144:Invalid video motion_data[1].back_hor_f_code (5) for MPEG1, must be <= 4"},
        {"without the flag nothing is limited", mpeg1, true,
         [](mpeg_v_settings& s) {
             // 1620 macroblocks and 5000000 bit/s are both far past the constrained limits, so
             // this row fails if the rules ever run without looking at the flag.
             s.horizontal_size = 720;
             s.vertical_size = 576;
             s.bit_rate = 5e6;
         },
         0, nullptr},
    };
    expect_check_cases(cases);
}

}  // namespace
