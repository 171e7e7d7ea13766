// What the driver hands rate control of the encoder besides the coding view:
// the active writer's bit count and motion estimation's four sums of the
// picture.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rc_quant.h"

inline uint64_t writer_bit_count(const video_encoder* e) { return e->active_writer ? e->active_writer->bit_count : 0; }

inline rc_motion_sums motion_sums_of(const video_encoder* e)
{
    const int64_t* m = e->motion.me_stats;
    return {m[ME_STAT_INTRA_MEASURE], m[ME_STAT_INTRA_ACTIVITY], m[ME_STAT_ONE_DIRECTION_ACTIVITY],
            m[ME_STAT_BIDIRECTIONAL_ACTIVITY]};
}
