/*
 * Table tests for the value, rate, display, motion and picture size rules that check_general and
 * check_sizes apply to an mpeg_v_settings record. Each case names a preset, changes fields of it
 * through a lambda, and gives the return code and exact message expected, or 0 and nullptr where
 * the record must pass. A case may name a check function of its own as last member; the two
 * wrappers near the top run one rule set alone, so that other rules cannot decide the result. The
 * last test calls run_check directly to look at the full list of messages under the report-all
 * option.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"

namespace {

constexpr uint32_t mpeg1 = 0;
constexpr uint32_t mpeg2 = 2;
// The mpeg1 preset is already CBR, since its rate case changes bit_rate without calling make_cbr.
// The MPEG-1 limit on max_bit_rate is read in VBR mode, so that case needs this preset instead.
constexpr uint32_t mpeg1_vbr = KOLVANE_PRESET_DVD_MPEG1;

// Turns a VBR record into a CBR one. The delay flag changes with the mode so that the pair stays
// consistent and bit_rate is the only thing left for a case to break; the caller sets that rate
// itself.
void make_cbr(mpeg_v_settings& s) {
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
}

// The display fields are read only while this flag is set, so a case that expects one of the
// messages V050 to V055 has to switch it on, or its bad value would pass unnoticed.
void show_display_extension(mpeg_v_settings& s) { s.write_display_extension = 1; }

// Runs check_general without the other rule sets, so an expected code of 0 speaks for these rules
// alone. The last argument is worked out from the record, which lets the wrapper serve MPEG-1 and
// MPEG-2 records alike.
int32_t general_only(host_printf_fn printer, const mpeg_v_settings& s, uint32_t options) {
    return check_general(printer, s, options, s.mpeg_type >= 2);
}

// Runs check_sizes alone. The last argument is fixed at true here, not taken from the record as in
// general_only, so use this wrapper with MPEG-2 presets, as the cases below do.
int32_t sizes_only(host_printf_fn printer, const mpeg_v_settings& s, uint32_t options) {
    return check_sizes(printer, s, options, true);
}

// The return code stands for the field, while the message number also tells the formats apart. A
// bad aspect ratio gives 0x20007 for both, but 5 is reported as V038 for MPEG-2, where the range
// ends at 4, and 15 as V037 for MPEG-1, where it ends at 14.
TEST(CheckGeneral, ValueRanges) {
    // Most bad values lie one step outside the range, so that a limit moved by one shows up. For
    // example, 262144 is 2 to the power 18, the first vbv size that no longer fits the 18 bits
    // behind the limit of 262143.
    const check_case cases[] = {
        {"MPEG-2 aspect ratio", mpeg2, true, [](mpeg_v_settings& s) { s.aspect_ratio = 5; }, 0x20007,
         "V038:Invalid video aspect ratio (5) for MPEG2, range is 1 .. 4"},
        {"MPEG-1 aspect ratio", mpeg1, true, [](mpeg_v_settings& s) { s.aspect_ratio = 15; },
         0x20007, "V037:Invalid video aspect ratio (15) for MPEG1, range is 1 .. 14"},
        {"frame rate code", mpeg2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 9; }, 0x20008,
         "V039:Invalid video frame rate code (9), range is 1 .. 8"},
        {"MPEG-2 vbv size", mpeg2, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 262144; },
         0x2000D, "V048:Invalid video vbv buffer size (262144) for MPEG2, range is 0 .. 262143"},
        {"MPEG-1 vbv size", mpeg1, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = -1; },
         0x2000D, "V047:Invalid video vbv buffer size (-1) for MPEG1, range is 0 .. 1023"},
        {"chroma format 0", mpeg2, true, [](mpeg_v_settings& s) { s.chroma_format = 0; }, 0x2000E,
         "V049:Invalid video chroma format (0), range is 1 .. 2"},
        {"4:4:4 is not coded", mpeg2, true,
         [](mpeg_v_settings& s) {
             // Format 3 is refused even with the 4:2:2 profile and its unlimited level. Setting
             // both shows that the range rule V049 refuses it, not a rule about which chroma
             // format a profile or level allows.
             s.chroma_format = 3;
             s.profile = MPEG2_PROFILE_422;
             s.level = MPEG2_LEVEL_422_UNLIMITED;
         },
         0x2000E, "V049:Invalid video chroma format (3), range is 1 .. 2"},
        {"DC precision", mpeg2, true, [](mpeg_v_settings& s) { s.intra_dc_precision = 4; }, 0x20015,
         "V056:Invalid video dc precision (4), range is 0 .. 3"},
        {"pulldown 3", mpeg2, true, [](mpeg_v_settings& s) { s.pulldown = 3; }, 0x20016,
         "V057:Invalid video pulldown flag (3), range is 0 .. 7"},
        {"pulldown 8", mpeg2, true, [](mpeg_v_settings& s) { s.pulldown = 8; }, 0x20016,
         "V057:Invalid video pulldown flag (8), range is 0 .. 7"},
    };
    expect_check_cases(cases);
}

// The rate mode decides which fields count: bit_rate in CBR, the minimum, average and maximum in
// VBR. The VBR fields must satisfy 0 <= minimum <= average <= maximum, and the maximum has a cap
// for each format. With the preset's average of 4200000 and maximum of 8000000, a minimum of
// 5000000 breaks V043 and an average of 9000000 breaks V044.
TEST(CheckGeneral, RatesOfTheRateModes) {
    // Rates are floating point but are printed as 32-bit integers, so the expected texts also fix
    // the conversion: NaN prints as 0, and 1e12 prints as 2147483647, the largest int32_t. The
    // comparison itself uses the unconverted rate.
    const check_case cases[] = {
        {"MPEG-2 CBR below 192000", mpeg2, true,
         [](mpeg_v_settings& s) { make_cbr(s); s.bit_rate = 191999; }, 0x20009,
         "V041:Invalid video bit rate (191999) for MPEG2, range is 192000 .. 300000000"},
        {"MPEG-2 CBR at both bounds", mpeg2, true,
         [](mpeg_v_settings& s) { make_cbr(s); s.bit_rate = 192000; }, 0, nullptr, general_only},
        {"MPEG-2 CBR at 300 Mbit/s", mpeg2, true,
         [](mpeg_v_settings& s) { make_cbr(s); s.bit_rate = 300000000; }, 0, nullptr, general_only},
        {"MPEG-1 CBR above 15 Mbit/s", mpeg1, true, [](mpeg_v_settings& s) { s.bit_rate = 15000001; },
         0x20009, "V040:Invalid video bit rate (15000001) for MPEG1, range is 192000 .. 15000000"},
        {"CBR NaN rate", mpeg2, true,
         [](mpeg_v_settings& s) { make_cbr(s); s.bit_rate = std::nan(""); }, 0x20009,
         "V041:Invalid video bit rate (0) for MPEG2, range is 192000 .. 300000000"},
        {"CBR does not look at the VBR rates", mpeg2, true,
         [](mpeg_v_settings& s) {
             // Both VBR rates are negative and would fail V042 or V044 in VBR mode. A result of 0
             // shows that CBR mode never looks at them.
             make_cbr(s);
             s.min_bit_rate = -1;
             s.max_bit_rate = -5;
         },
         0, nullptr, general_only},
        {"VBR minimum below 0", mpeg2, true, [](mpeg_v_settings& s) { s.min_bit_rate = -1; },
         0x2000C, "V042:Invalid video minimum bit rate (-1), must be >= 0"},
        {"VBR minimum above average", mpeg2, true, [](mpeg_v_settings& s) { s.min_bit_rate = 5e6; },
         0x2000B, "V043:Invalid video average bit rate (4200000), must be >= minimum bit rate (5000000)"},
        {"VBR NaN average", mpeg2, true,
         [](mpeg_v_settings& s) {
             // NaN compares false with every number, so a rule written as average < minimum would
             // let it pass. The minimum is 0 so that the expected text shows a NaN printed as 0
             // beside a real 0.
             s.min_bit_rate = 0;
             s.avg_bit_rate = std::nan("");
         },
         0x2000B, "V043:Invalid video average bit rate (0), must be >= minimum bit rate (0)"},
        {"VBR average above maximum", mpeg2, true, [](mpeg_v_settings& s) { s.avg_bit_rate = 9e6; },
         0x2000A, "V044:Invalid video maximum bit rate (8000000), must be >= average bit rate (9000000)"},
        {"MPEG-2 maximum above 300 Mbit/s", mpeg2, true,
         [](mpeg_v_settings& s) { s.max_bit_rate = 300000001; }, 0x2000A,
         "V046:Invalid video maximum bit rate (300000001) for MPEG2, maximum is 300000000 (high "
         "level)"},
        {"maximum printed saturated", mpeg2, true, [](mpeg_v_settings& s) { s.max_bit_rate = 1e12; },
         0x2000A,
         "V046:Invalid video maximum bit rate (2147483647) for MPEG2, maximum is 300000000 (high "
         "level)"},
        {"MPEG-1 maximum above 15 Mbit/s", mpeg1_vbr, true,
         [](mpeg_v_settings& s) { s.max_bit_rate = 15000001; }, 0x2000A,
         "V045:Invalid video maximum bit rate (15000001) for MPEG1, maximum is 15000000"},
        {"constant quantisation without a peak rate", mpeg2, true,
         [](mpeg_v_settings& s) {
             // Three zeros satisfy the order minimum <= average <= maximum, so V042 to V044 stay
             // quiet. What remains is V300: constant quantisation still needs a peak rate, and a
             // maximum of 0 gives none.
             s.min_bit_rate = 0;
             s.avg_bit_rate = 0;
             s.max_bit_rate = 0;
         },
         0x2000A,
         "V300:Invalid video maximum bit rate (0) for constant quantization, recommended is max. "
         "allowed (level limit)."},
    };
    expect_check_cases(cases);
}

// Each field is broken by itself with the extension switched on. Transfer characteristics reach
// one value further than the other two colour fields: 8 passes there but is refused as matrix
// coefficients.
TEST(CheckGeneral, DisplayExtension) {
    const check_case cases[] = {
        {"video format", mpeg2, true,
         [](mpeg_v_settings& s) { show_display_extension(s); s.video_format = 6; }, 0x2000F,
         "V050:Invalid video format (6), range is 0 .. 5"},
        {"colour primaries", mpeg2, true,
         [](mpeg_v_settings& s) { show_display_extension(s); s.colour_primaries = 3; }, 0x20010,
         "V051:Invalid video color primaries (3), should be 1, 2 or 4 .. 7"},
        {"transfer characteristics", mpeg2, true,
         [](mpeg_v_settings& s) { show_display_extension(s); s.transfer_characteristics = 9; },
         0x20011, "V052:Invalid video transfer characteristics (9), should be 1, 2 or 4 .. 8"},
        {"transfer characteristics 8", mpeg2, true,
         [](mpeg_v_settings& s) { show_display_extension(s); s.transfer_characteristics = 8; }, 0,
         nullptr},
        {"matrix coefficients", mpeg2, true,
         [](mpeg_v_settings& s) { show_display_extension(s); s.matrix_coefficients = 8; }, 0x20012,
         "V053:Invalid video matrix coefficients (8), should be 1, 2 or 4 .. 7"},
        {"display width", mpeg2, true,
         [](mpeg_v_settings& s) { show_display_extension(s); s.display_horizontal_size = 16384; },
         0x20013, "V054:Invalid video display horizontal size (16384), range is 0 .. 16383"},
        {"display height", mpeg2, true,
         [](mpeg_v_settings& s) { show_display_extension(s); s.display_vertical_size = -1; },
         0x20014, "V055:Invalid video display vertical size (-1), range is 0 .. 16383"},
        {"not checked without the extension", mpeg2, true,
         [](mpeg_v_settings& s) {
             // The same -1 is refused for the display height above, and a video format of 9 is
             // beyond the limit of 5. Both pass here because the extension is not written.
             s.display_horizontal_size = -1;
             s.video_format = 9;
         },
         0, nullptr},
    };
    expect_check_cases(cases);
}

// The message carries the index of the entry, so the cases spread their bad values over entries 0
// to 2. The upper limit for an f_code depends on the format: 8 is refused for MPEG-1, where the
// range ends at 7, while MPEG-2 goes up to 9.
TEST(CheckGeneral, MotionDataCodesAndRanges) {
    const check_case cases[] = {
        {"MPEG-2 forward horizontal f_code", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[0].forw_hor_f_code = 10; }, 0x20017,
         "V060:Invalid video motion_data[0].forw_hor_f_code (10) for MPEG2, range is 1 .. 9"},
        {"MPEG-1 forward vertical f_code", mpeg1, true,
         [](mpeg_v_settings& s) { s.motion_data[1].forw_vert_f_code = 8; }, 0x20018,
         "V059:Invalid video motion_data[1].forw_vert_f_code (8) for MPEG1, range is 1 .. 7"},
        {"MPEG-1 forward horizontal f_code 0", mpeg1, true,
         [](mpeg_v_settings& s) { s.motion_data[0].forw_hor_f_code = 0; }, 0x20017,
         "V058:Invalid video motion_data[0].forw_hor_f_code (0) for MPEG1, range is 1 .. 7"},
        {"negative horizontal range", mpeg2, true, [](mpeg_v_settings& s) { s.motion_data[0].sxf = -1; },
         0x20019, "V062:Invalid video motion_data[0].sxf (-1), must be >= 0"},
        {"negative vertical range", mpeg2, true, [](mpeg_v_settings& s) { s.motion_data[2].syf = -3; },
         0x2001A, "V063:Invalid video motion_data[2].syf (-3), must be >= 0"},
        {"MPEG-2 backward horizontal f_code", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[1].back_hor_f_code = 0; }, 0x2001B,
         "V066:Invalid video motion_data[1].back_hor_f_code (0) for MPEG2, range is 1 .. 9"},
        {"MPEG-1 backward vertical f_code", mpeg1, true,
         [](mpeg_v_settings& s) { s.motion_data[2].back_vert_f_code = 8; }, 0x2001C,
         "V065:Invalid video motion_data[2].back_vert_f_code (8) for MPEG1, range is 1 .. 7"},
        {"negative backward range", mpeg2, true, [](mpeg_v_settings& s) { s.motion_data[2].syb = -1; },
         0x2001E, "V069:Invalid video motion_data[2].syb (-1), must be >= 0"},
        {"entry 0 backward members are not read", mpeg2, true,
         [](mpeg_v_settings& s) {
             // In entry 1 a backward f_code of 0 gives V066, and negative backward ranges are
             // refused in entry 2. In entry 0 such values must pass, so callers may leave its
             // backward members unset.
             s.motion_data[0].back_hor_f_code = 0;
             s.motion_data[0].sxb = -1;
         },
         0, nullptr},
        {"entries from M on are not read", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[3].forw_hor_f_code = 0; }, 0, nullptr},
    };
    expect_check_cases(cases);
}

// Two layers of rules are tested: the range for the format (V027 to V030, V301, V302) and the
// tighter limits of the level (V031 to V035). The preset is 720 x 576 at Main level, so a case
// that changes one dimension keeps the other within both layers.
TEST(CheckSizes, PictureSizes) {
    const check_case cases[] = {
        {"MPEG-1 width", mpeg1, true, [](mpeg_v_settings& s) { s.horizontal_size = 4096; }, 0x20000,
         "V027:Invalid video horizontal size (4096) for MPEG1, range is 16 .. 4095"},
        {"MPEG-1 height", mpeg1, true, [](mpeg_v_settings& s) { s.vertical_size = 15; }, 0x20001,
         "V028:Invalid video vertical size (15) for MPEG1, range is 16 .. 4095"},
        {"MPEG-2 width", mpeg2, true, [](mpeg_v_settings& s) { s.horizontal_size = 1921; }, 0x20002,
         "V029:Invalid video horizontal size (1921) for MPEG2, range is 16 .. 1920"},
        {"MPEG-2 height", mpeg2, true, [](mpeg_v_settings& s) { s.vertical_size = 1153; }, 0x20003,
         "V030:Invalid video vertical size (1153) for MPEG2, range is 16 .. 1152"},
        {"720 x 640 at Main level", mpeg2, true, [](mpeg_v_settings& s) { s.vertical_size = 640; },
         0x20005, "V033:Invalid video vertical size(640)/level combination"},
        {"720 x 608 at Main level passes the size rules", mpeg2, true,
         [](mpeg_v_settings& s) { s.vertical_size = 608; }, 0, nullptr, sizes_only},
        {"800 wide at Main level", mpeg2, true, [](mpeg_v_settings& s) { s.horizontal_size = 800; },
         0x20004, "V032:Invalid video horizontal size(800)/level combination"},
        {"1441 wide at High-1440 level", mpeg2, true,
         [](mpeg_v_settings& s) {
             // 1441 is one pel over the 1440 that this level allows, yet well inside the MPEG-2
             // range of 1920, so the level rule alone can refuse it.
             s.level = MPEG2_LEVEL_HIGH_1440;
             s.horizontal_size = 1441;
         },
         0x20004, "V031:Invalid video horizontal size(1441)/level combination"},
        {"720 wide at Low level", mpeg2, true, [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_LOW; },
         0x20004, "V034:Invalid video horizontal size(720)/level combination"},
        {"352 x 576 at Low level", mpeg2, true,
         [](mpeg_v_settings& s) {
             // At this level the preset's 720 x 576 breaks the width and the height rule, and the
             // case above gets the width message. Narrowing the picture to 352 lets the check
             // reach the height rule.
             s.level = MPEG2_LEVEL_LOW;
             s.horizontal_size = 352;
         },
         0x20005, "V035:Invalid video vertical size(576)/level combination"},
        {"4:2:2 without limits, 4096 x 2160", mpeg2, true,
         [](mpeg_v_settings& s) {
             // This profile and level together lift the usual MPEG-2 range of 1920 x 1152. With
             // another level the same size would be refused by V029.
             s.profile = MPEG2_PROFILE_422;
             s.level = MPEG2_LEVEL_422_UNLIMITED;
             s.horizontal_size = 4096;
             s.vertical_size = 2160;
         },
         0, nullptr, sizes_only},
        {"4:2:2 without limits, 16383 lines", mpeg2, true,
         [](mpeg_v_settings& s) {
             // 16383 is the largest size accepted in both directions; the next two cases go one
             // step further, one dimension at a time.
             s.profile = MPEG2_PROFILE_422;
             s.level = MPEG2_LEVEL_422_UNLIMITED;
             s.horizontal_size = 16383;
             s.vertical_size = 16383;
         },
         0, nullptr, sizes_only},
        {"4:2:2 without limits, 16384 wide", mpeg2, true,
         [](mpeg_v_settings& s) {
             // The range rule of the unlimited level has message numbers of its own, V301 and
             // V302, but returns the same codes as V029 and V030.
             s.profile = MPEG2_PROFILE_422;
             s.level = MPEG2_LEVEL_422_UNLIMITED;
             s.horizontal_size = 16384;
         },
         0x20002, "V301:Invalid video horizontal size (16384) for MPEG2, range is 16 .. 16384"},
        {"4:2:2 without limits, 16384 lines", mpeg2, true,
         [](mpeg_v_settings& s) {
             s.profile = MPEG2_PROFILE_422;
             s.level = MPEG2_LEVEL_422_UNLIMITED;
             s.vertical_size = 16384;
         },
         0x20003, "V302:Invalid video vertical size (16384) for MPEG2, range is 16 .. 16384"},
    };
    expect_check_cases(cases);
}

// With the report-all option the check goes on after a failure and collects the messages, while
// the return code stays that of the first one.
TEST(CheckSizes, ReportAllPrintsEveryLevelRule) {
    mpeg_v_settings s = preset_record(mpeg2, true);
    // The level is left at the preset's Main level. The size 1920 x 1080 is inside the MPEG-2
    // range, so V029 and V030 add nothing and only level rules can fail.
    s.profile = MPEG2_PROFILE_422;
    s.horizontal_size = 1920;
    s.vertical_size = 1080;
    const check_outcome outcome = run_check(s, CHECK_OPTION_REPORT_ALL, sizes_only);
    EXPECT_EQ(outcome.code, 0x20004);
    // The width of 1920 is over both the High-1440 limit of 1440 and the Main limit of 720, which
    // gives two messages. The height of 1080 breaks the Main limit only, which gives the third.
    // ASSERT stops the test here if the count is wrong, before the indexes below are used.
    ASSERT_EQ(outcome.messages.size(), 3u);
    EXPECT_EQ(outcome.messages[0], "V031:Invalid video horizontal size(1920)/level combination");
    EXPECT_EQ(outcome.messages[1], "V032:Invalid video horizontal size(1920)/level combination");
    EXPECT_EQ(outcome.messages[2], "V033:Invalid video vertical size(1080)/level combination");
}

}  // namespace
