// The quantiser of one macroblock: the constant code of the constant-quantiser
// modes, or the picture's base quantiser scaled by the macroblock's activity,
// then the minimum of its activity band.
#include <algorithm>
#include <cmath>

#include "kernels/quant_tables.h"
#include "records/mb_info.h"
#include "records/picture_params.h"
#include "settings/working_settings.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"
#include "ratecontrol/rc_quant.h"
#include "ratecontrol/rc_state.h"

namespace {

constexpr uint32_t RATE_WITHOUT_BAND_MINIMUM = 20000000;

// Minimum quantiser by var_max band: [q_scale_type][min-quant flag][band].
constexpr uint32_t BAND_LIMITS[6] = {1821, 8192, 16384, 32768, 65536, 0x20000};
constexpr int32_t BAND_MINIMUM[2][2][7] = {
    {{2, 2, 4, 4, 4, 4, 4}, {4, 4, 6, 8, 10, 12, 14}},  // linear
    {{1, 2, 3, 4, 4, 4, 4}, {2, 4, 6, 8, 10, 12, 14}},  // non-linear
};

int32_t band_minimum(uint32_t var_max, int32_t non_linear, bool flag)
{
    int band = 0;
    while (band < 6 && var_max >= BAND_LIMITS[band]) ++band;
    return BAND_MINIMUM[non_linear ? 1 : 0][flag ? 1 : 0][band];
}

// The nearest legal quantiser value at or below q in the picture's scale.
int32_t snap_quantiser(int64_t q, int32_t non_linear)
{
    if (non_linear) {
        const int64_t x = std::clamp<int64_t>(q, 1, 112);
        return nonlinear_qscale_tab[qscale_code_tab[size_t(x)]];
    }
    const int64_t x = std::clamp<int64_t>(q, 2, 62);
    return int32_t(2 * (x >> 1));
}

uint32_t macroblock_activity(const mb_info& mb, int32_t rc_mode, int32_t type)
{
    const uint32_t v = mb.var_min, e = mb.intra_error, a = mb.activity;
    const bool intra = (mb.macroblock_type & 1) != 0;
    if (rc_mode == RC_MODE_CQT || (intra && type != 3)) {
        if (8 * v <= e) return ((9 * v) >> 1) + (e >> 5);
        return ((v + e) >> 1) + (e >> 5);
    }
    if (intra) return ((v + e) >> 1) + (e >> 5);
    if ((mb.macroblock_type & 12) == 12) return (3 * e + a) >> 2;
    return (3 * a + e) >> 2;
}

bool has_motion_statistics(const rc_motion_sums& m)
{
    return m.intra_activity != 0 || m.one_direction_activity != 0 || m.bidirectional_activity != 0;
}

// The macroblock's quantiser as a multiple of the picture's base quantiser.
double activity_ratio(const rc_picture_state& rc, uint32_t A)
{
    const double N = std::sqrt(rc_div(double(A / 256 + 1), rc.avg_act, 1.0));
    return rc_div(N * rc.mq_num_a + rc.mq_num_b, N * rc.mq_den_a + rc.mq_den_b, 1.0);
}

}  // namespace

double rc_mean_quantiser_ratio(const rc_state& rc_record, const coding_view& v, const mb_info* mb_records)
{
    // The two plain averages bracket the ratio that keeps the picture's
    // bits. The activity-weighted harmonic mean holds where a macroblock's
    // bits follow its activity over its quantiser; the plain mean holds
    // where every macroblock costs about the same. Flat macroblocks cost
    // their fixed bits at any quantiser and busy, noisy ones less than their
    // activity says, so real pictures lie between: alone, the weighted mean
    // coded detailed HD pictures 1.3 to 1.5 times over their targets (and
    // drained the buffer ahead of the hard scenes), the plain mean coded
    // pictures with large flat areas at a third of theirs. Their geometric
    // mean is taken.
    const int32_t count = v.geometry->mb_count;
    const rc_picture_state& rc = rc_record.picture;
    double weights = 0.0, spent = 0.0, sum = 0.0;
    int32_t counted = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t A =
            macroblock_activity(mb_records[i], v.settings->rc_mode, v.picture->picture_coding_type);
        const double ratio = activity_ratio(rc, A);
        if (!(ratio > 0.0)) continue;
        const double w = double(A / 256 + 1);
        weights += w;
        spent += w / ratio;
        sum += ratio;
        ++counted;
    }
    const double weighted = rc_div(weights, spent, 1.0);
    const double plain = rc_div(sum, counted, 1.0);
    return std::sqrt(weighted * plain);
}

int32_t rc_mb_quant_of(const rc_state& rc_record, const rc_picture_input& in, int32_t index)
{
    const working_settings& s = *in.view.settings;
    const rc_picture_state& rc = rc_record.picture;
    const rc_statistics& st = rc_record.stats;
    const int32_t type = in.view.picture->picture_coding_type;
    const int32_t non_linear = in.view.picture->q_scale_type != 0;
    const mb_info& mb = in.mb_records[index];
    const uint32_t A = macroblock_activity(mb, s.rc_mode, type);

    int32_t q;
    if (s.rc_mode == RC_MODE_CQT || s.rc_mode == RC_MODE_CQT_STRICT) {
        const int32_t code = std::clamp(s.constant_qscale[type == 2 ? 1 : type == 3 ? 2 : 0], 0, 31);
        int64_t q0 = non_linear ? nonlinear_qscale_tab[code] : 2 * code;
        if (s.rc_mode == RC_MODE_CQT) {
            const double act = double(A / 256 + 1);
            q0 = rc_trunc_i32(rc_div((2.0 * act + rc.avg_act) * double(q0), 2.0 * rc.avg_act + act));
        }
        q = snap_quantiser(q0, non_linear);
    } else {
        const uint64_t written = in.bit_count - rc.bits_at_picture_start;
        const double base = (double(written) + rc.mq_base_bits) * rc.mq_scale;
        q = snap_quantiser(rc_trunc_i32(activity_ratio(rc, A) * base + 0.5), non_linear);
    }

    const bool min_quant_flag = (s.flags & SETTINGS_FLAG_RC_MIN_QUANT) != 0;
    if (s.rc_mode != RC_MODE_CQT && !(s.flags & SETTINGS_FLAG_IMX) &&
        rc_record.vbv.current_rate <= RATE_WITHOUT_BAND_MINIMUM && st.rate_max <= RATE_WITHOUT_BAND_MINIMUM)
        q = std::max(q, band_minimum(mb.var_max, non_linear, min_quant_flag));

    if (min_quant_flag && rc.q_floor != 0 && has_motion_statistics(in.motion)) q = std::max(q, int32_t(rc.q_floor));
    return q;
}

void rc_count_quantisers(rc_state& rc_record, const rc_picture_input& in, const rc_quant_counts& counts)
{
    if (counts.count == 0) return;
    const bool min_quant_flag = (in.view.settings->flags & SETTINGS_FLAG_RC_MIN_QUANT) != 0;
    // The floor's quantisers take the place of the GOP's surplus.
    if (min_quant_flag && rc_record.picture.q_floor != 0 && has_motion_statistics(in.motion))
        rc_record.vbv.gop_surplus = 0;
    rc_statistics& st = rc_record.stats;
    // Integer quantisers: the sums are exact, whatever their order.
    rc_record.picture.picture_q_sum += counts.sum;
    st.q_min = std::min(st.q_min, counts.min);
    st.q_max = std::max(st.q_max, counts.max);
    st.q_sum += counts.sum;
    st.q_count += counts.count;
}

void rc_quant_counts::add(int32_t q)
{
    sum += q;
    min = std::min(min, uint32_t(q));
    max = std::max(max, uint32_t(q));
    count += 1;
}
