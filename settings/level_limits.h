// The MPEG-2 profile and level limits, with the 4:2:2 profile.
#pragma once

#include <cstdint>

struct level_limit {
    int32_t max_hor_f_code;
    int32_t max_vert_f_code_frame;
    int32_t max_vert_f_code_field;
    int32_t max_width;
    int32_t max_height_25_50;  // frame_rate_code 3 or 6
    int32_t max_height_other;
    int32_t max_frame_rate_code;
    int32_t max_luma_rate_420;  // also 4:4:4
    int32_t max_luma_rate_422;
    int32_t max_mbit_per_s;
    int32_t max_vbv_size;  // units of 16384 bits
};

// Rows: profiles 1 to 7; columns: (level - 4) / 2, that is High, High-1440, Main, Low.
extern const bool level_combination_allowed[7][4];
extern const level_limit level_limits[7][4];

struct level_lookup {
    bool allowed;
    level_limit limits;  // all 0 when the combination is not allowed
};

// The profile's row and the level's column (levels 5, 7, 9, 11 fall into the
// columns of 4, 6, 8, 10). Anything outside the table is not allowed.
level_lookup look_up_level(int32_t profile, int32_t level);
