// Stand-in for the scene-cut classification of the measured statistics: it
// accepts no cut and keeps no statistics.
#include "ratecontrol/rate_control.h"

uint32_t rc_store_stats(video_encoder*, uint32_t, uint32_t, double, double, double, double, uint32_t)
{
    return 0;
}
