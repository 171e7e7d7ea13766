// The motion group of the encoder instance: the strategy, the macroblock
// predictor, the plane sets, the per-picture results and the bands.
#pragma once

#include <cstdint>

#include "motion/me_band.h"
#include "motion/me_strategy.h"
#include "motion/plane_set.h"
#include "motion/prediction.h"

inline constexpr int ME_MAX_BANDS = 8;

// me_stats entries
enum : int {
    ME_STAT_INTRA_MEASURE = 0,
    ME_STAT_INTRA_ACTIVITY = 1,
    ME_STAT_ONE_DIRECTION_ACTIVITY = 2,
    ME_STAT_BIDIRECTIONAL_ACTIVITY = 3,
};

struct motion_state {
    me_strategy strategy;
    mb_predictor_fn mb_predictor;
    const halfpel_pred_fn* halfpel_preds;  // the eight half-pel kernels mb_predictor is given
    plane_set fwd_ref;  // the previous reference picture
    plane_set bwd_ref;  // the newest reference picture
    plane_set cur_pic;  // the picture being coded
    // Same-parity to opposite-parity field vector ratios in 1/256:
    // 0 to 3 the inverses of 4 to 7; 4, 5 forward (current top field from
    // the reference's bottom field, bottom from top), 6, 7 backward.
    int32_t field_scale[8];
    int64_t me_stats[4];
    me_band bands[ME_MAX_BANDS];
};
