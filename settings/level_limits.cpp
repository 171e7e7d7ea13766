/*
 * Answers whether an MPEG-2 profile and level may be combined and which limits then apply.
 * look_up_level turns the two numbers into a row and a column, asks the table of allowed pairs
 * first, then copies the limits from the parallel table.
 */
#include "settings/level_limits.h"

extern const bool level_combination_allowed[7][4] = {
    {true, true, true, false},    // 1 High
    {false, true, false, false},  // 2 Spatially scalable
    {false, false, true, true},   // 3 SNR
    {true, true, true, true},     // 4 Main
    {false, false, true, false},  // 5 Simple
    {false, false, false, false}, // 6
    {true, false, true, false},   // 7 4:2:2
};

// Indexed exactly like level_combination_allowed, so a row moved in one table has to move in the
// other. Rows 2 and 3 hold zeros even where the pair is allowed, so validity is read from the
// allowed flag and not from a zero limit.
extern const level_limit level_limits[7][4] = {
    {   // 1 High
        {9, 5, 4, 1920, 1152, 1152, 8, 83558400, 62668800, 100, 746},
        {9, 5, 4, 1440, 1152, 1152, 8, 62668800, 47001600, 80, 597},
        {8, 5, 4, 720, 576, 576, 5, 14745600, 11059200, 20, 149},
        {},
    },
    {{}, {}, {}, {}},
    {{}, {}, {}, {}},
    {   // 4 Main
        {9, 5, 4, 1920, 1152, 1152, 8, 62668800, 0, 80, 597},
        {9, 5, 4, 1440, 1152, 1152, 8, 47001600, 0, 60, 448},
        {8, 5, 4, 720, 576, 576, 5, 10368000, 0, 15, 112},
        {7, 4, 3, 352, 288, 288, 5, 3041280, 0, 4, 29},
    },
    {   // 5 Simple
        {}, {},
        {8, 5, 4, 720, 576, 576, 5, 10368000, 0, 15, 112},
        {},
    },
    {{}, {}, {}, {}},
    {   // 7 4:2:2
        {9, 5, 4, 1920, 1152, 1152, 8, 62668800, 62668800, 300, 2880},
        {},
        {8, 5, 4, 720, 608, 512, 5, 11059200, 11059200, 50, 576},
        {},
    },
};

level_lookup look_up_level(int32_t profile, int32_t level) {
    if (profile < 1 || profile > 7 || level < 4 || level > 11) return {false, {}};
    const int row = profile - 1;
    // Integer division pairs the levels: 8 and 9 both give column 2, and 11, the highest accepted,
    // gives column 3.
    const int column = (level - 4) / 2;
    if (!level_combination_allowed[row][column]) return {false, {}};
    return {true, level_limits[row][column]};
}
