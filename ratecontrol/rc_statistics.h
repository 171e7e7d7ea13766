// The statistics rate control gathers for the end-of-encoding report and the
// quality record, read by the pipeline through rc_statistics_of.
#pragma once

#include <cstdint>

inline constexpr uint32_t RC_RATE_MIN_START = 200000000;
inline constexpr uint32_t RC_PICTURE_BITS_MIN_START = 200000000;
inline constexpr uint32_t RC_Q_MIN_START = 200;

struct rc_statistics {
    uint32_t skipped_pictures;
    uint32_t q_count;
    double q_sum;
    uint32_t q_min, q_max;
    uint32_t vbv_delay_underflows, vbv_delay_overflows;
    uint32_t picture_bits_min, picture_bits_max;
    uint32_t rate_min, rate_max;  // measured bits per second
    uint32_t pics_per_second;
    uint32_t stat_count;
    int64_t stat_start;
    uint64_t last_bitcount;
};
