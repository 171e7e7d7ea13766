// Stand-in for the constant-frame-size target: every picture gets the bits of
// one period less the picture overhead.
#include "ratecontrol/rate_control.h"

int32_t rc_target_imx(video_encoder*, uint32_t, int32_t level)
{
    return int32_t((int64_t(level) - 352) * 98 / 100);
}
