/*
 * Tests for the rules that tie a record to the D10 (IMX) and XDCAM formats, where nearly every
 * setting has one allowed value. The table cases start from a preset, change fields through a
 * lambda and expect one code and message; unlike a range, most rules here are broken by any change
 * at all. The report-all tests use run_check directly to count messages and to show which rules
 * fire together. Passing check_d10 or check_xdcam runs that rule set alone, for records that other
 * rule sets could refuse too.
 */
#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"
#include "settings/motion_effort.h"

namespace {

// The presets differ in the bit rate they demand, and the rate rules have a message for each, so
// every rate case must use the preset it is about.
constexpr uint32_t d10_25 = KOLVANE_PRESET_D10_25;
constexpr uint32_t d10_30 = KOLVANE_PRESET_D10_30_B;
constexpr uint32_t d10_50 = KOLVANE_PRESET_D10_50;
constexpr uint32_t xdcam_hd_25 = KOLVANE_PRESET_XDCAM_HD_25;
constexpr uint32_t xdcam_hd_17_5 = KOLVANE_PRESET_XDCAM_HD_17_5;
constexpr uint32_t xdcam_hd_35 = KOLVANE_PRESET_XDCAM_HD_35;
constexpr uint32_t xdcam_540_12_5 = KOLVANE_PRESET_XDCAM_540_12_5;
constexpr uint32_t xdcam_540_8_75 = KOLVANE_PRESET_XDCAM_540_8_75;

// Makes the whole record progressive. The sequence flag alone would not be consistent: a
// progressive sequence holds only progressive frames, and these use frame prediction and frame DCT
// in I, P and B pictures alike.
void set_progressive(mpeg_v_settings& s) {
    s.progressive_sequence = 1;
    s.progressive_frame = 1;
    for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
}

// Unlike the disc rules, each D10 rule has its own return code. The height rule even has two,
// 0x18512 for the PAL form with 608 lines and 0x18511 for the NTSC form with 512.
TEST(CheckProfessional, D10) {
    // Rates are compared before they are rounded: 49999999.5 is refused although it is only half a
    // bit short, and the message shows it cut down to 49999999. Rules on the per-picture tables
    // look at every picture type, so the cases put their bad entry at index 0, 1 or 2 for I, P or
    // B.
    const check_case cases[] = {
        {"Main profile", d10_50, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_MAIN; },
         0x18500, "V700:Invalid video profile for D10:IMX, should be 4:2:2", check_d10},
        {"High level", d10_50, true, [](mpeg_v_settings& s) { s.level = MPEG2_LEVEL_HIGH; }, 0x18501,
         "V701:Invalid video level for D10:IMX, should be main"},
        {"30 Hz", d10_50, true,
         [](mpeg_v_settings& s) {
             // Rate code 5 is judged by the NTSC height, so the PAL height of 608 would be a
             // second fault. Moving both heights to 512 leaves the rate code as the only thing
             // wrong.
             s.frame_rate_code = 5;
             s.vertical_size = 512;
             s.display_vertical_size = 512;
         },
         0x18502, "V702:Invalid frame rate code (5) for D10:IMX, should be 3 or 4"},
        {"704 wide", d10_50, true, [](mpeg_v_settings& s) { s.horizontal_size = 704; }, 0x18510,
         "V703:Invalid horizontal size (704) for D10:IMX, should be 720"},
        {"PAL 576 lines", d10_50, true, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x18512,
         "V704:Invalid vertical size (576) for PAL D10:IMX, should be 608"},
        {"NTSC 608 lines", d10_50, false, [](mpeg_v_settings& s) { s.vertical_size = 608; }, 0x18511,
         "V705:Invalid vertical size (608) for NTSC D10:IMX, should be 512", check_d10},
        {"GOP of two", d10_50, true, [](mpeg_v_settings& s) { s.i_frame_distance = 2; }, 0x18503,
         "V706:Invalid GOP structure, must be I frame only"},
        {"4:2:0", d10_50, true, [](mpeg_v_settings& s) { s.chroma_format = 1; }, 0x18504,
         "V707:Invalid chroma format (1) for D10:IMX, should be 4:2:2 (2)"},
        {"VBR", d10_50, true,
         [](mpeg_v_settings& s) {
             // The delay flag follows the mode, as it does wherever these tests switch between CBR
             // and VBR, so that the pair stays consistent and the mode rule is the one to fire.
             s.bit_rate_mode = BIT_RATE_MODE_VBR;
             s.fixed_vbv_delay = 1;
         },
         0x18505, "V708:Invalid VBR bitrate for D10:IMX, should be CBR"},
        {"half a bit below 50 Mbit/s", d10_50, true,
         [](mpeg_v_settings& s) { s.bit_rate = 49999999.5; }, 0x18506,
         "V712:Invalid bitrate (49999999) for 50Mbit D10:IMX, should be 50Mbit"},
        {"25 Mbit/s type", d10_25, true, [](mpeg_v_settings& s) { s.bit_rate = 25000001; }, 0x18506,
         "V709:Invalid bitrate (25000001) for 25Mbit D10:IMX, should be 25Mbit"},
        {"second 30 Mbit/s type", d10_30, false, [](mpeg_v_settings& s) { s.bit_rate = 25000000; },
         0x18506, "V710:Invalid bitrate (25000000) for 30Mbit D10:IMX, should be 30Mbit"},
        {"8-bit DC", d10_50, true, [](mpeg_v_settings& s) { s.intra_dc_precision = 0; }, 0x18507,
         "V713:Invalid DC precision (0) for D10:IMX, should be 10-bit(2)"},
        {"progressive sequence", d10_50, true,
         [](mpeg_v_settings& s) {
             // A progressive sequence also breaks the rules for progressive frames, frame
             // prediction and field order, which have later codes. V714 is expected because the
             // sequence flag is looked at first.
             set_progressive(s);
             // In MPEG-2 a progressive sequence without repeated fields must have this flag at 0,
             // so the preset's value of 1 would be a fault of its own.
             s.topfirst = 0;
         },
         0x18508, "V714:Invalid progressive sequence flag (1) for D10:IMX, should be 0"},
        {"progressive frame", d10_50, true,
         [](mpeg_v_settings& s) {
             // The sequence stays interlaced here, which takes the check past V714 to the frame
             // flag. The table entries follow the frame flag as in set_progressive; they would
             // give V718, but that rule comes later.
             s.progressive_frame = 1;
             for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
         },
         0x18509, "V715:Invalid progressive frame flag (1) for D10:IMX, should be 0"},
        {"bottom field first", d10_50, true, [](mpeg_v_settings& s) { s.topfirst = 0; }, 0x1850A,
         "V716:Invalid top field first flag (0) for D10:IMX, should be 1"},
        {"repeat first field", d10_50, true, [](mpeg_v_settings& s) { s.repeatfirst = 1; }, 0x1850B,
         "V717:Invalid repeat first field flag (1) for D10:IMX, should be 0", check_d10},
        {"frame prediction for I pictures", d10_50, true,
         [](mpeg_v_settings& s) { s.frame_pred_dct_tab[0] = 1; }, 0x1850C,
         "V718:Invalid frame pred frame DCT flag (1) for D10:IMX, should be 0"},
        {"intra VLC of B pictures", d10_50, true, [](mpeg_v_settings& s) { s.intravlc_tab[2] = 0; },
         0x1850E, "V720:Invalid intra VLC flag (0) for D10:IMX, should be 1"},
        {"alternate scan of P pictures", d10_50, true, [](mpeg_v_settings& s) { s.altscan_tab[1] = 1; },
         0x1850F, "V721:Invalid alt scan flag (1) for D10:IMX, should be 0"},
    };
    expect_check_cases(cases);
}

TEST(CheckProfessional, D10ReportAll) {
    // An unknown rate code still runs the height rule of the NTSC form.
    mpeg_v_settings s = preset_record(d10_50, true);
    // The height stays at the preset's 608 on purpose, so that the record breaks the rate rule and
    // then the 512-line rule.
    s.frame_rate_code = 5;
    check_outcome outcome = run_check(s, CHECK_OPTION_REPORT_ALL, check_d10);
    // The code belongs to the first failure, the frame rate. The height failure adds a message but
    // does not replace the code 0x18502 with 0x18511.
    EXPECT_EQ(outcome.code, 0x18502);
    ASSERT_EQ(outcome.messages.size(), 2u);
    EXPECT_EQ(outcome.messages[1], "V705:Invalid vertical size (608) for NTSC D10:IMX, should be 512");

    // One wrong table entry gives one message.
    s = preset_record(d10_50, true);
    // Index 2 is the entry for B pictures. The rule covers three entries but must print only for
    // the wrong one, and its text does not say which picture type it was.
    s.qscale_tab[2] = 0;
    outcome = run_check(s, CHECK_OPTION_REPORT_ALL);
    EXPECT_EQ(outcome.code, 0x1850D);
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_EQ(outcome.messages[0], "V719:Invalid qscale flag (0) for D10:IMX, should be 1");
}

// What counts as right depends on the preset: the level sets the buffer size, CBR types are judged
// by bit_rate and VBR types by max_bit_rate, and the 540-line types have height rules of their
// own. A new rate case must therefore change the field that its type reads.
TEST(CheckProfessional, Xdcam) {
    // The buffer field counts units of 2 KB while the messages speak of KB. High-1440 needs 448
    // units, or 896 KB, so 447 fails; High level needs 597 units, or 1194 KB, so 596 fails.
    const check_case cases[] = {
        {"High profile", xdcam_hd_25, true, [](mpeg_v_settings& s) { s.profile = MPEG2_PROFILE_HIGH; },
         0x18000, "V600:Invalid video profile for XDCAM, should be main"},
        {"High-1440 vbv size", xdcam_hd_25, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 447; },
         0x18002, "V603:Invalid VBV buffer size for high level 1440 XDCAM, should be 896 KB"},
        {"High level vbv size", xdcam_hd_17_5, true,
         [](mpeg_v_settings& s) { s.vbv_buffer_size = 596; }, 0x18002,
         "V602:Invalid VBV buffer size for high level XDCAM, should be 1194 KB"},
        {"1920 wide", xdcam_hd_17_5, true, [](mpeg_v_settings& s) { s.horizontal_size = 1920; },
         0x18003, "V604:Invalid horizontal size (1920) for XDCAM, should be 1440"},
        {"display width", xdcam_hd_17_5, true,
         [](mpeg_v_settings& s) { s.display_horizontal_size = 1920; }, 0x18004,
         "V605:Invalid display horizontal size (1920) for XDCAM, should be 1440"},
        {"30 Hz", xdcam_hd_17_5, true, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x18005,
         "V606:Invalid frame rate code (5) for XDCAM HD, should be 1, 3 or 4"},
        {"23.976 Hz", xdcam_hd_17_5, false, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0,
         nullptr},
        {"1088 lines", xdcam_hd_25, true, [](mpeg_v_settings& s) { s.vertical_size = 1088; }, 0x18006,
         "V607:Invalid vertical size (1088) for XDCAM 1080, should be 1080"},
        {"display height", xdcam_hd_25, true, [](mpeg_v_settings& s) { s.display_vertical_size = 1088; },
         0x18007, "V608:Invalid display vertical size (1088) for XDCAM 1080, should be 1080"},
        {"interlaced bottom field first", xdcam_hd_25, true,
         [](mpeg_v_settings& s) { s.progressive_sequence = 0; }, 0x1800C,
         "V609:Invalid top-first flag (0) for interlaced XDCAM, should be 1"},
        {"540 lines: 576", xdcam_540_12_5, true, [](mpeg_v_settings& s) { s.vertical_size = 576; },
         0x18008, "V610:Invalid video vertical size (576) for XDCAM 540, should be 540"},
        {"540 lines: display height", xdcam_540_12_5, true,
         [](mpeg_v_settings& s) { s.display_vertical_size = 576; }, 0x18009,
         "V611:Invalid display vertical size (576) for XDCAM 540, should be 540"},
        {"540 lines interlaced", xdcam_540_12_5, true,
         [](mpeg_v_settings& s) { s.progressive_sequence = 0; }, 0x1800B,
         "V612:Invalid progressive sequence flag (0) for progressive XDCAM 540, should be 1"},
        {"GOP of 16", xdcam_hd_25, true, [](mpeg_v_settings& s) { s.i_frame_distance = 16; }, 0x1800A,
         "V613:Invalid GOP-structure (N=16, M=3) for XDCAM, should be N <= 15, M = 3"},
        {"M 2", xdcam_hd_25, true,
         [](mpeg_v_settings& s) {
             // N stays at the preset's 12, which is within the limit of 15, so M alone breaks the
             // rule. The message prints both values in either case.
             s.p_frame_distance = 2;
             // The motion data entries below M are checked too, so they are filled again once M
             // has changed; otherwise they would still describe the old distance.
             set_motion_data(&s, 7, 7);
         },
         0x1800A, "V613:Invalid GOP-structure (N=12, M=2) for XDCAM, should be N <= 15, M = 3"},
        {"4:2:2", xdcam_hd_25, true, [](mpeg_v_settings& s) { s.chroma_format = 2; }, 0x1800D,
         "V614:Invalid chroma format (2) for XDCAM, should be 4:2:0 (1)", check_xdcam},
        {"CBR type in VBR mode", xdcam_hd_25, true,
         [](mpeg_v_settings& s) {
             // This type is defined as CBR, so VBR mode is wrong whatever the rates are. The
             // opposite case below starts from a VBR type and has its own code and message.
             s.bit_rate_mode = BIT_RATE_MODE_VBR;
             s.fixed_vbv_delay = 1;
         },
         0x1800E, "V615:Invalid VBR bitrate for CBR XDCAM, should be CBR"},
        {"VBR type in CBR mode", xdcam_hd_17_5, true,
         [](mpeg_v_settings& s) {
             s.bit_rate_mode = BIT_RATE_MODE_CBR;
             s.fixed_vbv_delay = 0;
         },
         0x1800F, "V616:Invalid CBR bitrate for VBR XDCAM, should be VBR"},
        {"25 Mbit/s type", xdcam_hd_25, true, [](mpeg_v_settings& s) { s.bit_rate = 24e6; }, 0x18010,
         "V617:Invalid bitrate (24000000) for 25Mbit XDCAM, should be 25Mbit"},
        {"12.5 Mbit/s type", xdcam_540_12_5, true, [](mpeg_v_settings& s) { s.bit_rate = 12e6; },
         0x18010, "V618:Invalid bitrate (12000000) for 12.5Mbit XDCAM, should be 12.5Mbit"},
        {"17.5 Mbit/s type", xdcam_hd_17_5, true, [](mpeg_v_settings& s) { s.max_bit_rate = 17e6; },
         0x18010, "V619:Invalid bitrate (17000000) for 17.5Mbit XDCAM, should be 17.5Mbit"},
        {"35 Mbit/s type", xdcam_hd_35, true, [](mpeg_v_settings& s) { s.max_bit_rate = 34e6; },
         0x18010, "V620:Invalid bitrate (34000000) for 35Mbit XDCAM, should be 35Mbit"},
        {"8.75 Mbit/s type", xdcam_540_8_75, true, [](mpeg_v_settings& s) { s.max_bit_rate = 8e6; },
         0x18010, "V621:Invalid bitrate (8000000) for 8.75Mbit XDCAM, should be 8.75Mbit"},
    };
    expect_check_cases(cases);
}

TEST(CheckProfessional, XdcamReportAll) {
    // A VBR type in CBR mode fails the mode rule only: its peak rate is right.
    mpeg_v_settings s = preset_record(xdcam_hd_17_5, true);
    // The preset's max_bit_rate is left alone. The rate rule for a VBR type goes on reading it in
    // CBR mode, so it finds the right 17.5 Mbit/s and stays quiet.
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
    check_outcome outcome = run_check(s, CHECK_OPTION_REPORT_ALL);
    EXPECT_EQ(outcome.code, 0x1800F);
    // A second message here would mean that the rate rule had started to follow the current mode
    // instead of the type.
    EXPECT_EQ(outcome.messages.size(), 1u);

    // Main level: the level rule and, with its 597 units, the High-1440 VBV rule.
    s = preset_record(xdcam_hd_17_5, true);
    // Any level other than High takes the High-1440 buffer size, so the preset's 597 units, right
    // for High level, no longer match the 448 wanted.
    s.level = MPEG2_LEVEL_MAIN;
    // check_xdcam runs alone because a picture 1440 wide also breaks the Main level size limits,
    // and a full run would add those messages to the list.
    outcome = run_check(s, CHECK_OPTION_REPORT_ALL, check_xdcam);
    EXPECT_EQ(outcome.code, 0x18001);
    // The count is asserted first because the lines below index into the list and would read past
    // its end if a message were absent.
    ASSERT_EQ(outcome.messages.size(), 2u);
    EXPECT_EQ(outcome.messages[0], "V601:Invalid video level for XDCAM, should be high or high1440");
    EXPECT_EQ(outcome.messages[1],
              "V603:Invalid VBV buffer size for high level 1440 XDCAM, should be 896 KB");

    // Progressive 1080 lines pass whatever the field order.
    s = preset_record(xdcam_hd_25, true);
    s.topfirst = 0;
    // With report-all a code of 0 means that no rule failed. The field order is held to 1 only for
    // interlaced material, as the V609 case in the table shows.
    EXPECT_EQ(run_check(s, CHECK_OPTION_REPORT_ALL).code, 0);
}

}  // namespace
