// The picture set-up of the macroblock formula, and the correction of the
// type's rate model after the picture has been coded.
#include <algorithm>
#include <cmath>

#include "records/picture_params.h"
#include "settings/working_settings.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"
#include "ratecontrol/rc_quant.h"
#include "ratecontrol/rc_state.h"

namespace {


constexpr double D0_MIN = 0.3, D0_MAX = 3.0;  // the range of the correction after each picture
// d0_from_picture after the first picture of the type set d0 from its own
// macroblocks: the picture's bits are the first measure of the estimate.
constexpr int32_t D0_AWAITS_FIRST_MEASURE = 2;

// The activity factor, the base quantiser q0 x d per bit of the virtual
// buffer and the coefficients of the activity modulation.
void set_macroblock_formula(rc_state& rc_record, const coding_view& v, double q0, double d)
{
    rc_picture_state& rc = rc_record.picture;
    const bool non_linear = v.picture->q_scale_type != 0;
    if (d > 1.6)
        rc.activity_factor = rc.base_activity_factor / (d - 0.6);
    else if (d < 0.5)
        rc.activity_factor = (d + 0.1) / 0.6 * rc.base_activity_factor;
    else
        rc.activity_factor = rc.base_activity_factor;

    // The base quantiser per bit of the virtual buffer. A target without bits
    // (or below one) still gives a finite scale: the buffer counts one bit.
    const double T1 = std::max(rc.target_bits * rc.activity_factor, 1.0);
    rc.mq_base_bits = T1;
    double q = q0 * d;
    rc.mq_scale = q / T1;
    const double cap = non_linear ? 224.0 : 124.0;
    if (q < 1.0) {
        q = 1.0;
        rc.mq_scale = 1.0 / T1;
    } else if (q > cap) {
        rc.mq_scale = cap / T1;
    }

    const double q1 = std::max(q, 1.0);
    const double g = rc_curve_g_threshold(q1, non_linear ? 55.0 : 40.0);
    double h = std::min(q1 * q1 / g, 2.0 * q1);
    if (h < 2.0) h = 0.5 * h + 1.0;
    rc.mq_den_a = (q1 - g) * q1;
    rc.mq_num_a = (q1 - g) * h;
    rc.mq_den_b = (h - q1) * q1;
    rc.mq_num_b = (h - q1) * g;
}

// d0 for the first picture of a type: the activity modulation scales the
// base quantiser by each macroblock's activity against the picture's
// average, and on real pictures most macroblocks lie below that average, so
// with d0 1 the picture would be coded well below the model's quantiser and
// far above its target. The starting d0 makes the macroblocks' quantisers
// spend about what the model's quantiser would (rc_mean_quantiser_ratio);
// the modulation depends on the base quantiser, so the ratio is taken again
// a few times.
double first_picture_d0(rc_state& rc, const rc_picture_input& in, double q0)
{
    constexpr int ROUNDS = 3;
    double d = 1.0;
    for (int i = 0; i < ROUNDS; ++i) {
        set_macroblock_formula(rc, in.view, q0, d);
        const double ratio = rc_mean_quantiser_ratio(rc, in.view, in.mb_records);
        if (!(ratio > 0.0) || !std::isfinite(ratio)) break;
        d = std::clamp(1.0 / ratio, D0_MIN, D0_MAX);
    }
    return d;
}

}  // namespace

void rc_init_picture(rc_state& rc_record, const rc_picture_input& in)
{
    const coding_view& v = in.view;
    rc_picture_state& rc = rc_record.picture;
    const int32_t mb_count = v.geometry->mb_count;
    const int32_t type = v.picture->picture_coding_type;

    rc.bits_at_picture_start = in.bit_count;
    rc.picture_q_sum = 0.0;
    rc.slice_bits = 0;
    rc.coded_as_copy = 0;

    const int64_t S = in.motion.intra_measure;
    rc.avg_act = double(mb_count > 0 ? S / 256 / mb_count : 0) + 1.0;

    rc.type_factor = type == 1 ? 1.3 : 2.5;
    const double T = rc.target_bits;
    const double q0 = rc_model_curve(mb_count, uint32_t(type), rc_div(T, mb_count), rc.picture_complexity);
    type_model& model = rc.model[picture_type_index(type)];
    if (model.d0_from_picture == 1 && v.settings->rc_mode != RC_MODE_CQT && v.settings->rc_mode != RC_MODE_CQT_STRICT) {
        model.d0 = first_picture_d0(rc_record, in, q0);
        model.d0_from_picture = D0_AWAITS_FIRST_MEASURE;
    }
    set_macroblock_formula(rc_record, v, q0, model.d0);
}

void rc_copy_picture(rc_state& rc_record, const coding_view& v, uint64_t bit_count)
{
    rc_picture_state& rc = rc_record.picture;
    if (v.numbering->copy_direction != 0) {
        // Copied before coding: no picture set-up ran, so the counts start here.
        rc.bits_at_picture_start = bit_count;
        rc.picture_q_sum = 0.0;
        rc.slice_bits = 0;
    }
    rc.coded_as_copy = 1;
}

rc_complexity_report rc_update_complexity(rc_state& rc_record, const coding_view& v)
{
    rc_picture_state& rc = rc_record.picture;
    const int32_t type = v.picture->picture_coding_type;
    type_model& model = rc.model[picture_type_index(type)];
    double d = model.d0;
    // A copy's few bits say nothing about the type's model.
    if (v.numbering->copy_direction == 0 && !rc.coded_as_copy) {
        const double B = rc_record.vbv.picture_bits;
        const double T = rc.target_bits;
        const double denominator = 2.0 * T + 0.3 * B;
        if (model.d0_from_picture == D0_AWAITS_FIRST_MEASURE) {
            // The damped step follows the model from picture to picture; the
            // first picture's miss is the starting estimate's, and is taken
            // whole (the damped step left the next pictures of a type 1.3 to
            // 1.5 times over their targets for a GOP or more).
            if (T > 0.0 && B > 0.0) {
                d = d * (B / T);
                model.d0_from_picture = 0;
            }
        } else if (denominator > 0.0) {
            d = d * (1.0 + (1.0 / rc.type_factor) * 2.3 * (B - T) / denominator);
        }
    }
    if (!std::isfinite(d)) d = model.d0;
    d = std::clamp(d, D0_MIN, D0_MAX);
    model.d0 = d;

    const int32_t mb_count = v.geometry->mb_count;
    const double average_q = rc_div(rc.picture_q_sum, mb_count);
    return {d, rc.picture_complexity, average_q};
}
