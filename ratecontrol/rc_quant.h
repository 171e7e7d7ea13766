// The macroblock quantiser of rate control, as the picture coder's driver
// calls it.
#pragma once

#include <cstdint>

#include "records/coding_view.h"

struct rc_state;
struct mb_info;

// Motion estimation's sums over the current picture, as rate control reads them.
struct rc_motion_sums {
    int64_t intra_measure;
    int64_t intra_activity;
    int64_t one_direction_activity;
    int64_t bidirectional_activity;
};

// What the picture set-up and the macroblock quantiser read besides rate
// control's record.
struct rc_picture_input {
    coding_view view;
    const mb_info* mb_records;  // the picture's macroblock records
    uint64_t bit_count;         // bits of the active writer so far (0 without one)
    rc_motion_sums motion;
};

// Prepares the picture's macroblock formula; before any rc_mb_quant_of call.
void rc_init_picture(rc_state& rc, const rc_picture_input& in);
// A picture written as a copy of its reference, decided before coding (the
// copy starts here) or by the re-encode rule (after rc_init_picture): its
// bits are counted from here, and it does not correct the type's model.
void rc_copy_picture(rc_state& rc, const coding_view& view, uint64_t bit_count);
// quantiser_scale of macroblock mb_index of the current picture. It only
// reads, so that the macroblocks of a picture can be shared out on
// threads; rc_count_quantisers then counts the chosen ones into the
// picture's and the run's quantiser statistics.
int32_t rc_mb_quant_of(const rc_state& rc, const rc_picture_input& in, int32_t mb_index);
struct rc_quant_counts {
    double sum = 0.0;
    uint32_t min = UINT32_MAX, max = 0, count = 0;
    void add(int32_t quantiser);
};
void rc_count_quantisers(rc_state& rc, const rc_picture_input& in, const rc_quant_counts& counts);
