// Stand-in for two-pass encoding: no analysis, and the second-pass and
// first-pass members behave as the single-pass ones.
#include "ratecontrol/rate_control.h"

void pass_analyse(video_encoder*) {}

void plan_add_frame_pass2(video_encoder* encoder, uint32_t queue_position, uint32_t unused)
{
    plan_add_frame(encoder, queue_position, unused);
}

int32_t plan_next_picture_pass2(video_encoder* encoder, plan_output* out, int32_t count, uint32_t final)
{
    return plan_next_picture(encoder, out, count, final);
}

uint32_t rc_store_stats_pass2(video_encoder*, uint32_t, uint32_t, double, double, double, double, uint32_t)
{
    return 0;
}

int32_t rc_target_pass2(video_encoder* encoder, uint32_t frame, int32_t level)
{
    return rc_target_lookahead(encoder, frame, level);
}

void rc_picture_done_pass1(video_encoder* encoder, uint32_t frame) { rc_picture_done(encoder, frame); }
