// The constant-frame-size (D10/IMX) target: statistics and complexities are
// planned as for any picture, so the quantiser follows the content, and
// every picture is given the same share of its fixed size.
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"
#include "ratecontrol/rate_control.h"

rc_target_result rc_target_imx(rc_state& rc, const rc_target_input& in, uint32_t frame, int32_t P)
{
    plan_entry* list[PLAN_RING_SIZE + 1];
    const int32_t n = plan_window_complexities(rc, in.view, frame, P, list);
    const int32_t target = int32_t((int64_t(P) - 352) * 98 / 100);
    if (n >= 1) list[0]->target = target;
    return {target, {in.vbv_requests[0], in.vbv_requests[1]}, false, 0, false};
}
