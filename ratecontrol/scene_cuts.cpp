// Scene cuts in rate control: the motion statistics of a coded picture are
// stored as the statistics of its planning entry, classified against the
// recent averages, and a P picture that shows a scene change may become an
// I picture that starts a new GOP.
#include "records/picture_params.h"
#include "settings/working_settings.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"
#include "ratecontrol/v_content.h"

namespace {

// Stores a coded picture's motion statistics in its planning entry and decides whether the picture
// may start a new GOP. rc_store_stats finds the entry, has scene_change_classify compare the
// picture with the recent averages, and records the resulting flags even when no cut is allowed.
// Only if the caller permits a cut and the GOP spacing tests pass does it move the GOP start in
// the shared v_content and return 1.
enum : uint32_t {
    CHANGE_ERROR_HIGH = 1,
    CHANGE_ERROR_LOW = 2,
    CHANGE_INTRA_DOMINATES = 8,
    CHANGE_ACTIVITY_HIGH = 16,
};

}  // namespace

uint32_t scene_change_classify(uint32_t type, uint32_t average, double e, double intra, double one, double bi)
{
    if (type != PICTURE_I && type != PICTURE_P) return 0;
    const uint32_t error = uint32_t(rc_trunc_i32(e));
    uint32_t flags = 0;
    // For an average of 1000, an error of 3001 counts as high and 333 as low. The 64-bit factor
    // keeps the tripled value from wrapping.
    if (3ull * average < error)
        flags |= CHANGE_ERROR_HIGH;
    else if (average > 3ull * error)
        flags |= CHANGE_ERROR_LOW;
    if (type == PICTURE_P) {
        const int32_t one_i = rc_trunc_i32(one);
        // Intra must exceed about 2.5 times the one-direction value: with one at 1000 the bound is
        // 1250, so 2501 halves to 1250 and fails while 2502 passes.
        if ((rc_trunc_i32(intra) >> 1) > (one_i >> 2) + one_i) flags |= CHANGE_INTRA_DOMINATES;
        if (5.0 * intra + 4.0 * one + 3.0 * bi > 6.0 * e) flags |= CHANGE_ACTIVITY_HIGH;
    }
    return flags;
}

uint32_t rc_store_stats(rc_state& rc, const rc_stats_input& in, uint32_t frame, uint32_t cut_allowed, double e,
                        double intra, double one, double bi, uint32_t t)
{
    v_content* vc = rc.content;
    const int32_t index = plan_find_frame(vc, frame);
    if (index < 0) return 0;
    plan_entry& p = vc->ring[index];

    uint32_t counts[3];
    double x_avg[6];
    uint32_t stat_avg[6];
    // The averages are read before this picture's own figures are written into the entry below.
    plan_type_averages(vc, counts, x_avg, stat_avg, index, 0);
    uint32_t flags = scene_change_classify(t, stat_avg[0], e, intra, one, bi);

    p.type = t;
    p.state |= PLAN_MEASURED;
    if (flags) p.cut_flags |= 1;
    if (flags & (CHANGE_INTRA_DOMINATES | CHANGE_ACTIVITY_HIGH)) p.cut_flags |= 4;

    // Other entries keep their figures and take only the type and flags. PLAN_SEEDED is set at the
    // end, so a repeated call stores again.
    if (p.state & (PLAN_FIXED | PLAN_SEEDED)) {
        const int32_t error = rc_trunc_i32(e);
        p.stat = uint32_t(error);
        // After a change, the estimates for both P and B are reseeded from this error: 1000 gives
        // p_intra and b_one 100, p_one 400, b_intra 50 and b_bi 200. The type's own branch then
        // overwrites its share with measured values.
        if (flags) {
            p.p_intra = p.b_one = uint32_t(error / 10);
            p.p_one = uint32_t(rc_trunc_i32(e / 2.5));
            p.b_intra = uint32_t(error / 20);
            p.b_bi = uint32_t(error / 5);
        }
        if (t == PICTURE_I) {
            p.x[0] = intra;
            p.x[1] = p.x[2] = 0;
            p.stat = uint32_t(rc_trunc_i32(intra));
        } else if (t == PICTURE_P) {
            p.x[0] = intra;
            p.x[1] = one;
            p.x[2] = 0;
            p.p_intra = uint32_t(rc_trunc_i32(intra));
            p.p_one = uint32_t(rc_trunc_i32(one));
        } else {
            p.x[0] = intra;
            p.x[1] = one;
            p.x[2] = bi;
            p.b_intra = uint32_t(rc_trunc_i32(intra));
            p.b_one = uint32_t(rc_trunc_i32(one));
            p.b_bi = uint32_t(rc_trunc_i32(bi));
        }
        p.state |= PLAN_SEEDED;
    }

    if (!cut_allowed) return 0;
    if (vc->cut_flag) flags &= CHANGE_ERROR_HIGH | CHANGE_ERROR_LOW;
    if (!flags) return 0;

    const working_settings& s = *in.view.settings;
    const int32_t R = in.view.picture->b_run_length;
    // The new GOP begins with the R B pictures shown before this one. For frame 30, R 2 and a GOP
    // start of 12, it begins at 28 and the old GOP is 16 long.
    const int32_t n = int32_t(frame - vc->gop_start_frame) - R;
    const int32_t minimum = s.min_gop_distance;
    if (vobu_verifier_query(&vc->vobu, n) == -1 || n < minimum) return 0;
    const int32_t listed = frame_list_distance(s.frame_list, &p, nullptr);
    if (listed >= 0 && listed < minimum) return 0;

    if (R == 0)
        vc->closed_countdown = 0;
    else if (vc->closed_countdown == 0)
        vc->closed_countdown = 1;
    const uint32_t g = frame - uint32_t(R);
    // The length is relative to the old start, so it must be pushed before gop_start_frame moves.
    vobu_verifier_push(&vc->vobu, g - vc->gop_start_frame);
    vc->gop_start_frame = g;
    vc->closed_gop = plan_start_gop(vc, *in.view.sequence, R);
    return 1;
}
