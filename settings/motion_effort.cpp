/*
 * Turns one effort level and the picture size into motion search ranges, and those into the ranges
 * and f_codes of the motion_data table. vantorVideoPerformance picks a formula by mode and hands
 * both ranges to set_motion_data, which multiplies them by the frame distance, caps them and
 * derives each f_code from the capped range. Picture size, p_frame_distance, level, mpeg_type and
 * constrained_parameters_flag are read from the record, so they have to be set beforehand.
 */
#include "settings/motion_effort.h"

#include <algorithm>

#include "settings/video_types.h"

namespace {

constexpr int motion_data_entries = 8;

int32_t to_i32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The range of a picture `distance` frames away, at most `cap`.
int32_t scaled_range(int32_t distance, int32_t range, int32_t cap) {
    // The product is formed in 64 bits because it can pass the i32 limits. The cap is an upper
    // bound alone: a negative product stays negative.
    return to_i32(std::min<int64_t>(cap, int64_t{distance} * range));
}

// An f_code f covers ranges below 4 * 2^f: 30 gives 3 (limit 32) and 100 gives 5 (limit 128).
// Ranges from set_motion_data need no higher code, as they are capped at 127.
int32_t f_code_for_range(int32_t range, bool limit_to_4) {
    if (range < 8) return 1;
    if (range < 16) return 2;
    if (range < 32) return 3;
    if (range < 64 || limit_to_4) return 4;
    return 5;
}

}  // namespace

int32_t f_code_for_hor_range(const mpeg_v_settings* settings, int32_t range) {
    return f_code_for_range(range, settings->constrained_parameters_flag != 0);
}

int32_t f_code_for_vert_range(const mpeg_v_settings* settings, int32_t range) {
    return f_code_for_range(range, settings->level == MPEG2_LEVEL_LOW ||
                                       settings->constrained_parameters_flag != 0);
}

void set_motion_data(mpeg_v_settings* settings, int32_t x, int32_t y) {
    const int32_t cap =
        (!uses_mpeg2_syntax(settings->mpeg_type) || settings->level == MPEG2_LEVEL_LOW) ? 63 : 127;
    const int32_t m = settings->p_frame_distance;
    // With M = 3 and x = 10, entry 1 gets 10 forward and 20 backward, entry 2 the reverse, and
    // entry 0 gets 30. An M of 1 or less skips the loop, and an M above 8 stays inside the array.
    const int32_t b_entries = std::clamp(m, 1, motion_data_entries);

    for (int32_t k = 1; k < b_entries; ++k) {
        motion_data& entry = settings->motion_data[k];
        entry.sxf = scaled_range(k, x, cap);
        entry.syf = scaled_range(k, y, cap);
        entry.sxb = scaled_range(m - k, x, cap);
        entry.syb = scaled_range(m - k, y, cap);
        entry.forw_hor_f_code = f_code_for_hor_range(settings, entry.sxf);
        entry.back_hor_f_code = f_code_for_hor_range(settings, entry.sxb);
        entry.forw_vert_f_code = f_code_for_vert_range(settings, entry.syf);
        entry.back_vert_f_code = f_code_for_vert_range(settings, entry.syb);
    }

    motion_data& p_entry = settings->motion_data[0];
    p_entry.sxf = scaled_range(m, x, cap);
    p_entry.syf = scaled_range(m, y, cap);
    p_entry.forw_hor_f_code = f_code_for_hor_range(settings, p_entry.sxf);
    p_entry.forw_vert_f_code = f_code_for_vert_range(settings, p_entry.syf);
}

// One number trades speed against quality: mode 0 and 1 are two effort scales
// that also set the search level and threshold; any other mode scales only the
// search ranges, so that the larger picture dimension gets about `level` pels.
void vantorVideoPerformance(mpeg_v_settings* settings, int32_t performance_mode, int32_t level) {
    if (settings == nullptr) return;  // as Defaults and the checks take no record
    const int64_t w = int64_t{settings->horizontal_size} + 32;
    const int64_t h = int64_t{settings->vertical_size} + 32;
    const int64_t lv = level;

    if (performance_mode == 0) {
        settings->motion_search_on = 1;
        settings->performance = static_cast<uint8_t>(static_cast<uint32_t>((level / 4) + 4) * 2u + 1u);
        settings->search_threshold = level < 16 ? 7 : 5;
        int64_t x, y;
        // The steeper slope takes over without a jump: a width of 720 gives x = 34 at level 22 and
        // 36 at level 23.
        if (level < 23) {
            x = (w * (lv + 1) + 511) >> 9;
            y = (h * (lv + 1) + 511) >> 9;
        } else {
            x = (w * (lv - 11) + 255) >> 8;
            y = (h * (lv - 11) + 255) >> 8;
        }
        set_motion_data(settings, to_i32(x), to_i32(y));
        return;
    }

    if (performance_mode == 1) {
        // Levels 0 and 1 map to themselves, then five levels share a step: 7 gives 3 and 20 gives
        // 5. Doubling leaves bit 0 clear for the flag added from level 20 on.
        const int32_t me_level = level <= 1 ? level : (level - 2) / 5 + 2;
        settings->performance = static_cast<uint8_t>(static_cast<uint32_t>(me_level) * 2u);
        settings->motion_search_on = 1;
        // Below level 8 the factor lv - 7 would be zero or negative, so the range is fixed at one
        // pel.
        if (level < 8) {
            settings->search_threshold = 9;
            set_motion_data(settings, 1, 1);
            return;
        }
        settings->search_threshold = 12;
        if (level >= 20) settings->performance |= 1;
        const int64_t x = ((w >> 6) * (lv - 7) + 15) >> 4;
        const int64_t y = ((h >> 6) * (lv - 7) + 15) >> 4;
        set_motion_data(settings, to_i32(x), to_i32(y));
        return;
    }

    if (level == 0) {
        set_motion_data(settings, 1, 1);
        return;
    }
    // Negative sizes count as 0, so the divisor is never 0.
    const int64_t width = std::max<int64_t>(settings->horizontal_size, 0);
    const int64_t height = std::max<int64_t>(settings->vertical_size, 0);
    const int64_t larger = std::max(width, height);
    // Adding larger / 2 rounds the quotient: 720x576 at level 32 gives x = 32 and y = 26.
    const int64_t x = ((width + 1) * lv + larger / 2) / (larger + 1);
    const int64_t y = ((height + 1) * lv + larger / 2) / (larger + 1);
    set_motion_data(settings, to_i32(x), to_i32(y));
}
