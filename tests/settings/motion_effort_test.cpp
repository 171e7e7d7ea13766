/*
 * Tests how an effort mode and level turn into motion search ranges and f_codes. A record is
 * filled from a preset, given a picture size, and passed either to vantorVideoPerformance, which
 * derives the ranges for one frame distance, or straight to set_motion_data with those ranges
 * given. Entry 0 spans the whole P frame distance M; entry i above 0 looks i frames forward and M
 * - i frames backward. The later tests cover the caps, the entries that must stay untouched, and
 * extreme input.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "settings/motion_effort.h"

// Record fields are compared as values (unary +): the record is packed, so a
// reference to one of its fields may be misaligned.

namespace {

// The size is overwritten after the defaults, so the motion data still belongs to the preset's own
// size until a test recomputes it.
mpeg_v_settings record_of(uint32_t preset_code, int32_t width, int32_t height) {
    mpeg_v_settings s;
    vantorVideoDefaults(&s, preset_code, 1);
    s.horizontal_size = width;
    s.vertical_size = height;
    return s;
}

struct entry_values {
    int32_t sxf, syf, forw_hor_f_code, forw_vert_f_code;
    int32_t sxb, syb, back_hor_f_code, back_vert_f_code;
};

// Entry 0 has no backward search, so callers pass false for it, and the four zeros in their
// expected values are never compared.
void expect_entry(const motion_data& m, const entry_values& e, bool backward) {
    EXPECT_EQ(+m.sxf, e.sxf);
    EXPECT_EQ(+m.syf, e.syf);
    EXPECT_EQ(+m.forw_hor_f_code, e.forw_hor_f_code);
    EXPECT_EQ(+m.forw_vert_f_code, e.forw_vert_f_code);
    if (!backward) return;
    EXPECT_EQ(+m.sxb, e.sxb);
    EXPECT_EQ(+m.syb, e.syb);
    EXPECT_EQ(+m.back_hor_f_code, e.back_hor_f_code);
    EXPECT_EQ(+m.back_vert_f_code, e.back_vert_f_code);
}

// With M 3 and 13 x 11 for one frame, entry 0 expects 3 * 13 = 39 and 3 * 11 = 33. Entries 1 and 2
// mirror each other: 13 forward and 26 backward, then 26 and 13. An f_code f reaches 2^(f+2) - 1
// pels, so 13 needs 2, 26 needs 3 and 39 needs 4.
TEST(MotionEffort, VideoCdAtLevel16) {
    mpeg_v_settings s = record_of(0x1000, 352, 288);
    vantorVideoPerformance(&s, 0, 16);
    EXPECT_EQ(+s.performance, 17);
    EXPECT_EQ(+s.search_threshold, 5);
    EXPECT_EQ(+s.motion_search_on, 1);
    expect_entry(s.motion_data[0], {39, 33, 4, 4, 0, 0, 0, 0}, false);
    expect_entry(s.motion_data[1], {13, 11, 2, 2, 26, 22, 3, 3}, true);
    expect_entry(s.motion_data[2], {26, 22, 3, 3, 13, 11, 2, 2}, true);
}

struct effort_case {
    const char* name;
    uint32_t preset_code;
    int32_t width, height, m;
    int32_t mode, level;
    int32_t performance, threshold;  // -1: unchanged
    int32_t x, y;                    // ranges for a frame distance of one
};

// The ranges for one frame distance show in entry 1 (forward) of a record with M 2.
TEST(MotionEffort, WorkedValuesPerModeAndLevel) {
    // Modes 0 and 1 also set performance and threshold; mode 2 leaves both alone and takes the
    // level as the horizontal range. Its vertical range follows the picture shape: 32 * 576 / 720
    // = 25.6, expected as 26. Level 0 still gives a range of 1, and sizes that are not positive
    // give equal ranges.
    const effort_case cases[] = {
        {"DVD, mode 0, level 16", 0x1010, 720, 576, 2, 0, 16, 17, 5, 25, 21},
        {"no picture size, mode 0, level 16", 2, 0, 0, 2, 0, 16, 17, 5, 2, 2},
        {"mode 0, level 8", 0x1010, 720, 576, 2, 0, 8, 13, 7, 14, 11},
        {"mode 0, level 23", 0x1010, 720, 576, 2, 0, 23, 19, 5, 36, 29},
        {"mode 1, level 5", 0x1010, 720, 576, 2, 1, 5, 4, 9, 1, 1},
        {"mode 1, level 1", 0x1010, 720, 576, 2, 1, 1, 2, 9, 1, 1},
        {"mode 1, level 12", 0x1010, 720, 576, 2, 1, 12, 8, 12, 4, 3},
        {"mode 1, level 31", 0x1010, 720, 576, 2, 1, 31, 15, 12, 17, 14},
        {"mode 2, level 32", 0x1010, 720, 576, 2, 2, 32, -1, -1, 32, 26},
        {"mode 2, level 0", 0x1010, 720, 576, 2, 2, 0, -1, -1, 1, 1},
        {"mode 2 with negative sizes", 0x1010, -1, -1, 2, 2, 10, -1, -1, 10, 10},
    };
    for (const effort_case& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg_v_settings s = record_of(c.preset_code, c.width, c.height);
        s.p_frame_distance = c.m;
        // 99 is a marker that no row expects as a result, so a field left alone can be told from
        // one that was written.
        s.performance = 99;
        s.search_threshold = 99;
        vantorVideoPerformance(&s, c.mode, c.level);
        EXPECT_EQ(+s.performance, c.performance < 0 ? 99 : c.performance);
        EXPECT_EQ(+s.search_threshold, c.threshold < 0 ? 99 : c.threshold);
        EXPECT_EQ(+s.motion_data[1].sxf, c.x);
        EXPECT_EQ(+s.motion_data[1].syf, c.y);
        EXPECT_EQ(+s.motion_data[1].sxb, c.x);
        // Entry 0 covers M = 2 frames. The largest case gives 2 * 36 = 72, below the cap of 127,
        // so the doubling stays exact.
        EXPECT_EQ(+s.motion_data[0].sxf, 2 * c.x);
    }
}

TEST(MotionEffort, DvdPalEntryZero) {
    mpeg_v_settings s = record_of(0x1010, 720, 576);
    vantorVideoPerformance(&s, 0, 16);
    // 3 * 25 = 75 is past the 63 pels of f_code 4 and needs 5, while 3 * 21 = 63 just fits 4.
    expect_entry(s.motion_data[0], {75, 63, 5, 4, 0, 0, 0, 0}, false);
}

TEST(MotionEffort, RangesAreCappedBySyntaxAndLevel) {
    // MPEG-2 at Main level: up to 127 pels, f_code 5.
    mpeg_v_settings main_level = record_of(2, 720, 576);
    // The arguments are ranges for one frame, so with M 3 entry 0 would be 150 and is cut to 127.
    set_motion_data(&main_level, 50, 50);
    expect_entry(main_level.motion_data[0], {127, 127, 5, 5, 0, 0, 0, 0}, false);

    // Low level: 63 pels, and vertical f_codes stop at 4.
    mpeg_v_settings low = record_of(2, 352, 288);
    // The level must change before the call, since it sets the cap: 3 * 30 = 90 is cut to 63, but
    // 2 * 30 = 60 in entry 1 stays.
    low.level = MPEG2_LEVEL_LOW;
    set_motion_data(&low, 30, 30);
    expect_entry(low.motion_data[0], {63, 63, 4, 4, 0, 0, 0, 0}, false);
    expect_entry(low.motion_data[1], {30, 30, 3, 3, 60, 60, 4, 4}, true);

    // MPEG-1 with constrained parameters: 63 pels and f_code 4 both ways.
    mpeg_v_settings constrained = record_of(0x1000, 352, 288);
    set_motion_data(&constrained, 40, 40);
    expect_entry(constrained.motion_data[0], {63, 63, 4, 4, 0, 0, 0, 0}, false);
    // The constrained record stops at f_code 4 even for 127 pels, which takes 5 at Main level.
    EXPECT_EQ(f_code_for_hor_range(&constrained, 127), 4);
    EXPECT_EQ(f_code_for_hor_range(&main_level, 127), 5);
    // A negative range gets the smallest f_code. The next lines pin the steps: 8 is the first
    // range past f_code 1, and 64 the first past f_code 4.
    EXPECT_EQ(f_code_for_vert_range(&main_level, -5), 1);
    EXPECT_EQ(f_code_for_vert_range(&main_level, 8), 2);
    EXPECT_EQ(f_code_for_vert_range(&main_level, 63), 4);
    EXPECT_EQ(f_code_for_vert_range(&main_level, 64), 5);
}

TEST(MotionEffort, OnlyTheEntriesInUseAreWritten) {
    mpeg_v_settings s = record_of(2, 720, 576);
    s.p_frame_distance = 1;
    // The byte pattern makes each int32 read 0x5A5A5A5A, so a member that was not written is easy
    // to spot. With M 1 there are no entries between P frames to fill.
    std::memset(s.motion_data, 0x5A, sizeof s.motion_data);
    set_motion_data(&s, 7, 7);
    EXPECT_EQ(+s.motion_data[0].sxf, 7);
    EXPECT_EQ(+s.motion_data[0].forw_hor_f_code, 1);
    EXPECT_EQ(+s.motion_data[0].sxb, 0x5A5A5A5A);  // backward members of entry 0 stay
    EXPECT_EQ(+s.motion_data[1].sxf, 0x5A5A5A5A);
}

TEST(MotionEffort, AnyDistanceStaysWithinTheEightEntries) {
    // Distances past the array, a negative one, and one whose product with a range would overflow
    // 32 bits.
    for (int32_t m : {9, 24, 1000, -3, INT32_MAX}) {
        SCOPED_TRACE(m);
        mpeg_v_settings s = record_of(2, 720, 576);
        s.p_frame_distance = m;
        // Markers outside motion_data: a write past its end that reached either field would change
        // them.
        s.reserved1[0] = 0x11111111;
        s.video_format = 0x22222222;
        vantorVideoPerformance(&s, 0, 31);
        EXPECT_EQ(+s.reserved1[0], 0x11111111);
        EXPECT_EQ(+s.video_format, 0x22222222);
        EXPECT_LE(+s.motion_data[0].sxf, 127);
    }
}

TEST(MotionEffort, ExtremeLevelsStayDefined) {
    for (int32_t mode : {0, 1, 2}) {
        // Arithmetic on these levels could overflow a signed int, which is undefined in C++. The
        // ranges must still end up within the cap of 127.
        for (int32_t level : {INT32_MIN, -1, INT32_MAX}) {
            mpeg_v_settings s = record_of(2, 16383, 16383);
            vantorVideoPerformance(&s, mode, level);
            EXPECT_LE(+s.motion_data[0].sxf, 127);
            EXPECT_LE(+s.motion_data[1].syb, 127);
        }
    }
}

}  // namespace
