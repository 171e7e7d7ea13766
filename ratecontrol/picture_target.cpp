// The picture target with look-ahead: complexities of the planned window, the
// budget split by type weights, the VBV simulation with its repairs, the
// clamp against the buffer level and the skip levels.
#include <algorithm>
#include <cmath>
#include <span>

#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

constexpr double OVERHEAD_BITS[3] = {0.0, 8.0, 12.0};  // per macroblock, I, P, B
// Lowest surplus correction of the VBR rate: an overspent stream still gets
// an eighth of the asked rate per window.
constexpr double SURPLUS_FACTOR_FLOOR = 0.125;


char type_letter(uint32_t type) { return type == 1 ? 'I' : type == 2 ? 'P' : type == 3 ? 'B' : '?'; }

int64_t vbv_bits(const coding_view& view) { return int64_t(view.settings->vbv_size) * 16384; }

struct underflow_result {
    int64_t amount = 0;      // U
    int32_t position = -1;   // the last listed entry that underflowed
    int64_t targets_up_to = 0;
};

// Planned levels of the window from e0's level; levels never go below 0.
underflow_result simulate_levels(plan_entry** list, int32_t n, int32_t per, int32_t limit)
{
    underflow_result u;
    int64_t level = list[0]->vbv_level;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        list[i]->vbv_level = int32_t(level);
        level -= list[i]->target;
        sum += list[i]->target;
        if (level < 0) {
            u.amount += -level;
            u.position = i;
            u.targets_up_to = sum;
            level = 0;
        }
        level = std::min<int64_t>(level + per, limit);
    }
    return u;
}

// Overflow of the window above cap, and the sum of its targets.
int64_t simulate_overflow(plan_entry** list, int32_t n, int32_t per, int64_t cap, int64_t* target_sum)
{
    int64_t level = list[0]->vbv_level;
    int64_t over = 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        level += per - list[i]->target;
        sum += list[i]->target;
        if (level > cap) {
            over += level - cap;
            level = cap;
        }
    }
    *target_sum = sum;
    return over;
}

// The stepped clamp of a target T above 9L/16 against the level L: rows of
// (T above k/16 of L, T becomes k'/16 of L, code); code -3 stands for c3,
// -4 for c4 (1 when the limit is below 3L or 4L, else 2).
struct clamp_row {
    int above, becomes, code;
};
constexpr clamp_row INTRA_CLAMP[] = {{35, 15, 2}, {20, 14, 2}, {16, 13, 2}, {14, 12, -4}, {12, 11, -4}};
constexpr clamp_row INTER_CLAMP[] = {{35, 15, 2}, {29, 14, 2}, {20, 13, 2}, {17, 12, 2},
                                     {15, 11, 2}, {13, 10, 2}, {11, 10, -3}};

struct clamped_target {
    int32_t T;
    int32_t code;
};

clamped_target stepped_clamp(int32_t T, int64_t L, bool intra, int32_t limit)
{
    auto frac = [L](int k) { return int32_t((L * k) >> 4); };
    auto code_of = [&](int code) {
        if (code == -4) return int64_t(limit) < 4 * L ? 1 : 2;
        if (code == -3) return int64_t(limit) < 3 * L ? 1 : 2;
        return code;
    };
    for (const clamp_row& row : intra ? std::span<const clamp_row>(INTRA_CLAMP) : std::span<const clamp_row>(INTER_CLAMP))
        if (T > frac(row.above)) return {frac(row.becomes), code_of(row.code)};
    if (intra) return {T, 0};
    return {frac(9), code_of(-3)};
}

// Pictures that a skip level asks to skip, as counted in rc_requested.
int32_t requested_by_level(int32_t level, int32_t R)
{
    if (level == 4) return R + 1;
    if (level == 3) return R;
    if (level == 2 && R > 2) return 2;
    if ((level == 1 || level == 2) && R > 1) return 1;
    return 0;
}

int32_t skip_level(double g, int32_t q_scale_type)
{
    static constexpr double non_linear[4] = {80.0, 70.0, 60.0, 50.0};
    static constexpr double linear[4] = {60.0, 55.0, 50.0, 45.0};
    const double* t = q_scale_type ? non_linear : linear;
    for (int i = 0; i < 4; ++i)
        if (g > t[i]) return 4 - i;
    return 0;
}

}  // namespace

void rc_reaction_init(rc_state& rc_record, const coding_view& view)
{
    rc_picture_state& rc = rc_record.picture;
    const double per_mb = double(view.geometry->mb_count) * rc_coded_picture_rate(*view.settings, *view.sequence);
    const double b = rc_div(double(view.sequence->bit_rate_in_use), per_mb);
    double k = 1.3;
    if (b < 90.0) k = (180.0 - b + 1.0) / 91.0 * 1.3;
    const double b2 = rc_div(double(rc_record.vbv.current_rate), per_mb);

    type_model& I = rc.model[0];
    type_model& P = rc.model[1];
    type_model& B = rc.model[2];
    I.weight = 1.0;
    I.c0 = 1.0;
    I.c1 = 0.0;
    I.c2 = 0.0;
    P.weight = 1.0 / 1.05;
    P.c0 = 1.0;
    P.c1 = 0.9;
    P.c2 = 0.0;
    if (b2 < 90.0) P.c1 = b2 / (180.0 - b2) * 0.9;
    B.weight = 1.0 / k;
    B.c0 = 1.0;
    B.c1 = 0.8;
    B.c2 = 0.4;
    if (b2 < 100.0) B.c1 = b2 / (200.0 - b2) * 0.8;
    if (b2 < 110.0) B.c2 = b2 / (220.0 - b2) * 0.4;
}

double rc_rate_average(rc_state& rc_record, const coding_view& view, double c)
{
    rc_picture_state& rc = rc_record.picture;
    const sequence_state& sequence = *view.sequence;
    // A reaction of 0 (no rates at all) keeps no memory of earlier windows.
    const double reaction = rc.reaction > 0 ? double(rc.reaction) : 1.0;
    if (rc.rate_avg_den == 0.0) {
        rc.rate_avg_num = c;
        rc.rate_avg_den = 1.0;
    } else {
        const double a = 1.0 / reaction;
        rc.rate_avg_num = (1.0 - a) * rc.rate_avg_num + a * c;
        rc.rate_avg_den = (1.0 - a) * rc.rate_avg_den + a;
    }
    const double m = rc_div(rc.rate_avg_num, rc.rate_avg_den, c);
    const double ratio = rc_div(8.0 * c + m + 1.0, 8.0 * m + c + 1.0, 1.0);
    const double base = double(sequence.bit_rate_in_use) * ratio;
    // The surplus correction: a deficit of `reaction` pictures' budget would
    // take it to zero and beyond, so it keeps a floor and never asks for a
    // rate of nothing.
    const double f = std::max(
        rc_div(double(rc_record.vbv.bit_surplus) * rc_coded_picture_rate(*view.settings, sequence),
               reaction * double(sequence.bit_rate_in_use)) +
            1.0,
        SURPLUS_FACTOR_FLOOR);
    // When the window's complexity and the surplus pull the same way, the
    // stronger of the two is taken, not both; otherwise the surplus moderates.
    double rate;
    if (ratio < 1.0 && f < 1.0)
        rate = double(sequence.bit_rate_in_use) * std::min(ratio, f);
    else if (ratio > 1.0 && f > 1.0)
        rate = double(sequence.bit_rate_in_use) * std::max(ratio, f);
    else
        rate = base * f;
    rate = std::min(rate, double(sequence.max_rate));
    rate = std::max(rate, double(sequence.min_rate));
    return rate;
}

int32_t plan_allocate_window(const rc_state& rc, const coding_view& view, plan_entry** list, int32_t n, double budget,
                             double w[3])
{
    const int32_t mb_count = view.geometry->mb_count;
    const type_model* model = rc.picture.model;
    int32_t overhead_sum = 0;
    for (int32_t i = 0; i < n; ++i) overhead_sum = rc_trunc_i32(double(overhead_sum) + list[i]->overhead);
    const double reserve = double(mb_count) * double(overhead_sum);
    const double B = budget > reserve ? budget - reserve : budget;

    int32_t count[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; ++i) ++count[picture_type_index(int32_t(list[i]->type))];
    const bool has_i = count[0] > 0, has_p = count[1] > 0, has_b = count[2] > 0;

    for (int pass = 1; pass <= 5; ++pass) {
        int64_t W = 0;
        for (int32_t i = 0; i < n; ++i)
            W = rc_trunc_i64(double(W) + w[picture_type_index(int32_t(list[i]->type))] * list[i]->complexity);
        double Q[3] = {0.0, 0.0, 0.0};
        for (int32_t i = 0; i < n; ++i) {
            plan_entry& p = *list[i];
            const int t = picture_type_index(int32_t(p.type));
            p.target = rc_trunc_i32(rc_div(B * w[t] * p.complexity, double(W)));
            const double q = rc_window_curve(mb_count, double(mb_count ? p.target / mb_count : 0), p.complexity);
            Q[t] += q * model[t].d0;
        }
        for (int t = 0; t < 3; ++t) Q[t] = count[t] ? Q[t] / count[t] : 255.0;
        if (pass == 5) break;
        const double qi = Q[0], qp = Q[1], qb = Q[2];
        if (has_i && has_p && qi > 0.85 * qp && qi > 4.0)
            w[0] *= std::min(qi / (0.85 * qp), 1.2);
        else if (has_i && has_p && qp > 1.5 * qi && qi < 18.0)
            w[0] /= std::min(qp / (1.5 * qi), 1.15);
        else if (has_p && has_b && qp > 0.85 * qb && qp > 10.0)
            w[2] /= std::min(qp / (0.85 * qb), 1.2);
        else if (has_p && has_b && qb > 1.6 * qp && qp < 22.0)
            w[2] *= std::min(qb / (1.6 * qp), 1.15);
        else
            break;
    }
    if (B > reserve)
        for (int32_t i = 0; i < n; ++i)
            list[i]->target = rc_trunc_i32(double(list[i]->target) + double(mb_count) * list[i]->overhead);
    return list[0]->target;
}

int32_t plan_window_complexities(rc_state& rc_record, const coding_view& view, uint32_t frame, int32_t L,
                                 plan_entry** list)
{
    v_content* vc = rc_record.content;
    rc_picture_state& rc = rc_record.picture;
    const int32_t M = view.sequence->p_frame_distance > 0 ? view.sequence->p_frame_distance : 1;

    // 1. The window in coding order; e0 is the picture itself.
    const int32_t index = plan_find_frame(vc, frame);
    const int32_t n = plan_coding_order(vc, list, index, vc->gop_start_frame, M);
    if (n < 1) return n;
    plan_entry& e0 = *list[0];

    // 2., 3. Averages of the recent statistics seed the unmeasured entries.
    uint32_t counts[3];
    double x_avg[6];
    uint32_t stat_avg[6];
    plan_type_averages(vc, counts, x_avg, stat_avg, index, (e0.state & PLAN_MEASURED) ? 1 : 0);
    uint32_t seed = stat_avg[0];
    if (counts[0] > 0) seed = (uint32_t(rc_trunc_i32(x_avg[0])) + seed + 1) >> 1;
    // Every unmeasured entry takes all the averages: a P or B entry reads its
    // own type's, which come from the I statistics while no picture of its
    // type has been measured (after the start or a cut).
    for (int32_t i = 0; i < n; ++i) {
        plan_entry& p = *list[i];
        if (p.state & PLAN_FIXED) continue;
        if (!(p.state & PLAN_MEASURED)) {
            p.stat = seed;
            p.p_intra = stat_avg[1];
            p.p_one = stat_avg[2];
            p.b_intra = stat_avg[3];
            p.b_one = stat_avg[4];
            p.b_bi = stat_avg[5];
        }
        p.state |= PLAN_SEEDED;
    }

    // 4. to 6. Model inputs and complexities.
    rc_reaction_init(rc_record, view);
    e0.vbv_level = L;
    for (int32_t i = 0; i < n; ++i) {
        plan_entry& p = *list[i];
        const int t = picture_type_index(int32_t(p.type));
        if (t == 0) {
            p.x[0] = p.stat;
            p.x[1] = p.x[2] = 0.0;
        } else if (t == 1) {
            p.x[0] = p.p_intra;
            p.x[1] = p.p_one;
            p.x[2] = 0.0;
        } else {
            p.x[0] = p.b_intra;
            p.x[1] = p.b_one;
            p.x[2] = p.b_bi;
        }
        p.overhead = OVERHEAD_BITS[t];
        const type_model& m = rc.model[t];
        p.complexity = std::sqrt(m.c1 * p.x[1] + m.c0 * p.x[0] + 1.0 + m.c2 * p.x[2]);
    }
    rc.picture_complexity = rc_trunc_i32(e0.complexity);
    return n;
}

namespace {

// No planned picture may exceed lim, the limit less one period's arrival;
// what the pictures above it lose goes to the others in equal shares.
void cap_window_targets(plan_entry** list, int32_t n, int32_t lim)
{
    int64_t excess = 0;
    int32_t above = 0;
    for (int32_t i = 0; i < n; ++i)
        if (list[i]->target > lim) {
            excess += int64_t(list[i]->target) - lim;
            ++above;
        }
    if (excess != 0) {
        const int64_t share = above < n ? excess / (n - above) : 0;
        for (int32_t i = 0; i < n; ++i) {
            plan_entry& p = *list[i];
            if (p.target > lim)
                p.target = lim;
            else
                p.target = int32_t(std::min<int64_t>(p.target + share, lim));
        }
    }
}

// Host request A: the buffer level after count pictures; the pictures up to
// it share the difference.
void apply_level_request(const coding_view& view, rc_vbv_request& request_a, plan_entry** list, int32_t n)
{
    if (request_a.count != 0) {
        const uint32_t c = --request_a.count;
        if (int64_t(c) < int64_t(n) - 1) {
            const int64_t a = list[c]->vbv_level;
            const int64_t b = vbv_bits(view) - int64_t(request_a.value);
            for (uint32_t j = 1; j <= c + 1; ++j) {
                plan_entry& p = *list[j - 1];
                if (a > b) {
                    const uint32_t d = uint32_t(a - b) / (c + 1);
                    p.target += int32_t(d);
                    p.vbv_level -= int32_t(j * d);
                } else {
                    const uint32_t d = uint32_t(b - a) / (c + 1);
                    p.target -= int32_t(d);
                    p.vbv_level += int32_t(j * d);
                }
            }
        }
    }
}

// Host request B: at least value bits of buffer level after count pictures;
// the pictures up to it give up the missing bits in proportion to their
// targets.
void apply_minimum_level_request(const rc_state& rc, const coding_view& view, rc_vbv_request& request_b,
                                 plan_entry** list, int32_t n, int32_t per)
{
    const vbv_state& vbv = rc.vbv;
    const plan_entry& e0 = *list[0];
    if (request_b.count != 0) {
        const uint32_t c = --request_b.count;
        if (int64_t(c) < int64_t(n) - 1) {
            const int64_t full = vbv_bits(view);
            int64_t sum = e0.target;
            int64_t f = full - e0.target - vbv.vbv_limit + e0.vbv_level;
            bool reached_full = false;
            for (uint32_t j = 1; j <= c; ++j) {
                sum += list[j]->target;
                if (f + per > full) reached_full = true;
                f = std::min<int64_t>(f + per, full) - list[j]->target;
            }
            if (!reached_full && f <= int64_t(request_b.value)) {
                const double missing = double(int64_t(request_b.value) - f);
                for (uint32_t j = 0; j <= c; ++j) {
                    plan_entry& p = *list[j];
                    const int32_t d = rc_trunc_i32(rc_div(double(p.target), double(sum)) * missing);
                    p.target -= d;
                    p.vbv_level += d;
                }
                for (int32_t j = int32_t(c) + 1; j < n; ++j) {
                    const int64_t level = int64_t(list[j - 1]->vbv_level) - list[j - 1]->target + per;
                    list[j]->vbv_level = int32_t(std::min<int64_t>(level, vbv.vbv_limit));
                }
            }
        }
    }
}

// Repairs the underflow u that the simulation over the window found: the
// pictures up to it lose the missing bits, weighted by type.
void repair_underflow(const rc_state& rc, const coding_view& view, plan_entry** list, int32_t n, int32_t per,
                      const underflow_result& u)
{
    const vbv_state& vbv = rc.vbv;
    plan_entry& e0 = *list[0];
    if (u.targets_up_to < u.amount) {
        e0.target = 0;
        view.sinks.inf_printf("can't maintain vbv-integrity on frame: %d", int32_t(e0.frame));
    } else {
        int32_t n_t[3] = {0, 0, 0};
        double s_t[3] = {0.0, 0.0, 0.0};
        for (int32_t i = 0; i <= u.position; ++i) {
            const int t = picture_type_index(int32_t(list[i]->type));
            ++n_t[t];
            s_t[t] += list[i]->target;
        }
        const double U = double(u.amount);
        double w[3];
        if (s_t[2] * 0.4 > U) {
            w[0] = 0.0, w[1] = 0.0, w[2] = 1.0;
        } else if (s_t[1] * 0.3 + s_t[2] * 0.5 > U) {
            w[0] = 0.0, w[1] = 1.0, w[2] = 1.6;
        } else {
            w[0] = 1.0, w[1] = 1.2, w[2] = 1.8;
        }
        const double D = w[0] * s_t[0] + w[1] * s_t[1] + w[2] * s_t[2];
        for (int32_t i = 0; i <= u.position; ++i) {
            const int t = picture_type_index(int32_t(list[i]->type));
            list[i]->target -= rc_trunc_i32(rc_div(U * rc_div(w[t] * s_t[t], D), double(n_t[t])));
        }
        simulate_levels(list, n, per, vbv.vbv_limit);
    }
}

// Overflow repair: pictures that would leave the buffer above 31/32 of the
// limit get more bits.
void repair_overflow(plan_entry** list, int32_t n, int32_t per, int32_t vbv_limit)
{
    plan_entry& e0 = *list[0];
    const int64_t cap = (int64_t(vbv_limit) * 31) >> 5;
    int64_t total = 0;
    int64_t over = simulate_overflow(list, n, per, cap, &total);
    for (int pass = 0; pass < 8 && over > 0; ++pass) {
        const int32_t d0 = rc_trunc_i32((1.0 - rc_div(double(e0.target), double(total))) * double(over) / n);
        if (d0 < 1) break;
        if (int64_t(e0.vbv_level) - d0 - e0.target < 0) {
            e0.target = e0.vbv_level;
            break;
        }
        const double O = double(over);
        const double C = double(total);
        for (int32_t i = 0; i < n; ++i)
            list[i]->target += rc_trunc_i32((1.0 - rc_div(double(list[i]->target), C)) * O / n);
        over = simulate_overflow(list, n, per, cap, &total);
    }
}

// The target of the window's first picture t clamped against the buffer
// level and the host level L, less the VBV margin, at least 8.5 bits per
// macroblock; *code says which clamp acted.
int32_t clamp_to_buffer(const rc_state& rc, const coding_view& view, const plan_entry& e0, int32_t L, int32_t* code)
{
    const working_settings& s = *view.settings;
    const vbv_state& vbv = rc.vbv;
    const int32_t mb_count = view.geometry->mb_count;
    int32_t t = e0.target;
    *code = 0;
    if (int64_t(vbv.picture_budget) + t > vbv.vbv_limit) {
        t = vbv.vbv_limit - vbv.picture_budget;
        *code = 1;
    }
    int32_t T;
    if (L < 0) {
        T = 0;
        *code = 3;
    } else {
        T = rc_trunc_i32(rc_div((4.0 * vbv.vbv_limit + L) * t, 5.0 * vbv.vbv_limit));
        if (T > int32_t((int64_t(L) * 9) >> 4)) {
            const clamped_target c = stepped_clamp(T, L, e0.type == 1, vbv.vbv_limit);
            T = c.T;
            *code = c.code;
        }
    }
    // The VBV margin, and at least 8.5 bits per macroblock.
    if (s.vbv_margin != 0) T -= int32_t((int64_t(s.vbv_margin) * T) / 100);
    T = std::max(T, (mb_count >> 1) + 8 * mb_count);
    return T;
}

// The skip level the buffer asks for: records the bits it requests and
// raises the pending skip level (aborting where skipping is not allowed);
// returns the skip level in force; a raised level and the stop go to out.
int32_t decide_skip_level(rc_state& rc, const coding_view& view, rc_target_result& out, const plan_entry& e0,
                          uint32_t frame, int32_t L, double q, int32_t code)
{
    const working_settings& s = *view.settings;
    const int32_t R = view.picture->b_run_length;
    int32_t skipped = view.numbering->local_skipped.load();
    if (skipped != -2 && s.rc_mode != RC_MODE_CQT && s.rc_mode != RC_MODE_CQT_STRICT && e0.type != 3 && code != 1 &&
        view.sequence->i_frame_distance > 1) {
        // The quantiser estimate is the model's, and its thresholds lie above
        // the largest real quantiser: a picture the model finds too costly is
        // still tried, and the re-encode rule keeps it within the VBV. Only a
        // buffer already below empty skips without trying.
        const int32_t level = L < 0 ? skip_level(rc_curve_g(q), view.picture->q_scale_type) : 0;
        rc.rc_requested += requested_by_level(level > 0 ? level : skipped, R);
        if (level > 0 && level > skipped) {
            if (skipped == -1) {
                view.sinks.err_printf("Attention: Encoder needs to skip frame %d. Abort.", int32_t(frame));
                out.abort = true;
            }
            skipped = level;
            out.skip_raised = true;
            out.skip_level = level;
        }
    }
    return skipped;
}

}  // namespace

rc_target_result rc_target_lookahead(rc_state& rc_record, const rc_target_input& in, uint32_t frame, int32_t L)
{
    const coding_view& view = in.view;
    const working_settings& s = *view.settings;
    rc_picture_state& rc = rc_record.picture;
    vbv_state& vbv = rc_record.vbv;
    const int32_t mb_count = view.geometry->mb_count;
    const double picture_rate = rc_coded_picture_rate(s, *view.sequence);
    rc_target_result out{0, {in.vbv_requests[0], in.vbv_requests[1]}, false, 0, false};

    plan_entry* list[PLAN_RING_SIZE + 1];
    const int32_t n = plan_window_complexities(rc_record, view, frame, L, list);
    if (n < 1) {
        out.target = (mb_count >> 1) + 8 * mb_count;
        return out;
    }
    plan_entry& e0 = *list[0];
    double complexity_sum = 0.0;
    for (int32_t i = 0; i < n; ++i) complexity_sum += list[i]->complexity;

    // 7., 8. The rate and the budget of the window.
    double rate;
    if (s.rc_mode == RC_MODE_CBR) {
        rate = view.sequence->bit_rate_in_use;
    } else {
        rate = rc_rate_average(rc_record, view, complexity_sum / n);
        vbv.current_rate = rc_trunc_u32(rate);
    }
    double weights[3] = {rc.model[0].weight, rc.model[1].weight, rc.model[2].weight};
    plan_allocate_window(rc_record, view, list, n, rc_div(n * rate, picture_rate) + double(vbv.gop_surplus >> 1),
                         weights);

    // 9. No planned picture may exceed the limit less one period's arrival.
    const int32_t per = rc_trunc_i32(rc_div(rate, picture_rate));
    cap_window_targets(list, n, vbv.vbv_limit - per);

    // 10. Host request A: the level after count pictures.
    apply_level_request(view, out.vbv_requests[0], list, n);

    // 11. Host request B: at least value bits of level after count pictures.
    apply_minimum_level_request(rc_record, view, out.vbv_requests[1], list, n, per);

    // 12., 13. Simulation over the window and repair of an underflow.
    const underflow_result u = simulate_levels(list, n, per, vbv.vbv_limit);
    if (u.amount > 0)
        repair_underflow(rc_record, view, list, n, per, u);
    else if (s.rc_mode == RC_MODE_CBR)
        repair_overflow(list, n, per, vbv.vbv_limit);  // 14.

    // 15. Clamp against the buffer level; 16., 17. the VBV margin, and at
    // least 8.5 bits per macroblock.
    int32_t code;
    const int32_t T = clamp_to_buffer(rc_record, view, e0, L, &code);
    e0.target = T;

    // 18. The quantiser this target implies.
    const int t0 = picture_type_index(int32_t(e0.type));
    double q = rc_window_curve(mb_count, double(std::max(mb_count ? T / mb_count : 0, 8)), e0.complexity) * rc.model[t0].d0;
    if (e0.complexity != 0.0 && L < 0) q = 255.0;

    // 19. Skip level.
    const int32_t R = view.picture->b_run_length;
    const int32_t skipped = decide_skip_level(rc_record, view, out, e0, frame, L, q, code);

    // 20. Pictures skipped after this one leave their bits to it.
    int32_t skipped_count = 0;
    if (skipped >= 1 && R > 0) skipped_count = 1;
    if (skipped >= 2 && R > 1) skipped_count = 2;
    if (skipped == 3) skipped_count = R;
    if (skipped == 4) skipped_count = R + 1;
    if (skipped_count > 0 && e0.type != 3) {
        view.sinks.inf_printf("%c:local_skipped = %d, base_min=%d, enc_comp=%d, T= %d", type_letter(e0.type), skipped_count,
                      rc_trunc_i32(q), rc_trunc_i32(e0.complexity), e0.target);
        int64_t target = e0.target;
        for (int32_t i = 1; i <= skipped_count && i < n; ++i) target += rc_trunc_i32(0.7 * list[i]->target);
        target = std::min<int64_t>(target, (int64_t(L) * 14) >> 4);
        e0.target = int32_t(target);
    }

    // 21. The quantiser floor ends at the next I picture.
    if ((s.flags & SETTINGS_FLAG_RC_MIN_QUANT) && rc.q_floor != 0 && e0.type == 1) rc.q_floor = 0;
    out.target = e0.target;
    return out;
}
