// The rate-control frame: the operation table chosen once per start by pass
// mode, readable multipass streams and the IMX flag, and the reset of the
// planning ring.
#include <cstring>

#include "settings/working_settings.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"
#include "ratecontrol/rate_control.h"

namespace {

constexpr int32_t SEEDED_ENTRIES = 16;
constexpr uint32_t SEED_STATE = PLAN_IN_USE | PLAN_CODED | PLAN_SEEDED | PLAN_FIXED;

constexpr rc_methods NORMAL_SET = {plan_add_frame,   plan_next_picture,  plan_cut_decision, rc_store_stats,
                                   rc_target_lookahead, rc_picture_done, plan_release_old};
constexpr rc_methods SECOND_PASS_SET = {plan_add_frame_pass2, plan_next_picture_pass2, plan_cut_decision,
                                        rc_store_stats_pass2, rc_target_pass2,        rc_picture_done,
                                        plan_release_old};
constexpr rc_methods IMX_SET = {plan_add_frame, plan_next_picture, plan_cut_decision, rc_store_stats,
                                rc_target_imx,  rc_picture_done,   plan_release_old};

uint32_t multipass_command(buffstream* m, uint32_t stream, uint32_t command)
{
    if (!m || !m->auxinfo) return 1;
    return m->auxinfo(m, stream, command, nullptr, 0);
}

}  // namespace

rc_reset_result rc_reset(rc_state& rc, const rc_reset_input& in, uint32_t s)
{
    v_content* vc = rc.content;
    const working_settings& ws = *in.view.settings;
    buffstream* m = in.multipass;
    uint32_t pass_mode = in.pass_mode;
    const uint32_t flags = ws.flags;

    std::memset(vc->ring, 0, sizeof vc->ring);
    vobu_verifier_configure(&vc->vobu, ws.picture_rate,
                            (flags & SETTINGS_FLAG_DVD_VOBU_RULE) ? VOBU_MODE_ACTIVE : uint32_t(ws.mpeg_type));
    vc->depth = 16;
    vc->window = 16;
    vc->cut_flag = 0;
    if (s == 0) {
        vc->closed_gop = 1;
        vc->first_gop = 1;
        vc->start_gop_at_once = (flags & SETTINGS_FLAG_GOP_AT_ONCE_OFF_AT_START) ? 0 : 1;
    } else {
        vc->closed_gop = vc->start_gop_at_once = (flags & SETTINGS_FLAG_GOP_AT_ONCE) ? 1 : 0;
        vc->first_gop = 1;
    }
    vc->closed_countdown = 0;
    vc->gop_start_frame = 0u - s;
    vc->head = PLAN_RING_MASK;

    // A stream begins with an I picture; a segment continues the anchor
    // cadence of the GOP it starts in, always within one GOP's anchors.
    const int32_t refs = ws.refs_per_gop > 0 ? ws.refs_per_gop : 1;
    const int32_t M = ws.p_frame_distance > 0 ? ws.p_frame_distance : 1;
    int32_t anchors = 0;
    if (s != 0) {
        anchors = refs - int32_t((double(ws.i_frame_distance) - double(s)) / M);
        anchors %= refs;
        if (anchors < 0) anchors += refs;
    }
    vc->anchor_count = anchors;

    for (int32_t i = 0; i < SEEDED_ENTRIES; ++i) {
        plan_entry& p = vc->ring[PLAN_RING_MASK - i];
        p.stat = DEFAULT_STAT;
        p.p_intra = DEFAULT_P_INTRA;
        p.p_one = DEFAULT_P_ONE;
        p.b_intra = DEFAULT_B_INTRA;
        p.b_one = DEFAULT_B_ONE;
        p.b_bi = DEFAULT_B_BI;
        p.state = SEED_STATE;
    }

    // A second start (segment) analyses again and reads the plan from its start.
    if (pass_mode == 2) multipass_command(m, 1, MULTIPASS_CLOSE);
    if (pass_mode != 0 && multipass_command(m, 0, MULTIPASS_OPEN_READ) == 0) {
        multipass_command(m, 0, MULTIPASS_CLOSE);
        // Unusable statistics fail the start: nothing is written over them.
        if (pass_analyse(rc, {in.view, m}) != 0) {
            rc.methods = NORMAL_SET;
            return {ENCODER_STATUS_FAILED, pass_mode};
        }
    }
    if (flags & SETTINGS_FLAG_IMX) {
        rc.methods = IMX_SET;
    } else if (pass_mode != 0 && multipass_command(m, 1, MULTIPASS_OPEN_READ) == 0) {
        pass_mode = 2;
        rc.methods = SECOND_PASS_SET;
    } else if (pass_mode == 2) {
        // The host asked for a second pass and there is nothing to replay.
        in.view.sinks.err_printf("Two-pass: a second pass needs the first pass's statistics, and none can be read");
        rc.methods = NORMAL_SET;
        return {ENCODER_STATUS_FAILED, pass_mode};
    } else {
        rc.methods = NORMAL_SET;
        if (pass_mode == 1) {
            multipass_command(m, 0, MULTIPASS_OPEN_WRITE);
            rc.methods.picture_done = rc_picture_done_pass1;
        }
    }
    return {ENCODER_STATUS_OK, pass_mode};
}

void multipass_close(buffstream* m, uint32_t pass_mode)
{
    if (pass_mode == 0) return;
    multipass_command(m, 0, MULTIPASS_CLOSE);
    multipass_command(m, 1, MULTIPASS_CLOSE);
}
