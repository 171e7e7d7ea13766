// Level 17: a predictive search. Each macroblock measures a short list of
// candidate vectors from its decided neighbours, the co-located macroblock
// of the last P picture and a median predictor, refines the best of each
// pairing (frame and the four field pairings) by small descents and one
// optional half-pel step, then decides its mode with the usual thresholds.
// It measures on the reconstructed reference luma only.
#include <algorithm>
#include <cstdlib>

#include "motion/mb_estimate.h"
#include "records/mb_info.h"
#include "motion/me_context.h"
#include "motion/mode_decision.h"
#include "motion/search_walk.h"

namespace {

constexpr int FWD = PMV_FORWARD;
constexpr int BWD = PMV_BACKWARD;

struct window_bounds {
    int32_t xmin, xmax, ymin, ymax;

    bool contains(int32_t x, int32_t y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
};

struct context {
    const me_context* me;
    const kernel_table* kernels;
    int32_t x, y;
    int32_t S;  // luma stride, the padded width
    int32_t padded_height;
    window_bounds frame_window;
    window_bounds field_window;  // vertical bounds in field lines
    const uint8_t* current;      // the macroblock's first sample
    const uint8_t* recon[2];
    bool halfpel;
    bool field_allowed;
    const mb_info *left, *upper, *upper_right, *upper_left;
    const mb_P_info* colocated;
    int64_t activity;
    bool flat;
    int64_t intra_bound;
    mb_info* record;
};

// Candidate vectors of one direction (relative, half pels), in the order
// they were added; the zero vector is never added.
struct vector_list {
    int32_t h[7];
    int32_t v[7];
    int count = 0;

    void add(int32_t hh, int32_t vv)
    {
        if ((hh != 0 || vv != 0) && count < 7) {
            h[count] = hh;
            v[count] = vv;
            ++count;
        }
    }
};

// The prediction one direction settled on. Frame motion: all four vectors
// hold the frame vector, selects 0 and 1. Field motion: the two field
// vectors, verticals in frame units.
struct direction_choice {
    uint8_t motion;
    int32_t top_x, top_y, bottom_x, bottom_y;
    int32_t top_select, bottom_select;
    int64_t error;
};

// ---------------------------------------------------------------- descents

int32_t sad_at(const kernel_table& k, const uint8_t* ref, int32_t px, int32_t py, const sad_request& request)
{
    return static_cast<int32_t>(k.sad_halfpel(ref + static_cast<int64_t>(py) * request.stride + px, 0, 0, &request));
}

// Right, left, up, down of the centre until no neighbour improves.
void pred_cross_descent(const kernel_table& k, const uint8_t* ref, int32_t x0, int32_t y0, int32_t* vx, int32_t* vy,
                        const window_bounds& w, sad_request& request)
{
    static constexpr int32_t steps[4][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
    int32_t cx = x0 + (*vx >> 1), cy = y0 + (*vy >> 1);
    int32_t came_x = 0, came_y = 0;  // the previous pass's move
    for (;;) {
        int32_t bx = cx, by = cy;
        for (const auto& st : steps) {
            if ((came_x != 0 || came_y != 0) && st[0] == -came_x && st[1] == -came_y) continue;
            const int32_t px = cx + st[0], py = cy + st[1];
            if (!w.contains(px, py)) continue;
            const int32_t sad = sad_at(k, ref, px, py, request);
            if (sad < request.limit) {
                request.limit = sad;
                bx = px, by = py;
            }
        }
        if (bx == cx && by == cy) break;
        came_x = bx - cx, came_y = by - cy;
        cx = bx, cy = by;
    }
    *vx = 2 * (cx - x0);
    *vy = 2 * (cy - y0);
}

// The large diamond around the centre, leaving out the points that the
// previous pass measured, until no point improves.
void pred_square_descent(const kernel_table& k, const uint8_t* ref, int32_t x0, int32_t y0, int32_t* vx, int32_t* vy,
                         const window_bounds& w, sad_request& request)
{
    static constexpr int32_t points[8][2] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}};
    int32_t cx = x0 + (*vx >> 1), cy = y0 + (*vy >> 1);
    int32_t dx = 0, dy = 0;  // the previous pass's move
    for (;;) {
        int32_t bx = cx, by = cy;
        for (const auto& p : points) {
            // A point lies in the previous pass's diamond unless it stays on
            // the side the centre moved to.
            const bool fresh = (p[0] < 0   ? dx <= 0
                                : p[0] > 0 ? dx >= 0
                                           : true) &&
                               (p[1] < 0   ? dy <= 0
                                : p[1] > 0 ? dy >= 0
                                           : true);
            if (!fresh) continue;
            const int32_t px = cx + p[0], py = cy + p[1];
            if (!w.contains(px, py)) continue;
            const int32_t sad = sad_at(k, ref, px, py, request);
            if (sad < request.limit) {
                request.limit = sad;
                bx = px, by = py;
            }
        }
        if (bx == cx && by == cy) break;
        dx = bx - cx, dy = by - cy;
        cx = bx, cy = by;
    }
    *vx = 2 * (cx - x0);
    *vy = 2 * (cy - y0);
}

int32_t pred_descent(const kernel_table& k, const uint8_t* ref, const uint8_t* current, int32_t x0, int32_t y0,
                     const window_bounds& w, int32_t best_sad, int32_t* vx, int32_t* vy, int32_t stride, int32_t rows,
                     bool square)
{
    sad_request request{current, stride, rows, best_sad};
    if (square) pred_square_descent(k, ref, x0, y0, vx, vy, w, request);
    pred_cross_descent(k, ref, x0, y0, vx, vy, w, request);
    return request.limit;
}

// The eight half-pel neighbours of the full-pel position, within the
// picture that the request's rows describe.
void pred_halfpel_step(const context& c, const uint8_t* ref, int32_t x0, int32_t y0, int32_t* vx, int32_t* vy,
                       sad_request& request)
{
    const int32_t px = x0 + (*vx >> 1), py = y0 + (*vy >> 1);
    const bool left = px > 0, right = px < c.S - 16;
    const bool up = py > 0, down = py < (c.padded_height * request.rows / 16) - request.rows;
    const struct {
        int32_t dx, dy;
        bool allowed;
    } points[8] = {{-1, 0, left},        {-1, -1, left && up},  {-1, 1, left && down}, {1, 0, right},
                   {1, -1, right && up}, {1, 1, right && down}, {0, -1, up},           {0, 1, down}};
    int32_t best_dx = 0, best_dy = 0;
    for (const auto& p : points) {
        if (!p.allowed) continue;
        const int32_t X = 2 * px + p.dx, Y = 2 * py + p.dy;
        const uint8_t* at = ref + static_cast<int64_t>(Y >> 1) * request.stride + (X >> 1);
        const int32_t sad = static_cast<int32_t>(c.kernels->sad_halfpel(at, X & 1, Y & 1, &request));
        if (sad < request.limit) {
            request.limit = sad;
            best_dx = p.dx, best_dy = p.dy;
        }
    }
    *vx += best_dx;
    *vy += best_dy;
}

// ---------------------------------------------------------------- candidates

// Errors at a vector (h, v) relative to the macroblock, in half pels.
int64_t frame_error(const context& c, const uint8_t* ref, int32_t h, int32_t v)
{
    return ::frame_error(*c.kernels, ref, c.current, c.S, 2 * c.x + h, 2 * c.y + v);
}

int64_t interpolated_frame_error(const context& c, int32_t fh, int32_t fv, int32_t bh, int32_t bv)
{
    return ::interpolated_frame_error(*c.kernels, c.recon[FWD], c.recon[BWD], c.current, c.S, 2 * c.x + fh,
                                      2 * c.y + fv, 2 * c.x + bh, 2 * c.y + bv);
}

// One field of the macroblock from reference field select; vertical vf in
// field half pels (the macroblock's row is even, so its field row is y / 2).
int64_t field_error(const context& c, const uint8_t* ref, int32_t select, int32_t h, int32_t vf, bool bottom)
{
    return ::field_error(*c.kernels, ref, c.current, c.S, select, 2 * c.x + h, c.y + vf, bottom);
}

direction_choice search_frame_only(const context& c, const uint8_t* ref, const vector_list& list, bool square)
{
    const kernel_table& k = *c.kernels;
    const sad_fn sad_16x16 = c.me->motion->strategy.sad_16x16;
    const uint8_t* at = ref + static_cast<int64_t>(c.y) * c.S + c.x;
    sad_request request{c.current, c.S, 16, SEARCH_NO_SAD};
    int32_t best = static_cast<int32_t>(sad_16x16(at, &request));
    int32_t bh = 0, bv = 0;
    for (int i = 0; i < list.count; ++i) {
        bool repeat = false;
        for (int j = 0; j < i && !repeat; ++j) repeat = list.h[j] == list.h[i] && list.v[j] == list.v[i];
        if (repeat) continue;
        request.limit = best;
        const int32_t sad = static_cast<int32_t>(
            sad_16x16(at + static_cast<int64_t>(list.v[i] >> 1) * c.S + (list.h[i] >> 1), &request));
        if (sad < best) best = sad, bh = list.h[i], bv = list.v[i];
    }
    best = pred_descent(k, ref, c.current, c.x, c.y, c.frame_window, best, &bh, &bv, c.S, 16, square);
    if (c.halfpel) {
        sad_request step{c.current, c.S, 16, best};
        pred_halfpel_step(c, ref, c.x, c.y, &bh, &bv, step);
    }
    return {mb_motion::frame, bh, bv, bh, bv, 0, 1, frame_error(c, ref, bh, bv)};
}

// The four field pairings: the macroblock's top or bottom field from the
// reference's top or bottom field.
enum pairing { TOP_FROM_TOP, BOTTOM_FROM_BOTTOM, TOP_FROM_BOTTOM, BOTTOM_FROM_TOP, FRAME_PAIRING };

direction_choice search_with_fields(const context& c, const uint8_t* ref, const vector_list& list, bool square)
{
    const kernel_table& k = *c.kernels;
    const me_strategy& strategy = c.me->motion->strategy;
    const int32_t S = c.S;
    const uint8_t* at = ref + static_cast<int64_t>(c.y) * S + c.x;
    const sad_request top{c.current, 2 * S, 8, SEARCH_NO_SAD};
    const sad_request bottom{c.current + S, 2 * S, 8, SEARCH_NO_SAD};
    const sad_request frame{c.current, S, 16, SEARCH_NO_SAD};
    const auto sad = [&](const uint8_t* p, const sad_request& r) {
        return static_cast<int32_t>((r.rows == 16 ? strategy.sad_16x16 : strategy.sad_16x8)(p, &r));
    };

    int32_t best[5], vh[5] = {}, vv[5] = {};
    best[TOP_FROM_TOP] = sad(at, top);
    best[BOTTOM_FROM_BOTTOM] = sad(at + S, bottom);
    best[TOP_FROM_BOTTOM] = sad(at + S, top);
    best[BOTTOM_FROM_TOP] = sad(at, bottom);
    best[FRAME_PAIRING] = best[TOP_FROM_TOP] + best[BOTTOM_FROM_BOTTOM];
    for (int i = 0; i < list.count; ++i) {
        const int32_t h = list.h[i], v = list.v[i];
        bool repeat = false;
        for (int j = 0; j < i && !repeat; ++j) repeat = list.h[j] == h && (list.v[j] & ~1) == (v & ~1);
        if (repeat) continue;
        const int32_t r = (v >> 1) & ~1;  // an even frame-line offset
        const uint8_t* b = at + static_cast<int64_t>(r) * S + (h >> 1);
        int32_t m[5];
        m[TOP_FROM_TOP] = sad(b, top);
        m[BOTTOM_FROM_BOTTOM] = sad(b + S, bottom);
        m[TOP_FROM_BOTTOM] = sad(b + S, top);
        m[BOTTOM_FROM_TOP] = sad(b, bottom);
        m[FRAME_PAIRING] = (v & 2) ? sad(at + static_cast<int64_t>(v >> 1) * S + (h >> 1), frame)
                                   : m[TOP_FROM_TOP] + m[BOTTOM_FROM_BOTTOM];
        for (int p = 0; p < 5; ++p)
            if (m[p] < best[p]) {
                best[p] = m[p];
                vh[p] = h;
                vv[p] = p == FRAME_PAIRING ? v & ~1 : r;
            }
    }

    best[FRAME_PAIRING] = pred_descent(k, ref, c.current, c.x, c.y, c.frame_window, best[FRAME_PAIRING],
                                       &vh[FRAME_PAIRING], &vv[FRAME_PAIRING], S, 16, square);
    static constexpr struct {
        int32_t ref_field, block_field;
    } fields[4] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    for (int p = 0; p < 4; ++p)
        best[p] = pred_descent(k, ref + fields[p].ref_field * S, c.current + fields[p].block_field * S, c.x, c.y / 2,
                               c.field_window, best[p], &vh[p], &vv[p], 2 * S, 8, square);

    // Per field, ties keep the same parity.
    const int t = best[TOP_FROM_BOTTOM] < best[TOP_FROM_TOP] ? TOP_FROM_BOTTOM : TOP_FROM_TOP;
    const int u = best[BOTTOM_FROM_TOP] < best[BOTTOM_FROM_BOTTOM] ? BOTTOM_FROM_TOP : BOTTOM_FROM_BOTTOM;
    if (best[t] + best[u] < best[FRAME_PAIRING]) {
        const int32_t top_select = t == TOP_FROM_BOTTOM ? 1 : 0;
        const int32_t bottom_select = u == BOTTOM_FROM_TOP ? 0 : 1;
        if (c.halfpel) {
            sad_request ts = top, bs = bottom;
            ts.limit = best[t];
            bs.limit = best[u];
            pred_halfpel_step(c, ref + top_select * S, c.x, c.y / 2, &vh[t], &vv[t], ts);
            pred_halfpel_step(c, ref + bottom_select * S, c.x, c.y / 2, &vh[u], &vv[u], bs);
        }
        const int64_t error = field_error(c, ref, top_select, vh[t], vv[t], false) +
                              field_error(c, ref, bottom_select, vh[u], vv[u], true);
        return {mb_motion::field, vh[t], 2 * vv[t], vh[u], 2 * vv[u], top_select, bottom_select, error};
    }
    int32_t h = vh[FRAME_PAIRING], v = vv[FRAME_PAIRING];
    if (c.halfpel) {
        sad_request fs = frame;
        fs.limit = best[FRAME_PAIRING];
        pred_halfpel_step(c, ref, c.x, c.y, &h, &v, fs);
    }
    return {mb_motion::frame, h, v, h, v, 0, 1, frame_error(c, ref, h, v)};
}

direction_choice pred_candidates_search(const context& c, const uint8_t* ref, vector_list& list, bool square)
{
    const window_bounds& w = c.frame_window;
    for (int i = 0; i < list.count; ++i) {
        list.h[i] = std::clamp(list.h[i], 2 * (w.xmin - c.x), 2 * (w.xmax - c.x));
        list.v[i] = std::clamp(list.v[i], 2 * (w.ymin - c.y), 2 * (w.ymax - c.y));
    }
    return c.field_allowed ? search_with_fields(c, ref, list, square) : search_frame_only(c, ref, list, square);
}

// ---------------------------------------------------------------- lists

// A neighbour's candidate for direction s: its frame vector, or the average
// of its field pair.
bool neighbour_candidate(const mb_info* n, int s, int32_t* h, int32_t* v)
{
    if (!n || !(n->macroblock_type & direction_bit(s))) return false;
    if (n->motion_type == mb_motion::field) {
        *h = (n->PMV[0][s][0] + n->PMV[1][s][0] + 1) >> 1;
        *v = (n->PMV[0][s][1] + n->PMV[1][s][1] + 1) >> 1;
    } else {
        *h = n->PMV[0][s][0];
        *v = n->PMV[0][s][1];
    }
    return true;
}

int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Adds the candidates of L, U, UR, UL; returns how many of L, U and UR
// have the direction, and their predictor (the median of three or the
// minimum of two) through *ph, *pv.
int neighbour_entries(const context& c, int s, vector_list& list, int32_t* ph, int32_t* pv)
{
    int32_t h[3] = {}, v[3] = {};
    int n = 0;
    const mb_info* counted[3] = {c.left, c.upper, c.upper_right};
    for (const mb_info* m : counted) {
        int32_t hh, vv;
        if (!neighbour_candidate(m, s, &hh, &vv)) continue;
        h[n] = hh, v[n] = vv, ++n;
        list.add(hh, vv);
    }
    int32_t hh, vv;
    if (neighbour_candidate(c.upper_left, s, &hh, &vv)) list.add(hh, vv);
    if (n == 3)
        *ph = median3(h[0], h[1], h[2]), *pv = median3(v[0], v[1], v[2]);
    else if (n == 2)
        *ph = std::min(h[0], h[1]), *pv = std::min(v[0], v[1]);
    else
        *ph = *pv = 0;
    return n;
}

// The co-located P macroblock's forward vectors: the first for frame or
// field motion, the second for field motion.
void colocated_entries(const context& c, vector_list& list)
{
    const mb_P_info* k = c.colocated;
    if (!(k->macroblock_type & mb_type::forward)) return;
    if (k->motion_type == mb_motion::frame || k->motion_type == mb_motion::field)
        list.add(k->first_vector[0], k->first_vector[1]);
    if (k->motion_type == mb_motion::field) list.add(k->second_vector[0], k->second_vector[1]);
}

// Appends the predictor when it is not zero and the macroblock is not in
// the first row or column; true when appended.
bool append_predictor(const context& c, vector_list& list, int32_t ph, int32_t pv)
{
    if ((ph == 0 && pv == 0) || c.x <= 0 || c.y <= 0) return false;
    const int before = list.count;
    list.add(ph, pv);
    return list.count > before;
}

// A B picture's list for direction s and whether the square descent runs.
bool b_list(const context& c, int s, vector_list& list)
{
    int32_t ph, pv;
    const int n = neighbour_entries(c, s, list, &ph, &pv);
    if (s == FWD) colocated_entries(c, list);
    if (n < 2) return false;
    return !append_predictor(c, list, ph, pv);
}

// ---------------------------------------------------------------- decisions

// A horizontal part that would take the block past the right edge stops at
// the last position.
int32_t limit_right(const context& c, int32_t h) { return c.x + (h >> 1) + 16 >= c.S ? 2 * (c.S - c.x) - 32 : h; }

void store_choice(mb_info* r, int s, const direction_choice& d, bool as_field)
{
    if (as_field) {
        // A frame direction of a field decision becomes a same-parity pair.
        const int32_t ty = d.motion == mb_motion::field ? d.top_y : d.top_y & ~1;
        const int32_t by = d.motion == mb_motion::field ? d.bottom_y : d.bottom_y & ~1;
        r->PMV[0][s][0] = static_cast<int16_t>(d.top_x);
        r->PMV[0][s][1] = static_cast<int16_t>(ty);
        r->PMV[1][s][0] = static_cast<int16_t>(d.bottom_x);
        r->PMV[1][s][1] = static_cast<int16_t>(by);
        r->motion_vertical_field_select[0][s] = static_cast<uint8_t>(d.top_select);
        r->motion_vertical_field_select[1][s] = static_cast<uint8_t>(d.bottom_select);
    } else {
        r->PMV[0][s][0] = static_cast<int16_t>(d.top_x);
        r->PMV[0][s][1] = static_cast<int16_t>(d.top_y);
    }
}

void set_frame_vector(mb_info* r, int s, int32_t h, int32_t v)
{
    r->PMV[0][s][0] = static_cast<int16_t>(h);
    r->PMV[0][s][1] = static_cast<int16_t>(v);
}

void lower_activity(const context& c, int64_t error) { ::lower_activity(c.record, error, c.activity); }

bool is_intra(const context& c, int64_t error) { return ::is_intra(error, c.activity, c.intra_bound); }

void decide_p(const context& c)
{
    mb_info* r = c.record;
    const int64_t z = frame_error(c, c.recon[FWD], 0, 0);
    direction_choice found{mb_motion::frame, 0, 0, 0, 0, 0, 1, z};
    if (!c.flat && z >= NO_MOTION_FLOOR) {
        vector_list list;
        int32_t ph, pv;
        neighbour_entries(c, FWD, list, &ph, &pv);
        colocated_entries(c, list);
        const bool square = !append_predictor(c, list, ph, pv);
        found = pred_candidates_search(c, c.recon[FWD], list, square);
    }
    clear_vectors(r);
    r->motion_type = mb_motion::frame;
    if (is_intra(c, found.error)) {
        r->macroblock_type = mb_type::intra;
    } else if (motion_pays(found.error, z)) {
        r->macroblock_type = mb_type::forward;
        r->motion_type = found.motion;
        store_choice(r, FWD, found, found.motion == mb_motion::field);
    } else {
        r->macroblock_type = 0;
        found.error = z;
    }
    lower_activity(c, found.error);
}

void decide_b(const context& c)
{
    mb_info* r = c.record;
    const mb_info* l = c.left;
    // The base candidate: the left neighbour's decision, else the better
    // zero vector.
    uint8_t base_mode;
    int32_t base[2][2] = {};
    int64_t base_error;
    if (l && (l->macroblock_type & (mb_type::forward | mb_type::backward))) {
        base_mode = l->macroblock_type & (mb_type::forward | mb_type::backward);
        for (int s = FWD; s <= BWD; ++s) {
            base[s][0] = limit_right(c, l->PMV[0][s][0]);
            base[s][1] = l->PMV[0][s][1];
        }
        if (base_mode == mb_type::forward) {
            base_error = frame_error(c, c.recon[FWD], base[FWD][0], base[FWD][1]);
        } else if (base_mode == mb_type::backward) {
            base_error = frame_error(c, c.recon[BWD], base[BWD][0], base[BWD][1]);
        } else {
            base_error = interpolated_frame_error(c, base[FWD][0], base[FWD][1], base[BWD][0], base[BWD][1]);
        }
    } else {
        const int64_t ef = frame_error(c, c.recon[FWD], 0, 0), eb = frame_error(c, c.recon[BWD], 0, 0);
        base_mode = eb < ef ? mb_type::backward : mb_type::forward;
        base_error = eb < ef ? eb : ef;
    }

    int64_t error = base_error;
    uint8_t mode = base_mode;
    direction_choice dir[2];
    bool searched = false;
    if (!c.flat && base_error >= NO_MOTION_FLOOR) {
        searched = true;
        for (int s = FWD; s <= BWD; ++s) {
            vector_list list;
            const bool square = b_list(c, s, list);
            dir[s] = pred_candidates_search(c, c.recon[s], list, square);
        }
        // Interpolated error: a frame direction acts as a same-parity field
        // vector when the other direction is a field pair.
        int64_t ei;
        const direction_choice &f = dir[FWD], &b = dir[BWD];
        if (f.motion == mb_motion::frame && b.motion == mb_motion::frame) {
            ei = interpolated_frame_error(c, f.top_x, f.top_y, b.top_x, b.top_y);
        } else {
            ei = 0;
            for (int field = 0; field < 2; ++field) {
                const direction_choice* d[2] = {&f, &b};
                const uint8_t* p[2];
                int32_t hx[2], hy[2];
                for (int s = 0; s < 2; ++s) {
                    const int32_t h = field ? d[s]->bottom_x : d[s]->top_x;
                    const int32_t vy = field ? d[s]->bottom_y : d[s]->top_y;
                    const int32_t select = field ? d[s]->bottom_select : d[s]->top_select;
                    // Field half pels: vy >> 1 for both a field vector in
                    // frame units and a frame vector.
                    const int32_t vf = vy >> 1;
                    p[s] = c.recon[s] + static_cast<int64_t>(select) * c.S +
                           (static_cast<int64_t>(c.y / 2) + (vf >> 1)) * 2 * c.S + c.x + (h >> 1);
                    hx[s] = h & 1, hy[s] = vf & 1;
                }
                ei += c.kernels->sse_bidir(p[0], p[1], c.current + field * c.S, 2 * c.S, hx[0], hy[0], hx[1], hy[1], 8);
            }
        }
        const direction_mode m = choose_direction(f.error, b.error, ei);
        mode = m.macroblock_type;
        error = m.error;
    }

    clear_vectors(r);
    r->motion_type = mb_motion::frame;
    if (is_intra(c, error)) {
        r->macroblock_type = mb_type::intra;
    } else if (searched && motion_pays(error, base_error)) {
        r->macroblock_type = mode;
        bool field = false;
        if (mode == (mb_type::forward | mb_type::backward))
            field = dir[FWD].motion == mb_motion::field || dir[BWD].motion == mb_motion::field;
        else
            field = dir[mode == mb_type::forward ? FWD : BWD].motion == mb_motion::field;
        r->motion_type = field ? mb_motion::field : mb_motion::frame;
        for (int s = FWD; s <= BWD; ++s) store_choice(r, s, dir[s], field);
    } else {
        r->macroblock_type = base_mode;
        error = base_error;
        for (int s = FWD; s <= BWD; ++s) set_frame_vector(r, s, base[s][0], base[s][1]);
    }
    lower_activity(c, error);
}

void decide_b_backward_only(const context& c)
{
    mb_info* r = c.record;
    const mb_info* l = c.left;
    int32_t bh = 0, bv = 0;
    if (l && l->macroblock_type == mb_type::backward) {
        bh = limit_right(c, l->PMV[0][BWD][0]);
        bv = l->PMV[0][BWD][1];
    }
    const int64_t base_error = frame_error(c, c.recon[BWD], bh, bv);
    vector_list list;
    bool square = false;
    if (!c.flat && base_error >= NO_MOTION_FLOOR) square = b_list(c, BWD, list);
    const direction_choice found = pred_candidates_search(c, c.recon[BWD], list, square);

    clear_vectors(r);
    r->motion_type = mb_motion::frame;
    int64_t error = found.error;
    // Backward-only pictures go intra only strictly above the bound.
    if (::is_intra(error, c.activity, c.intra_bound + 1)) {
        r->macroblock_type = mb_type::intra;
    } else if (motion_pays(error, base_error)) {
        r->macroblock_type = mb_type::backward;
        r->motion_type = found.motion;
        store_choice(r, BWD, found, found.motion == mb_motion::field);
    } else {
        r->macroblock_type = mb_type::backward;
        error = base_error;
        set_frame_vector(r, BWD, bh, bv);
    }
    lower_activity(c, error);
}

}  // namespace

void mb_estimate_level17(const me_context* me, const uint8_t*, const uint8_t*, const uint8_t* fwd_recon,
                         const uint8_t* bwd_recon, const uint8_t* current, int32_t x, int32_t y, const mb_info* upper,
                         int32_t rfx, int32_t rfy, int32_t, int32_t, mb_info* record)
{
    const picture_params& p = *me->view.picture;
    if (p.me_coding_type == PICTURE_I) {
        // I pictures are intra at every level.
        clear_vectors(record);
        record->macroblock_type = mb_type::intra;
        record->motion_type = mb_motion::frame;
        return;
    }
    context c{};
    c.me = me;
    c.kernels = me->kernels;
    c.x = x;
    c.y = y;
    c.S = me_luma_stride(me);
    c.padded_height = me_padded_height(me);
    const int32_t x_max = c.S - 16, y_max = c.padded_height - 16;
    c.frame_window = {std::max(x - rfx, 0), std::min(x + rfx, x_max), std::max(y - rfy, 0), std::min(y + rfy, y_max)};
    c.field_window = {c.frame_window.xmin, c.frame_window.xmax, c.frame_window.ymin >> 1, c.frame_window.ymax >> 1};
    c.current = current + static_cast<int64_t>(y) * c.S + x;
    c.recon[FWD] = fwd_recon;
    c.recon[BWD] = bwd_recon;
    c.halfpel = me_halfpel_on(me);
    c.field_allowed = p.frame_pred_frame_dct == 0;
    c.left = x > 0 ? record - 1 : nullptr;
    c.upper = upper;
    c.upper_right = upper && x < c.S - 16 ? upper + 1 : nullptr;
    c.upper_left = upper && x > 0 ? upper - 1 : nullptr;
    c.colocated = me->p_summaries + (c.S / 16) * (y / 16) + x / 16;
    c.activity = record->activity;
    const me_decision_bounds bounds = me_bounds(me);
    c.flat = c.activity <= bounds.flat;
    c.intra_bound = bounds.intra;
    c.record = record;

    if (p.me_coding_type == PICTURE_P)
        decide_p(c);
    else if (p.me_coding_type == PICTURE_B_BACKWARD_ONLY)
        decide_b_backward_only(c);
    else
        decide_b(c);
}
