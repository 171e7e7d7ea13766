// Two-pass encoding: the first pass writes one 48-byte record per coded
// picture to multipass stream 0; before the second pass the analysis turns
// them into a plan of bits per picture, fitted to the VBV and written as
// stream 1 in display order; the second pass replays the first pass's
// picture types and aims every picture at its planned bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"
#include "ratecontrol/two_pass.h"

namespace {

constexpr int32_t BINS = 1024;
constexpr uint32_t RECORD_BYTES = 48;
constexpr uint32_t MULTIPASS_FAILED = 0xFFFFFFFFu;

bool is_anchor(uint32_t type) { return type != 3; }

uint32_t mp(buffstream* m, uint32_t stream, uint32_t command, void* info = nullptr, uint32_t size = 0)
{
    if (!m || !m->auxinfo) return MULTIPASS_FAILED;
    return m->auxinfo(m, stream, command, info, size);
}

bool read_record(buffstream* m, uint32_t stream, pass_record& r)
{
    uint8_t bytes[RECORD_BYTES];
    if (mp(m, stream, MULTIPASS_READ, bytes, RECORD_BYTES) != 0) return false;
    pass_record_decode(bytes, r);
    return true;
}

bool write_record(buffstream* m, uint32_t stream, const pass_record& r)
{
    uint8_t bytes[RECORD_BYTES];
    pass_record_encode(r, bytes);
    return mp(m, stream, MULTIPASS_APPEND, bytes, RECORD_BYTES) == 0;
}

// Coding order to display order: a B record goes out at once, an anchor
// waits for the next anchor. Reads `from` until a read fails.
void reorder_to_display(buffstream* m, uint32_t from, uint32_t to, const std::vector<int32_t>* planned)
{
    pass_record r{}, held{};
    bool holding = false;
    size_t position = 0;
    while (read_record(m, from, r)) {
        if (planned) r.planned_bits = position < planned->size() ? uint32_t((*planned)[position]) : 0;
        ++position;
        if (!is_anchor(r.type)) {
            write_record(m, to, r);
            continue;
        }
        if (holding) write_record(m, to, held);
        held = r;
        holding = true;
    }
    if (holding) write_record(m, to, held);
}

// The picture size a record was written for, kept in word 11 of stream 0.
uint32_t size_fingerprint(const encoder_geometry& g)
{
    return (uint32_t(g.mb_width) << 16) | uint32_t(g.mb_height & 0xFFFF);
}

// The work arrays of one analysis; they belong to the call, so several
// encoders may analyse at the same time.
struct analysis_tables {
    uint32_t type_hist[3][BINS];
    uint32_t bits_hist[BINS];
    double bits_table[3][BINS];
};

double record_complexity(const type_model& m, uint32_t type, const pass_record& r)
{
    const double x0 = double(r.root_x0) * r.root_x0;
    const double x1 = double(r.root_x1) * r.root_x1;
    const double x2 = double(r.root_x2) * r.root_x2;
    if (type == 1) return std::sqrt(m.c0 * x0 + 1.0);
    if (type == 2) return std::sqrt(m.c0 * x0 + 1.0 + m.c1 * x1);
    return std::sqrt(m.c0 * x0 + 1.0 + m.c1 * x1 + m.c2 * x2);
}

int32_t complexity_bin(double c) { return std::clamp(rc_trunc_i32(c + 0.5), 0, BINS - 1); }

// Checks stream 0 before anything is built from it: whole records, picture
// types, and the picture size it was written for. Empty when usable.
const char* check_first_pass(buffstream* m, const encoder_geometry& geometry, uint32_t* records)
{
    *records = 0;
    if (mp(m, 0, MULTIPASS_OPEN_READ) != 0) return "stream 0 cannot be read";
    uint32_t size = 0;
    const bool sized = mp(m, 0, MULTIPASS_SIZE, &size, 4) == 0;
    const char* problem = nullptr;
    if (sized && size % RECORD_BYTES != 0) problem = "it ends inside a record";
    pass_record r{};
    uint32_t n = 0;
    while (!problem && read_record(m, 0, r)) {
        ++n;
        if (r.type < 1 || r.type > 3)
            problem = "a record has no picture type";
        else if (r.planned_bits != size_fingerprint(geometry))
            problem = "it was written for another picture size";
    }
    if (!problem && n == 0) problem = "it holds no record";
    if (!problem && sized && uint64_t(n) * RECORD_BYTES != size) problem = "it ends inside a record";
    mp(m, 0, MULTIPASS_CLOSE);
    *records = n;
    return problem;
}

}  // namespace

void pass_record_encode(const pass_record& r, uint8_t out[48])
{
    const uint32_t words[12] = {r.type,     r.closed,  r.cut_decision, r.cut_flags, r.timecode_number,
                                r.complexity, r.bits_per_mb, r.root_stat, r.root_x0, r.root_x1,
                                r.root_x2,  r.planned_bits};
    for (int i = 0; i < 12; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = uint8_t(words[i] >> (8 * b));
}

void pass_record_decode(const uint8_t in[48], pass_record& r)
{
    uint32_t w[12];
    for (int i = 0; i < 12; ++i)
        w[i] = uint32_t(in[4 * i]) | uint32_t(in[4 * i + 1]) << 8 | uint32_t(in[4 * i + 2]) << 16 |
               uint32_t(in[4 * i + 3]) << 24;
    r = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]};
}

void rc_picture_done_pass1(rc_state& rc, const rc_pass_view& in, uint32_t frame)
{
    const coding_view& v = in.view;
    v_content* vc = rc.content;
    const plan_entry& p = vc->ring[plan_find_frame(vc, frame)];
    const int32_t mb_count = v.geometry->mb_count > 0 ? v.geometry->mb_count : 1;
    pass_record r{};
    r.type = uint32_t(v.picture->picture_coding_type);
    r.closed = r.type == 1 ? uint32_t(v.picture->gop_is_closed ? 1 : 0) : 0;
    r.cut_decision = p.cut_decision;
    r.cut_flags = p.cut_flags;
    r.timecode_number = p.frame + uint32_t(v.numbering->display_offset);
    r.complexity = rc_trunc_u32(p.complexity);
    r.bits_per_mb = uint32_t(std::max(rc.picture.slice_bits, 0) / mb_count);
    r.root_stat = rc_trunc_u32(std::sqrt(double(p.stat)));
    r.root_x0 = rc_trunc_u32(std::sqrt(std::max(p.x[0], 0.0)));
    r.root_x1 = rc_trunc_u32(std::sqrt(std::max(p.x[1], 0.0)));
    r.root_x2 = rc_trunc_u32(std::sqrt(std::max(p.x[2], 0.0)));
    r.planned_bits = size_fingerprint(*v.geometry);
    write_record(in.multipass, 0, r);
    rc_picture_done(rc, in, frame);
}

void pass_fit_budgets(pass_allocation* list, int32_t n, int32_t L0, int32_t limit, int32_t per)
{
    if (n <= 0) return;
    const int64_t lo = limit / 8;
    const int64_t high = 3 * int64_t(limit) / 4;
    for (int pass = 0; pass < 11; ++pass) {
        // 1. Forward: where the level would fall below an eighth of the
        // buffer, the pictures back to a well-filled one are marked.
        int64_t level = L0;
        for (int32_t j = 0; j < n; ++j) {
            list[j].start_level = int32_t(level);
            list[j].fixed = 0;
            int64_t d = level - list[j].bits;
            if (d < lo) {
                d = lo;
                for (int32_t i = j; i >= 0; --i) {
                    if (list[i].fixed) break;
                    list[i].fixed = 1;
                    if (list[i].start_level > high) break;
                }
            }
            level = std::min<int64_t>(d + per, limit);
        }
        // 2. Each marked run followed by an unmarked picture is scaled to
        // what arrives over it; the bits taken away form a pool.
        int64_t pool = 0;
        int32_t unfixed = 0;
        for (int32_t a = 0; a < n;) {
            if (!list[a].fixed) {
                ++unfixed;
                ++a;
                continue;
            }
            int32_t b = a;
            int64_t sum = 0;
            while (b < n && list[b].fixed) sum += list[b++].bits;
            if (b < n && sum > 0) {
                const double f = (double(b - 1 - a) * per + list[a].start_level - double(lo)) / double(sum);
                if (f < 1.0) {
                    for (int32_t i = a; i < b; ++i) {
                        const int32_t scaled = std::max(rc_trunc_i32(list[i].bits * f), 0);
                        pool += list[i].bits - scaled;
                        list[i].bits = scaled;
                    }
                }
            }
            a = b;
        }
        // 3. The pool goes to the unmarked pictures in equal shares.
        if (unfixed > 0 && pool > 0) {
            const int32_t share = int32_t(pool / unfixed);
            for (int32_t i = 0; i < n; ++i)
                if (!list[i].fixed) list[i].bits += share;
        }
        // 4. Done when the buffer no longer underflows.
        bool underflow = false;
        level = L0;
        for (int32_t i = 0; i < n; ++i) {
            list[i].start_level = int32_t(level);
            int64_t d = level - list[i].bits;
            if (d < 0) {
                underflow = true;
                d = 0;
            }
            level = std::min<int64_t>(d + per, limit);
        }
        if (!underflow) break;
    }
}

uint32_t pass_analyse(rc_state& rc, const rc_pass_view& in)
{
    const coding_view& v = in.view;
    buffstream* m = in.multipass;
    uint32_t n_records = 0;
    if (const char* problem = check_first_pass(m, *v.geometry, &n_records)) {
        v.sinks.err_printf("Two-pass: the first-pass statistics cannot be used: %s", problem);
        return ENCODER_STATUS_FAILED;
    }
    const int32_t mb_count = v.geometry->mb_count > 0 ? v.geometry->mb_count : 1;
    const double picture_rate = rc_coded_picture_rate(*v.settings, *v.sequence);

    // 1. Stream 1 gets the records in display order.
    mp(m, 0, MULTIPASS_OPEN_READ);
    mp(m, 1, MULTIPASS_OPEN_WRITE);
    reorder_to_display(m, 0, 1, nullptr);
    mp(m, 0, MULTIPASS_CLOSE);
    mp(m, 1, MULTIPASS_CLOSE);

    // 2. Histograms of complexity per type and of bits per macroblock.
    auto tables = std::make_unique<analysis_tables>();
    std::memset(tables.get(), 0, sizeof(analysis_tables));
    rc_reaction_init(rc, v);
    const type_model* model = rc.picture.model;
    double bits_sum = 0.0;
    double c_sum[3] = {0.0, 0.0, 0.0};
    int64_t count[3] = {0, 0, 0};
    int64_t n = 0;
    mp(m, 1, MULTIPASS_OPEN_READ);
    pass_record r{};
    while (read_record(m, 1, r)) {
        const int t = picture_type_index(int32_t(r.type));
        ++tables->bits_hist[std::min<uint32_t>(r.bits_per_mb, BINS - 1)];
        bits_sum += r.bits_per_mb;
        const double c = record_complexity(model[t], r.type, r);
        c_sum[t] += c;
        ++count[t];
        ++tables->type_hist[t][complexity_bin(c)];
        ++n;
    }
    mp(m, 1, MULTIPASS_CLOSE);
    if (n == 0) return ENCODER_STATUS_OK;

    // 3. Averages, and the bits per macroblock of the asked rate.
    const double nI = double(count[0]), nP = double(count[1]), nB = double(count[2]);
    const double cI = rc_div(c_sum[0], nI), cP = rc_div(c_sum[1], nP), cB = rc_div(c_sum[2], nB);
    const double a = bits_sum / double(n);
    const double b = rc_div(rc_div(double(v.sequence->bit_rate_in_use), picture_rate), mb_count);
    const double k = b < 3.0 * a ? rc_div(b, 3.0 * a, 1.0) : 1.0;
    const double rr = b - a * k;
    const double nn = double(n);

    // 4. The I level, lowered while it implies a coarse quantiser.
    const double weighted = nI * cI + nP * cP + nB * cB;
    const double sI = rc_div(nn * rr, weighted);
    double tI = sI * cI;
    double qI = rc_model_qscale(v.geometry->mb_count, 1, tI, cI);
    double w = 8.0;
    const double tI_cap = rc_div(rr * cI * nn, (nB * cB + nP * cP) * 0.5 + nI * cI);
    for (int step = 0; step < 8 && qI > 8.0; ++step) {
        tI = std::min(rc_div(tI * ((w + 1.0) * qI - 8.0), w * qI), tI_cap);
        qI = rc_model_qscale(v.geometry->mb_count, 1, std::max(tI, 8.0), cI);
        w = 0.75 * w + 1.0;
    }

    // 5. P and B levels from what the I pictures leave.
    const double sP = rc_div(nn * rr, rc_div(tI, sI) * nI + nP * cP + nB * cB);
    double tP = sP * cP;
    const double qP = rc_model_qscale(v.geometry->mb_count, 2, tP, cP);
    double tB = sP * cB;
    if (count[1] > 0 && count[2] > 0) {
        const double qB = rc_model_qscale(v.geometry->mb_count, 3, tB, cB);
        const double qx = double(rc_trunc_i32((qB + 7.0 * qI) * 0.125));
        if (qx < qP) {
            const double S = nB * tB + nP * tP;
            tP = std::min(rc_div((2.0 * qP - qx) * tP, qP), S / nP);
            tB = (S - nP * tP) / nB;
        }
    }

    // 6. Bits per macroblock by complexity bin, per type.
    const double level[3] = {tI, tP, tB};
    const double average[3] = {cI, cP, cB};
    for (int t = 0; t < 3; ++t) {
        if (count[t] == 0) continue;
        double* table = tables->bits_table[t];
        const double offset = rc_div(8.0 * average[t], level[t]) + 1.0;
        double weight_sum = 0.0;
        for (int32_t i = 0; i < BINS; ++i) {
            table[i] = std::exp(0.57 * std::log(double(i) * i + offset));
            weight_sum += tables->type_hist[t][i] * table[i];
        }
        const double scale = rc_div(double(count[t]) * level[t], weight_sum);
        for (int32_t i = 0; i < BINS; ++i) table[i] *= scale;
    }

    // 7. Share the whole sequence's bits out, picture by picture in display
    // order, in proportion to what the pictures still to come would take.
    const double average_bits = rc_div(double(v.sequence->bit_rate_in_use), picture_rate);
    double R = average_bits * nn;
    std::vector<pass_allocation> list(static_cast<size_t>(n));
    mp(m, 1, MULTIPASS_OPEN_READ);
    for (int64_t j = 0; j < n; ++j) {
        if (!read_record(m, 1, r)) {
            list[size_t(j)] = {1, rc_trunc_i32(average_bits), 0, 0};
            continue;
        }
        const int t = picture_type_index(int32_t(r.type));
        double Q = 0.0;
        for (int32_t i = 0; i < BINS; ++i)
            Q += tables->type_hist[0][i] * tables->bits_table[0][i] + tables->type_hist[1][i] * tables->bits_table[1][i] +
                 tables->type_hist[2][i] * tables->bits_table[2][i] + double(i) * k * tables->bits_hist[i];
        Q *= mb_count;
        const int32_t bin = complexity_bin(record_complexity(model[t], r.type, r));
        const uint32_t hb = std::min<uint32_t>(r.bits_per_mb, BINS - 1);
        if (tables->type_hist[t][bin] > 0) --tables->type_hist[t][bin];
        if (tables->bits_hist[hb] > 0) --tables->bits_hist[hb];
        const double per_mb = double(rc_trunc_i64(hb * k + double(rc_trunc_i64(tables->bits_table[t][bin]))));
        // What is left goes to the remaining pictures alike when the model
        // has nothing to weigh them by.
        const double bits = Q > 0.0 ? per_mb * R * mb_count / Q : R / double(n - j);
        const int32_t given = std::max(rc_trunc_i32(double(rc_trunc_i64(bits))), 0);
        R -= given;
        list[size_t(j)] = {r.type, given, 0, 0};
    }
    mp(m, 1, MULTIPASS_CLOSE);

    // 8., 9. Fit to the VBV in display order, then again in coding order.
    const int32_t per = rc_trunc_i32(rc_div(double(v.sequence->max_rate), picture_rate));
    pass_fit_budgets(list.data(), int32_t(n), rc.vbv.vbv_fullness, rc.vbv.vbv_limit, per);
    std::vector<pass_allocation> coding;
    coding.reserve(list.size());
    std::vector<pass_allocation> waiting;
    for (const pass_allocation& p : list) {
        if (!is_anchor(p.type)) {
            waiting.push_back(p);
            continue;
        }
        coding.push_back(p);
        coding.insert(coding.end(), waiting.begin(), waiting.end());
        waiting.clear();
    }
    coding.insert(coding.end(), waiting.begin(), waiting.end());
    pass_fit_budgets(coding.data(), int32_t(n), rc.vbv.vbv_fullness, rc.vbv.vbv_limit, per);

    // 10. The plan: stream 0's records with their planned bits, in display order.
    std::vector<int32_t> planned(coding.size());
    for (size_t i = 0; i < coding.size(); ++i) planned[i] = coding[i].bits;
    mp(m, 0, MULTIPASS_OPEN_READ);
    mp(m, 1, MULTIPASS_OPEN_WRITE);
    reorder_to_display(m, 0, 1, &planned);
    mp(m, 0, MULTIPASS_CLOSE);
    mp(m, 1, MULTIPASS_CLOSE);
    return ENCODER_STATUS_OK;
}

plan_added plan_add_frame_pass2(rc_state& rc, const rc_pass_view& in, std::span<const plan_slot> queued)
{
    const coding_view& v = in.view;
    const plan_added added = plan_add_frame(rc, in, queued);
    const int32_t display_offset = added.new_display_offset ? added.display_offset : v.numbering->display_offset;
    v_content* vc = rc.content;
    plan_entry& p = vc->ring[vc->head];
    pass_record r{};
    if (!read_record(in.multipass, 1, r)) {
        // More pictures than the first pass coded: they are planned as P
        // pictures with the average budget, numbered on from their own frame.
        if (!rc.plan_exhausted) {
            v.sinks.wrn_printf("Two-pass: picture %d has no first-pass record; the rest is coded with the average budget",
                          int32_t(p.frame));
            rc.plan_exhausted = 1;
        }
        r = {};
        r.type = 2;
        r.root_stat = 300;
        r.planned_bits =
            uint32_t(rc_trunc_i32(rc_div(double(v.sequence->bit_rate_in_use), rc_coded_picture_rate(*v.settings, *v.sequence))));
        r.timecode_number = p.frame + uint32_t(display_offset);
    }
    p.type = r.type;
    p.pass1_closed = r.closed;
    p.cut_decision = r.cut_decision;
    p.cut_flags = r.cut_flags;
    p.stat = r.root_stat;
    p.x[0] = r.root_x0;
    p.x[1] = r.root_x1;
    p.x[2] = r.root_x2;
    p.target = int32_t(r.planned_bits);
    p.cut_extra = (r.timecode_number << 8) | CUT_NEW_DISPLAY_OFFSET;
    return added;
}

int32_t plan_next_picture_pass2(rc_state& rc, const plan_input& in, plan_output* out, int32_t, uint32_t final)
{
    v_content* vc = rc.content;
    plan_entry& p = vc->ring[vc->head];
    *out = {0, 0, in.spread_gop_length, false, 0};
    if (p.cut_decision >= CUT_ANALYSIS && (p.cut_extra & CUT_NEW_DISPLAY_OFFSET)) {
        out->new_display_offset = true;
        out->display_offset = int32_t(p.cut_extra >> 8) - int32_t(p.frame);
    }
    // The stream ends early: the pictures held as B would never be coded,
    // so the last one becomes the anchor they need.
    if (final == 1 && p.type == 3) p.type = 2;
    if (p.type == 1) vc->closed_gop = p.pass1_closed;
    out->type = p.type;
    out->index = vc->head;
    return p.type == 3 ? -1 : 0;
}

uint32_t rc_store_stats_pass2(rc_state& rc, const rc_stats_input& in, uint32_t frame, uint32_t, double, double, double,
                              double, uint32_t t)
{
    v_content* vc = rc.content;
    plan_entry& p = vc->ring[plan_find_frame(vc, frame)];
    const int64_t mbs = in.view.geometry->mb_count > 0 ? in.view.geometry->mb_count : 1;
    const rc_motion_sums& m = in.motion;
    p.stat = uint32_t(m.intra_measure / mbs);
    p.x[0] = double(m.intra_activity / mbs);
    p.x[1] = t == 1 ? 0.0 : double(m.one_direction_activity / mbs);
    p.x[2] = t == 3 ? double(m.bidirectional_activity / mbs) : 0.0;
    if (t == 1) vc->closed_gop = p.pass1_closed;
    return 0;
}

rc_target_result rc_target_pass2(rc_state& rc, const rc_target_input& in, uint32_t frame, int32_t L)
{
    v_content* vc = rc.content;
    plan_entry& p = vc->ring[plan_find_frame(vc, frame)];
    vbv_state& vbv = rc.vbv;
    const int32_t planned = p.target;
    // A VBR model fills the buffer at the peak rate whatever the budget, so
    // the budget follows the plan and the surplus measures the plan's
    // deviation; a CBR model fills it at the budget, which must stay the
    // constant rate the vbv_delay chain is computed from.
    if (in.view.settings->rc_mode != RC_MODE_CBR) {
        vbv.picture_budget = planned;
        vbv.picture_budget_frac = 0;
    }
    rc_reaction_init(rc, in.view);
    int64_t corr = std::min<int64_t>((vbv.bit_surplus + 15) >> 5, int64_t(L) >> 3);
    corr = std::max<int64_t>(corr, -(int64_t(planned) >> 1));
    int64_t T = std::min<int64_t>(int64_t(planned) + corr, (13 * int64_t(L)) >> 4);
    T = std::max<int64_t>(T, 7 * int64_t(in.view.geometry->mb_count));
    const type_model& m = rc.picture.model[picture_type_index(int32_t(p.type))];
    rc.picture.picture_complexity = rc_trunc_i32(std::sqrt(m.c0 * p.x[0] + 1.0 + m.c1 * p.x[1] + m.c2 * p.x[2]));
    return {int32_t(std::min<int64_t>(T, INT32_MAX)), {in.vbv_requests[0], in.vbv_requests[1]}, false, 0, false};
}
