/*
 * Starts rate control from the encoder's state; the returned pass mode is stored whatever the
 * status.
 */
#include "encoder/rc_run_steps.h"

#include "encoder/video_encoder.h"
#include "ratecontrol/rate_control.h"

int32_t rc_reset(video_encoder* e, uint32_t segment_start)
{
    const rc_reset_result r = rc_reset(*e->rc, {coding_view_of(e), e->multipass_object, e->pass_mode}, segment_start);
    e->pass_mode = r.pass_mode;
    return r.status;
}
