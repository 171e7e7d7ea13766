/*
 * Checks the driver that runs the general rules, the sub-checks and then the preset rules over one
 * settings record, together with its options and its message table. The returned code is that of
 * the first failure, and the report-all option adds messages without changing the code. Messages
 * reach the tests through capture_get_resource, which fills the list returned by
 * captured_messages; that list is shared, so a test that calls the library directly clears it
 * before it counts. The last test guards the numbering that ties each message to its text.
 */
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/checks.h"
#include "settings/messages.h"

namespace {

// Record types without disc rules, so that failures here come from the general rules. Type 0
// brings in the MPEG-1 restrictions V146 to V152, type 2 the MPEG-2 ones.
constexpr uint32_t mpeg1 = 0;
constexpr uint32_t mpeg2 = 2;

// The motion range rows show that a range must stay below 4 << f_code: 8 fails with f_code 1, 16
// with 2 and 32 with 3. A range of 0 passes. Only entries below M are looked at, and entry 0 has
// no backward part, so a value of 1000 in those places goes unnoticed.
TEST(CheckDriver, RulesOfTheDriver) {
    const check_case cases[] = {
        {"type 5", mpeg2, true, [](mpeg_v_settings& s) { s.mpeg_type = 5; }, 0x2002C,
         "V135:Invalid video mpeg type (5), range is 0 .. 37"},
        {"negative type", mpeg2, true, [](mpeg_v_settings& s) { s.mpeg_type = -1; }, 0x2002C,
         "V135:Invalid video mpeg type (-1), range is 0 .. 37"},
        {"type 40 is MPEG-2 without preset rules", mpeg2, true,
         [](mpeg_v_settings& s) { s.mpeg_type = 40; }, 0, nullptr},
        {"N 129", mpeg2, true, [](mpeg_v_settings& s) { s.i_frame_distance = 129; }, 0x2002D,
         "V136:Invalid video I frame distance (129), range is 1 .. 128"},
        {"M 0", mpeg2, true, [](mpeg_v_settings& s) { s.p_frame_distance = 0; }, 0x2002E,
         "V137:Invalid video P frame distance (0), range is 1 .. 8"},
        {"N below M", mpeg2, true, [](mpeg_v_settings& s) { s.i_frame_distance = 2; }, 0x2002F,
         "V138:Invalid video I frame distance(2)/P frame distance(3) combination, I distance must "
         "be a greater then the P distance"},
        {"MPEG-2 with constrained parameters", mpeg2, true,
         [](mpeg_v_settings& s) { s.constrained_parameters_flag = 1; }, 0x20038,
         "V153:Invalid video constrained parameters flag (1) for MPEG-2, must be 0"},
        {"MPEG-1 interlaced", mpeg1, true, [](mpeg_v_settings& s) { s.progressive_sequence = 0; },
         0x20031, "V146:Invalid video progressive sequence (0) for MPEG1, must be 1"},
        {"MPEG-1 4:2:2", mpeg1, true, [](mpeg_v_settings& s) { s.chroma_format = 2; }, 0x20032,
         "V147:Invalid video chroma format for MPEG1, must be 4:2:0"},
        {"MPEG-1 DC precision", mpeg1, true, [](mpeg_v_settings& s) { s.intra_dc_precision = 1; },
         0x20033, "V148:Invalid video DC precision for MPEG1, must be 8 bit"},
        {"MPEG-1 pulldown", mpeg1, true, [](mpeg_v_settings& s) { s.pulldown = 1; }, 0x20034,
         "V149:Invalid video pulldown flag for MPEG1, must be none"},
        {"MPEG-1 qscale_tab", mpeg1, true, [](mpeg_v_settings& s) { s.qscale_tab[2] = 1; },
         0x20035, "V150:Invalid video qscale_tab[2] (1) for MPEG1, must be 0"},
        {"MPEG-1 intravlc_tab", mpeg1, true, [](mpeg_v_settings& s) { s.intravlc_tab[1] = 1; },
         0x20036, "V151:Invalid video intravlc_tab[1] (1) for MPEG1, must be 0"},
        {"MPEG-1 altscan_tab", mpeg1, true, [](mpeg_v_settings& s) { s.altscan_tab[0] = 3; },
         0x20037, "V152:Invalid video altscan_tab[0] (3) for MPEG1, must be 0"},
        {"progressive sequence of interlaced frames", mpeg2, true,
         [](mpeg_v_settings& s) { s.progressive_sequence = 1; }, 0x20039,
         "V154:Invalid video progressive sequence(1)/progressive frame(0) combination, "
         "progressive frame must be 1"},
        {"progressive field pictures", mpeg2, true,
         [](mpeg_v_settings& s) {
             s.progressive_frame = 1;
             s.fieldpic = 2;
             // A progressive frame needs these set to 1 (V157), which leaves fieldpic as the only
             // conflict in the record.
             for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
         },
         0x2003A,
         "V155:Invalid video progressive frame(1)/fieldpic(2) combination, fieldpic must be 0"},
        {"repeat first field of an interlaced frame", mpeg2, true,
         [](mpeg_v_settings& s) { s.repeatfirst = 1; }, 0x2003B,
         "V156:Invalid video progressive frame(0)/repeatfirst(1) combination, repeatfirst must be 0"},
        {"pulldown of an interlaced frame", mpeg2, true, [](mpeg_v_settings& s) { s.pulldown = 6; },
         0x2003B,
         "V156:Invalid video progressive frame(0)/repeatfirst(0) combination, repeatfirst must be 0"},
        {"progressive frame with field DCT", mpeg2, true,
         [](mpeg_v_settings& s) {
             // Entries 0 and 1 are set and entry 2 is left at 0. The message has to name index 2,
             // so the rule must look at each entry below M, which is 3 here, and not just at the
             // first.
             s.progressive_frame = 1;
             s.frame_pred_dct_tab[0] = 1;
             s.frame_pred_dct_tab[1] = 1;
         },
         0x2003C,
         "V157:Invalid video progressive frame (1)/frame_pred_dct_tab[2](0) combination, must be 1"},
        {"progressive sequence with top field first", mpeg1, true,
         [](mpeg_v_settings& s) { s.topfirst = 1; }, 0x2003D,
         "V158:Invalid video progressive sequence(1)/repeatfirst(0)/topfirst(1) combination, must "
         "be 0"},
        {"CBR with fixed vbv_delay", mpeg1, true, [](mpeg_v_settings& s) { s.fixed_vbv_delay = 1; },
         0x2003E,
         "V159:Invalid video constant bitrate(1)/fixed vbv delay(1) combination, must be 0 for CBR "
         "or 1 for VBR"},
        {"VBR without fixed vbv_delay", mpeg2, true,
         [](mpeg_v_settings& s) { s.fixed_vbv_delay = 0; }, 0x2003E,
         "V159:Invalid video constant bitrate(0)/fixed vbv delay(0) combination, must be 0 for CBR "
         "or 1 for VBR"},
        {"range beyond f_code 1", mpeg2, true,
         [](mpeg_v_settings& s) {
             // With f_code 1 the range must be below 8, so 8 is the smallest whole value that
             // fails.
             s.motion_data[0].sxf = 8;
             s.motion_data[0].forw_hor_f_code = 1;
         },
         0x2003F, "V160:Invalid video motion_data[0].sxf(8)/forw_hor_f_code(1) combination"},
        {"range 0 is fine", mpeg2, true, [](mpeg_v_settings& s) { s.motion_data[0].sxf = 0; }, 0,
         nullptr},
        {"vertical range", mpeg2, true, [](mpeg_v_settings& s) { s.motion_data[0].syf = 32; },
         0x20040, "V162:Invalid video motion_data[0].syf(32)/forw_vert_f_code(3) combination"},
        {"backward horizontal range", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[1].sxb = 16; }, 0x20041,
         "V163:Invalid video motion_data[1].sxb(16)/back_hor_f_code(2) combination"},
        {"backward vertical range", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[2].syb = 8; }, 0x20042,
         "V164:Invalid video motion_data[2].syb(8)/back_vert_f_code(1) combination"},
        {"entry 0 has no backward members", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[0].syb = 1000; }, 0, nullptr},
        {"entries from M on are ignored", mpeg2, true,
         [](mpeg_v_settings& s) { s.motion_data[3].sxf = 1000; }, 0, nullptr},
    };
    expect_check_cases(cases);
}

TEST(CheckDriver, FirstFailureWinsAndOptionTwoReportsEveryRule) {
    mpeg_v_settings s = preset_record(mpeg2, true);
    s.i_frame_distance = 0;
    // N of 0 and M of 9 break their own ranges and also the rule that N must not be below M, which
    // makes three failures in a known order.
    s.p_frame_distance = 9;

    const check_outcome first = run_check(s, 0);
    EXPECT_EQ(first.code, 0x2002D);
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(first.messages[0], "V136:Invalid video I frame distance (0), range is 1 .. 128");

    const check_outcome all = run_check(s, CHECK_OPTION_REPORT_ALL);
    // Still the code of the N rule: later failures add messages but do not replace the first code.
    EXPECT_EQ(all.code, 0x2002D);
    // At least three, because a bad M may set off further rules. The assertion also stops the test
    // before the list is indexed past its end.
    ASSERT_GE(all.messages.size(), 3u);
    EXPECT_EQ(all.messages[0], "V136:Invalid video I frame distance (0), range is 1 .. 128");
    EXPECT_EQ(all.messages[1], "V137:Invalid video P frame distance (9), range is 1 .. 8");
    EXPECT_EQ(all.messages[2].substr(0, 5), "V138:");
}

TEST(CheckDriver, ReportAllGoesThroughSubChecksAndPresetRules) {
    // A general failure, a profile/level failure and a preset failure in one record.
    mpeg_v_settings s = preset_record(KOLVANE_PRESET_DVD, true);
    // Breaks two rules at once: the MPEG-2 range 1 .. 4 and the DVD rule that wants 4:3 or 16:9.
    // With the vbv size below, two edits give three messages.
    s.aspect_ratio = 5;
    s.vbv_buffer_size = 113;

    const check_outcome all = run_check(s, CHECK_OPTION_REPORT_ALL);
    EXPECT_EQ(all.code, 0x20007);
    ASSERT_EQ(all.messages.size(), 3u);
    EXPECT_EQ(all.messages[0], "V038:Invalid video aspect ratio (5) for MPEG2, range is 1 .. 4");
    EXPECT_EQ(all.messages[1],
              "V088:Invalid video vbv buffer size(113)/level combination, must be <= 112");
    EXPECT_EQ(all.messages[2], "V123:Invalid video aspect ratio for DVD, should be 4:3 or 16:9");

    // Both options combine as bits. Skipping the preset rules drops V123 and leaves the two
    // general failures.
    const check_outcome general_only =
        run_check(s, CHECK_OPTION_REPORT_ALL | CHECK_OPTION_SKIP_PRESET_RULES);
    EXPECT_EQ(general_only.code, 0x20007);
    EXPECT_EQ(general_only.messages.size(), 2u);
}

TEST(CheckDriver, OptionOneSkipsThePresetRules) {
    mpeg_v_settings s = preset_record(KOLVANE_PRESET_DVD, true);
    // Passes the general rules but is no DVD height, so the result depends only on whether the
    // preset rules run.
    s.vertical_size = 500;
    EXPECT_EQ(run_check(s, 0).code, 0x4003);
    const check_outcome general = run_check(s, CHECK_OPTION_SKIP_PRESET_RULES);
    EXPECT_EQ(general.code, 0);
    EXPECT_TRUE(general.messages.empty());
    EXPECT_EQ(run_check(s, 4).code, 0x4003);  // other bits are ignored
}

TEST(CheckDriver, MissingRecordAndSilentChecks) {
    captured_messages().clear();
    // A missing record returns 2 and still reports V165, as long as there is a way to fetch the
    // message.
    EXPECT_EQ(vantorVideoChkSettings(capture_get_resource, nullptr, 0, nullptr), 2);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0], "V165:Invalid mpeg_v_settings parameter");

    captured_messages().clear();
    EXPECT_EQ(vantorVideoCheckSettings(nullptr), 2);
    mpeg_v_settings s = preset_record(KOLVANE_PRESET_VCD, true);
    s.horizontal_size = 350;
    EXPECT_EQ(vantorVideoCheckSettings(&s), 0x101);
    // Without a resource callback, or with one that returns null as in the next call, the code is
    // the same and no message is printed.
    EXPECT_EQ(vantorVideoChkSettings(nullptr, &s, 0, nullptr), 0x101);
    EXPECT_EQ(vantorVideoChkSettings([](const char*) -> void* { return nullptr; }, &s, 0, nullptr),
              0x101);
    EXPECT_TRUE(captured_messages().empty());

    // Behaves like a check with option 0: one code and one message, for the first failure.
    EXPECT_EQ(vantorVideoCheckFirst(capture_get_resource, &s), 0x101);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0], "V092:Invalid video horizontal size (350) for VCD, should be 352");

    // Returns 0 even though the record still fails, so it does not carry on to further failures
    // after vantorVideoCheckFirst.
    EXPECT_EQ(vantorVideoCheckNext(&s), 0);
    EXPECT_STREQ(vantorVideoGetLastErrString(), "");
}

TEST(CheckDriver, ZeroRecordFailsTheGopLengthFirst) {
    mpeg_v_settings s;
    // All zero means type 0, which is valid, so the first failure is N, whose range starts at 1. M
    // is 0 as well, but its rule comes later.
    std::memset(&s, 0, sizeof s);
    const check_outcome outcome = run_check(s, 0);
    EXPECT_EQ(outcome.code, 0x2002D);
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_EQ(outcome.messages[0], "V136:Invalid video I frame distance (0), range is 1 .. 128");
}

TEST(CheckDriver, AnyDistanceReadsOnlyTheEightEntries) {
    // With every rule running, a huge M must not read past motion_data.
    for (int32_t m : {9, 100, INT32_MAX}) {
        mpeg_v_settings s = preset_record(mpeg2, true);
        s.p_frame_distance = m;
        // The largest valid N, so that the M rule gives the first code for all three distances.
        s.i_frame_distance = 128;
        const check_outcome outcome = run_check(s, CHECK_OPTION_REPORT_ALL);
        EXPECT_EQ(outcome.code, 0x2002E);
        for (const std::string& message : outcome.messages) {
            // The table has entries 0 to 7, so a message that names index 8 would show a read past
            // the end.
            EXPECT_EQ(message.find("motion_data[8]"), std::string::npos) << message;
        }
    }
}

TEST(CheckDriver, HugeFCodesAreComparedWithoutOverflow) {
    mpeg_v_settings s = preset_record(mpeg2, true);
    // Shifting an int by 100 or by a negative count is undefined in C++, so the range rule has to
    // cope with such f_codes without a plain shift.
    s.motion_data[0].forw_hor_f_code = 100;
    s.motion_data[0].forw_vert_f_code = -100;
    const check_outcome outcome = run_check(s, CHECK_OPTION_REPORT_ALL);
    // The f_code itself is rejected first, and the range rules still run because every rule is
    // reported.
    EXPECT_EQ(outcome.code, 0x20017);
    bool range_rule = false;
    for (const std::string& message : outcome.messages) range_rule |= message.rfind("V162:", 0) == 0;
    EXPECT_TRUE(range_rule);  // 21 pels cannot be reached with a negative f_code
}

TEST(MessageTable, NumbersAreUniqueAndNameTheirText) {
    int previous = 0;
    for (const numbered_message& m : message_table) {
        // Strictly rising numbers rule out duplicates and keep the table sorted. Starting from 0
        // also requires the first number to be positive.
        EXPECT_GT(m.number, previous);
        previous = m.number;
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "V%03d:", m.number);
        // Compares exactly five characters, a V, three digits and a colon. A number of 1000 or
        // more would give a longer prefix and fail here.
        EXPECT_EQ(std::string(m.text).substr(0, 5), prefix);
    }
    // Pins the size of the table, so adding or removing a message means changing this count too.
    EXPECT_EQ(std::size(message_table), 356u);
    // Shared texts keep one entry per number.
    EXPECT_STREQ(message_text(31) + 5, message_text(34) + 5);
    // Numbers may have gaps: 36 has no entry, and the lookup answers with null instead of a
    // neighbour's text.
    EXPECT_EQ(message_text(36), nullptr);
}

}  // namespace
