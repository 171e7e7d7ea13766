// Mode decision of one macroblock for every level but 17: start prediction
// from the neighbours and the co-located P macroblock, the level's block
// searches against each reference, and the choice among intra, no motion
// compensation, forward, backward and interpolated, frame or field.
#include <algorithm>
#include <cstdlib>

#include "motion/mb_estimate.h"
#include "records/mb_info.h"
#include "motion/me_context.h"
#include "motion/mode_decision.h"
#include "motion/search_walk.h"

namespace {

// The levels differ in what they measure: fast ranks frame predictions by errors estimated from
// SADs and never tries fields, mid uses true squared errors and may try fields, and full also
// reads the upper neighbour, retries the left vector on flat blocks and charges for displacement.
enum class variant { fast, mid, full };

// Both serve as indices into the two-element [direction] arrays and as the bounds of loops from
// FWD to BWD, so they have to stay 0 and 1.
constexpr int FWD = PMV_FORWARD;
constexpr int BWD = PMV_BACKWARD;

// What one macroblock's decision reads, derived once at entry.
struct mb_context {
    const me_context* context;
    variant kind;
    const kernel_table* kernels;
    int32_t x, y;
    int32_t S;  // luma stride
    int32_t x_max, y_max;
    // Used for spatial starts only; a temporal start brings its own, smaller ranges.
    int32_t ranges[2][2];       // [direction][h, v]: the caller's search ranges
    int32_t window_half[2][2];  // [direction][h, v]: the search_window half-sizes
    // Full-pel positions, both ends inclusive, already cut to the picture; double them before
    // comparing with half-pel positions.
    search_window window[2];    // [direction]
    int64_t intra_bound;
    int64_t activity;
    // Activity at or below the flat bound: the block search is skipped and the zero vector is
    // tried instead.
    bool flat;
    bool field_allowed;  // frame_pred_frame_dct clear
    // Null in the first column; otherwise its record must already be decided, since its type and
    // vectors are read.
    const mb_info* left;
    const mb_info* upper;
    const mb_P_info* colocated;
    const uint8_t* current;   // the macroblock's first sample
    const uint8_t* recon[2];  // reconstructed luma of the forward and backward reference
    const plane_set* planes[2];
    // Input as well as output: activity, dct_type and the sample sums are read from it before the
    // decision is written.
    mb_info* record;
};

// What the search of one direction found: frame position in half pels and,
// after a field-pair search, the chosen field vectors.
struct direction_result {
    // While false, write_record leaves this direction's vectors cleared.
    bool searched = false;
    // An absolute picture position, not a displacement; write_record subtracts the macroblock's
    // own position.
    int32_t frame_x = 0, frame_y = 0;
    int32_t frame_sad = SEARCH_NO_SAD;
    bool has_fields = false;
    field_pair_result fields{};
};

// The start of a direction's search and its ranges.
struct search_start {
    int32_t x, y;
    int32_t rx, ry;
};

// ---------------------------------------------------------------- errors

int64_t sad_estimate(int64_t sad)
{
    // Roughly sad * sad / 256, the squared error if the difference were spread evenly over 256
    // samples. A SAD of 1024 gives q = 256 and 65536 >> 4 = 4096, which is 256 samples each off by
    // 4.
    const int64_t q = sad >> 2;
    return (q * q) >> 4;
}

// X and Y are absolute half-pel positions; the shift drops the half, so a caller that needs it
// passes X & 1 and Y & 1 to its kernel.
const uint8_t* frame_block(const mb_context& c, int s, int32_t X, int32_t Y)
{
    return c.recon[s] + static_cast<int64_t>(Y >> 1) * c.S + (X >> 1);
}

const uint8_t* field_block(const mb_context& c, int s, int32_t select, int32_t X, int32_t Yf)
{
    return c.recon[s] + static_cast<int64_t>(select) * c.S + static_cast<int64_t>(Yf >> 1) * 2 * c.S + (X >> 1);
}

int64_t sse_frame(const mb_context& c, int s, int32_t X, int32_t Y)
{
    return ::frame_error(*c.kernels, c.recon[s], c.current, c.S, X, Y);
}

// One 8-row field of the macroblock (bottom: its bottom field) from the
// reference field select.
int64_t sse_field(const mb_context& c, int s, int32_t select, int32_t X, int32_t Yf, bool bottom)
{
    return ::field_error(*c.kernels, c.recon[s], c.current, c.S, select, X, Yf, bottom);
}

// Sums the two 8-row halves, so the result covers 256 samples and compares directly with
// sse_frame.
int64_t sse_fields(const mb_context& c, int s, const field_pair_result& f)
{
    return sse_field(c, s, f.top_select, f.top_x, f.top_y, false) +
           sse_field(c, s, f.bottom_select, f.bottom_x, f.bottom_y, true);
}

// With squared false the result is a SAD, fit only for ranking against other SADs; with true it
// can be weighed against the activity.
int64_t bidir_frame(const mb_context& c, bool squared, int32_t fx, int32_t fy, int32_t bx, int32_t by)
{
    const bidir_error_fn kernel = squared ? c.kernels->sse_bidir : c.kernels->sad_bidir;
    return kernel(frame_block(c, FWD, fx, fy), frame_block(c, BWD, bx, by), c.current, c.S, fx & 1, fy & 1, bx & 1,
                  by & 1, 16);
}

int64_t bidir_field(const mb_context& c, bool squared, int32_t fsel, int32_t fx, int32_t fy, int32_t bsel, int32_t bx,
                    int32_t by, bool bottom)
{
    const bidir_error_fn kernel = squared ? c.kernels->sse_bidir : c.kernels->sad_bidir;
    // A field is read as 8 rows at twice the stride, the bottom one starting one line down in the
    // current macroblock.
    return kernel(field_block(c, FWD, fsel, fx, fy), field_block(c, BWD, bsel, bx, by), c.current + (bottom ? c.S : 0),
                  2 * c.S, fx & 1, fy & 1, bx & 1, by & 1, 8);
}

int64_t bidir_fields(const mb_context& c, bool squared, const field_pair_result& f, const field_pair_result& b)
{
    return bidir_field(c, squared, f.top_select, f.top_x, f.top_y, b.top_select, b.top_x, b.top_y, false) +
           bidir_field(c, squared, f.bottom_select, f.bottom_x, f.bottom_y, b.bottom_select, b.bottom_x, b.bottom_y,
                       true);
}

// Error of a one-directional frame prediction: the squared error, or for
// the fast level the estimate from a SAD (sad < 0: measure it at the
// position with the full-pel kernel).
int64_t frame_error(const mb_context& c, int s, int32_t X, int32_t Y, int64_t sad = -1)
{
    // Outside the fast level a SAD handed in is ignored and the squared error is measured at the
    // exact half-pel position.
    if (c.kind != variant::fast) return sse_frame(c, s, X, Y);
    // The callers that omit the SAD pass the macroblock's own position, which is even in half
    // pels, so nothing is lost when frame_block drops the half bits.
    if (sad < 0) {
        sad_request request{c.current, c.S, 16, SEARCH_NO_SAD};
        sad = c.context->motion->strategy.sad_16x16(frame_block(c, s, X, Y), &request);
    }
    return sad_estimate(sad);
}

int64_t interpolated_frame_error(const mb_context& c, int32_t fx, int32_t fy, int32_t bx, int32_t by)
{
    if (c.kind == variant::fast) return sad_estimate(bidir_frame(c, false, fx, fy, bx, by));
    return bidir_frame(c, true, fx, fy, bx, by);
}

// ---------------------------------------------------------------- starts

int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// A neighbour's offset for direction s: a frame vector rounded to full pels,
// or a field pair averaged with rounding term k.
bool neighbour_offset(const mb_info* n, int s, int32_t k, int32_t* ox, int32_t* oy)
{
    // Returning false leaves the outputs untouched, so callers keep their zeros. A neighbour that
    // does not use direction s, such as one without motion compensation, counts as absent.
    if (!n || !(n->macroblock_type & direction_bit(s))) return false;
    // One shift by 2 both averages the two vectors and turns half pels into full ones. The
    // rounding term matters: a sum of 5 gives 1 with k = 1 but 2 with k = 3.
    if (n->motion_type == mb_motion::field) {
        *ox = (n->PMV[0][s][0] + n->PMV[1][s][0] + k) >> 2;
        *oy = (n->PMV[0][s][1] + n->PMV[1][s][1] + k) >> 2;
    } else {
        *ox = (n->PMV[0][s][0] + 1) >> 1;
        *oy = (n->PMV[0][s][1] + 1) >> 1;
    }
    return true;
}

// The left neighbour's forward field pair of a P picture, converted by the
// field scales.
void scaled_left_offset(const mb_context& c, int32_t* ox, int32_t* oy)
{
    const mb_info* l = c.left;
    const int32_t* scale = c.context->motion->field_scale;
    // A vector that refers to the field of its own parity is scaled; one to the opposite parity
    // keeps 256, which stands for 1. With both at 256, vectors 6 and 8 give (14 * 256 + 512) >> 10
    // = 4, their average in full pels. The caller must have checked that the left neighbour exists
    // and holds a field pair.
    const int32_t sp = l->motion_vertical_field_select[0][FWD] == 0 ? scale[0] : 256;
    const int32_t sq = l->motion_vertical_field_select[1][FWD] == 1 ? scale[1] : 256;
    *ox = (l->PMV[0][FWD][0] * sp + l->PMV[1][FWD][0] * sq + 512) >> 10;
    *oy = (l->PMV[0][FWD][1] * sp + l->PMV[1][FWD][1] * sq + 512) >> 10;
}

// The spatial start of direction s with the caller's ranges.
search_start spatial_start(const mb_context& c, int s, int32_t rx, int32_t ry, bool backward_only)
{
    const int32_t type = c.context->view.picture->me_coding_type;
    int32_t ox = 0, oy = 0;
    // The first vector is enough here because the fast level never records a field pair. The shift
    // rounds down, unlike the rounding in neighbour_offset.
    if (c.kind == variant::fast && type == PICTURE_P) {
        const mb_info* l = c.left;
        if (l && (l->macroblock_type & mb_type::forward)) {
            ox = l->PMV[0][FWD][0] >> 1;
            oy = l->PMV[0][FWD][1] >> 1;
        }
        // Only limited from above.
        const int32_t sx = std::min(c.x + ox, c.x_max), sy = std::min(c.y + oy, c.y_max);
        return {sx, sy, rx, ry};
    }
    const int32_t k = (c.kind == variant::fast || backward_only) ? 1 : 3;
    int32_t lx = 0, ly = 0, ux = 0, uy = 0;
    bool has_left = neighbour_offset(c.left, s, k, &lx, &ly);
    // Replaces the plain average just computed; the test on has_left keeps scaled_left_offset from
    // reading a null neighbour.
    if (has_left && c.kind == variant::full && type == PICTURE_P && c.field_allowed &&
        c.left->motion_type == mb_motion::field)
        scaled_left_offset(c, &lx, &ly);
    const bool has_upper = c.kind == variant::full && !backward_only && neighbour_offset(c.upper, s, k, &ux, &uy);
    // The upper neighbour counts three times horizontally and the left one three times vertically.
    // With an upper offset of (8, 8) and a left one of (0, 0) the start moves by (24 + 2) >> 2 = 6
    // columns and (8 + 2) >> 2 = 2 lines.
    if (has_left && has_upper) {
        ox = (ux * 3 + 2 + lx) >> 2;
        oy = (uy + 2 + ly * 3) >> 2;
    } else if (has_left) {
        ox = lx, oy = ly;
    } else if (has_upper) {
        ox = ux, oy = uy;
    }
    // A neighbour's vector may lead outside this macroblock's own window, and the search has to
    // start inside it.
    const search_window& w = c.window[s];
    return {clamp_to(c.x + ox, w.xlo, w.xhi), clamp_to(c.y + oy, w.ylo, w.yhi), rx, ry};
}

// The co-located P macroblock's vector, scaled to this B picture's
// distances, when it is small enough; both directions then search a range
// around it that the vector's size sets.
bool temporal_starts(const mb_context& c, search_start* fwd, search_start* bwd)
{
    // Each false return comes before the outputs are written, so the caller must then fill both
    // starts itself.
    const mb_P_info* k = c.colocated;
    if (!(k->macroblock_type & mb_type::forward)) return false;
    const int32_t kh = k->first_vector[0], kv = k->first_vector[1];
    if (std::abs(kh) + std::abs(kv) > 13) return false;
    if (c.kind == variant::full && c.x == 0) return false;
    const picture_params& p = *c.context->view.picture;
    // Twice the distance between the two references, the factor 2 turning half pels into full
    // ones. For a run of 2 and index 0, D is 6, before 1 and after 2: a horizontal 6 starts
    // forward at x + 1 and backward at x - 2, with a range of 7 / 6 + 1 = 2.
    const int32_t D = 2 * p.b_run_length + 2;
    const int32_t before = p.b_run_index + 1;
    const int32_t after = p.b_run_length - p.b_run_index;
    const int32_t rx = (std::abs(kh) + 1) / D + 1, ry = (std::abs(kv) + 1) / D + 1;
    *fwd = {c.x + (before * kh) / D, c.y + (before * kv) / D, rx, ry};
    *bwd = {c.x - (after * kh) / D, c.y - (after * kv) / D, rx, ry};
    for (int s = FWD; s <= BWD; ++s) {
        search_start& st = s == FWD ? *fwd : *bwd;
        if (c.kind == variant::fast) {
            // Keep the range away from every window and picture edge.
            const int32_t wx = c.window_half[s][0], wy = c.window_half[s][1];
            st.x = std::max(std::min(std::max(std::min(st.x, c.x + wx - rx), c.x - wx + rx), c.x_max - rx), rx);
            st.y = std::max(std::min(std::max(std::min(st.y, c.y + wy - ry), c.y - wy + ry), c.y_max - ry), ry);
        }
        // Applied for every level, as the scaled vector can point past the picture near its
        // borders.
        const search_window& w = c.window[s];
        st.x = clamp_to(st.x, w.xlo, w.xhi);
        st.y = clamp_to(st.y, w.ylo, w.yhi);
    }
    return true;
}

// ---------------------------------------------------------------- searches

direction_result frame_search(const mb_context& c, int s, const search_start& st)
{
    // The position comes back in half pels although the start, ranges and window go in as full
    // pels.
    const search_window& w = c.window[s];
    direction_result r;
    r.searched = true;
    r.frame_sad = c.context->motion->strategy.block_search(c.context, c.planes[s], 0, c.current, c.S, 16,
                                                          c.record->upper_sum + c.record->lower_sum, st.x, st.y, st.rx,
                                                          st.ry, w.xlo, w.xhi, w.ylo, w.yhi, &r.frame_x, &r.frame_y);
    return r;
}

direction_result field_pair_search(const mb_context& c, int s, const search_start& st)
{
    direction_result r;
    r.searched = true;
    r.has_fields = true;
    c.context->motion->strategy.field_pair_search(c.context, c.planes[s], c.current, c.x, c.y, st.rx, st.ry,
                                                 c.window_half[s][0], c.window_half[s][1], st.x, st.y, c.record,
                                                 &r.fields);
    // The frame result is copied out of the pair so that later steps find it in the same place as
    // after frame_search. Its SAD may be SEARCH_NO_SAD, in which case the position must not be
    // used for a frame mode.
    r.frame_x = r.fields.frame_x;
    r.frame_y = r.fields.frame_y;
    r.frame_sad = r.fields.frame_sad;
    return r;
}

// Marked as searched although nothing was, so that write_record stores the vector, and its error
// has to be measured by the caller.
direction_result zero_vector(const mb_context& c)
{
    direction_result r;
    r.searched = true;
    r.frame_x = 2 * c.x;
    r.frame_y = 2 * c.y;
    return r;
}

// Displacement cost of a field pair against the start.
int32_t field_displacement(const field_pair_result& f, const search_start& st)
{
    return std::abs(f.top_x - 2 * st.x) + std::abs(f.bottom_x - 2 * st.x) + std::abs(f.top_y - st.y) +
           std::abs(f.bottom_y - st.y) + 4;
}

int32_t frame_displacement(const direction_result& d, const search_start& st)
{
    return std::abs(d.frame_x - 2 * st.x) + std::abs(d.frame_y - 2 * st.y);
}

// ---------------------------------------------------------------- record

struct decision {
    uint8_t macroblock_type;
    uint8_t motion_type;
    int64_t error;
};

void write_record(const mb_context& c, const decision& d, const direction_result dir[2])
{
    mb_info* r = c.record;
    r->macroblock_type = d.macroblock_type;
    r->motion_type = d.motion_type;
    // Cleared before anything is written, so intra and uncompensated macroblocks leave zero
    // vectors for the neighbours that read them.
    clear_vectors(r);
    if (d.macroblock_type == mb_type::intra || d.macroblock_type == 0) return;
    // Every searched direction is stored, even one the chosen mode does not use; macroblock_type
    // tells which of them count.
    for (int s = FWD; s <= BWD; ++s) {
        const direction_result& v = dir[s];
        if (!v.searched) continue;
        // Vertical field positions are in half lines of a field and are doubled to frame units: at
        // y = 32 a top_y of 35 is stored as 70 - 64 = 6. neighbour_offset relies on this when it
        // treats both components alike.
        if (d.motion_type == mb_motion::field && v.has_fields) {
            const field_pair_result& f = v.fields;
            r->PMV[0][s][0] = static_cast<int16_t>(f.top_x - 2 * c.x);
            r->PMV[0][s][1] = static_cast<int16_t>(2 * f.top_y - 2 * c.y);
            r->PMV[1][s][0] = static_cast<int16_t>(f.bottom_x - 2 * c.x);
            r->PMV[1][s][1] = static_cast<int16_t>(2 * f.bottom_y - 2 * c.y);
            r->motion_vertical_field_select[0][s] = static_cast<uint8_t>(f.top_select);
            r->motion_vertical_field_select[1][s] = static_cast<uint8_t>(f.bottom_select);
        } else {
            r->PMV[0][s][0] = static_cast<int16_t>(v.frame_x - 2 * c.x);
            r->PMV[0][s][1] = static_cast<int16_t>(v.frame_y - 2 * c.y);
        }
    }
}

// The fast level weighs half the activity against its SAD-based estimates.
bool is_intra(const mb_context& c, int64_t error)
{
    return ::is_intra(error, c.kind == variant::fast ? c.activity >> 1 : c.activity, c.intra_bound);
}

// The fast level's error is doubled to match the full activity, the counterpart of halving the
// activity in is_intra.
void finish(const mb_context& c, const decision& d, const direction_result dir[2])
{
    write_record(c, d, dir);
    lower_activity(c.record, c.kind == variant::fast ? 2 * d.error : d.error, c.activity);
}

void choose_frame_mode(int64_t ef, int64_t eb, int64_t ei, decision* d)
{
    const direction_mode m = choose_direction(ef, eb, ei);
    *d = {m.macroblock_type, mb_motion::frame, m.error};
}

// ---------------------------------------------------------------- P pictures

void decide_p(const mb_context& c)
{
    direction_result dir[2];
    decision d{mb_type::forward, mb_motion::frame, 0};
    if (c.flat) {
        dir[FWD] = zero_vector(c);
        d.error = frame_error(c, FWD, dir[FWD].frame_x, dir[FWD].frame_y);
        const mb_info* l = c.left;
        // A flat block is not searched, but at the full level the left neighbour's moving frame
        // vector gets one try. It replaces the zero vector only when strictly better.
        if (c.kind == variant::full && l && (l->macroblock_type & mb_type::forward) &&
            l->motion_type == mb_motion::frame && (l->PMV[0][FWD][0] != 0 || l->PMV[0][FWD][1] != 0)) {
            const search_window& w = c.window[FWD];
            // The window is in full pels and the vector in half pels, hence the doubled limits.
            const int32_t X = clamp_to(2 * c.x + l->PMV[0][FWD][0], 2 * w.xlo, 2 * w.xhi);
            const int32_t Y = clamp_to(2 * c.y + l->PMV[0][FWD][1], 2 * w.ylo, 2 * w.yhi);
            const int64_t e = sse_frame(c, FWD, X, Y);
            if (e < d.error) {
                dir[FWD].frame_x = X;
                dir[FWD].frame_y = Y;
                d.error = e;
            }
        }
    } else {
        const search_start st = spatial_start(c, FWD, c.ranges[FWD][0], c.ranges[FWD][1], false);
        if (c.kind == variant::fast || !c.field_allowed) {
            dir[FWD] = frame_search(c, FWD, st);
            d.error = frame_error(c, FWD, dir[FWD].frame_x, dir[FWD].frame_y, dir[FWD].frame_sad);
        } else {
            dir[FWD] = field_pair_search(c, FWD, st);
            const field_pair_result& f = dir[FWD].fields;
            // No frame position was measured, so the field pair is taken whatever its cost.
            const bool frame_skipped = f.frame_sad == SEARCH_NO_SAD;
            // At the full level a field pair must beat the frame by three times its displacement,
            // at least 12; on a tie the frame is kept.
            const int32_t field_cost = c.kind == variant::full ? 3 * field_displacement(f, st) : 0;
            const bool field = f.field_sad + field_cost < f.frame_sad || frame_skipped;
            d.motion_type = field ? mb_motion::field : mb_motion::frame;
            // At the full level the field error is also used when only the displacement cost
            // turned the choice to frame. With SADs of 1000 for fields and 1040 for the frame and
            // a cost of 60, the motion is frame but the tests below see the field pair's error.
            if (field || (c.kind == variant::full && f.field_sad < f.frame_sad))
                d.error = sse_fields(c, FWD, f);
            else
                d.error = sse_frame(c, FWD, f.frame_x, f.frame_y);
        }
    }

    if (is_intra(c, d.error)) {
        d.macroblock_type = mb_type::intra;
    } else {
        // Tested only after intra has been ruled out; the error at the macroblock's own position
        // decides whether sending a vector is worth it.
        const int64_t z = frame_error(c, FWD, 2 * c.x, 2 * c.y);
        if (!motion_pays(d.error, z)) {
            // No motion compensation: predicted, and coded, with the zero vector.
            d = {0, mb_motion::frame, z};
        }
    }
    finish(c, d, dir);
}

// ---------------------------------------------------------------- B pictures

void decide_b(const mb_context& c)
{
    direction_result dir[2];
    decision d{mb_type::forward, mb_motion::frame, 0};
    search_start st[2];
    // Either both directions start from the co-located vector or both from the neighbours, never a
    // mix.
    if (!temporal_starts(c, &st[FWD], &st[BWD]))
        for (int s = FWD; s <= BWD; ++s) st[s] = spatial_start(c, s, c.ranges[s][0], c.ranges[s][1], false);
    // The mid level tries fields only where the record already asks for field DCT, so dct_type
    // must be set before this runs.
    const bool frame_only =
        !c.field_allowed || c.kind == variant::fast || (c.kind == variant::mid && c.record->dct_type == 0);

    if (c.flat) {
        dir[FWD] = dir[BWD] = zero_vector(c);
        const int32_t X = 2 * c.x, Y = 2 * c.y;
        choose_frame_mode(frame_error(c, FWD, X, Y), frame_error(c, BWD, X, Y), interpolated_frame_error(c, X, Y, X, Y),
                          &d);
        const mb_info* l = c.left;
        // Only the direction bits are kept, so a neighbour that uses neither direction gives 0 and
        // is not tried.
        const uint8_t mode = l ? l->macroblock_type & (mb_type::forward | mb_type::backward) : 0;
        if (c.kind == variant::full && mode && l->motion_type == mb_motion::frame) {
            // The left neighbour's vectors, if they predict well enough.
            direction_result cand[2] = {zero_vector(c), zero_vector(c)};
            int64_t displacement = 0;
            for (int s = FWD; s <= BWD; ++s) {
                if (!(mode & direction_bit(s))) continue;
                const search_window& w = c.window[s];
                cand[s].frame_x = clamp_to(X + l->PMV[0][s][0], 2 * w.xlo, 2 * w.xhi);
                cand[s].frame_y = clamp_to(Y + l->PMV[0][s][1], 2 * w.ylo, 2 * w.yhi);
                displacement += std::abs(cand[s].frame_x - X) + std::abs(cand[s].frame_y - Y);
            }
            const int64_t e =
                mode == (mb_type::forward | mb_type::backward)
                    ? bidir_frame(c, true, cand[FWD].frame_x, cand[FWD].frame_y, cand[BWD].frame_x, cand[BWD].frame_y)
                    : sse_frame(c, mode == mb_type::forward ? FWD : BWD,
                                cand[mode == mb_type::forward ? FWD : BWD].frame_x,
                                cand[mode == mb_type::forward ? FWD : BWD].frame_y);
            // The neighbour's mode may win with a larger error, by 256 for each half pel it lies
            // from zero. With a zero-vector error of 2000 and a displacement of 3, it is taken up
            // to an error of 2767.
            if (e < d.error + 256 * displacement) {
                d = {mode, mb_motion::frame, e};
                dir[FWD] = cand[FWD];
                dir[BWD] = cand[BWD];
            }
        }
    } else if (frame_only) {
        dir[FWD] = frame_search(c, FWD, st[FWD]);
        dir[BWD] = frame_search(c, BWD, st[BWD]);
        const direction_result &f = dir[FWD], &b = dir[BWD];
        choose_frame_mode(frame_error(c, FWD, f.frame_x, f.frame_y, f.frame_sad),
                          frame_error(c, BWD, b.frame_x, b.frame_y, b.frame_sad),
                          interpolated_frame_error(c, f.frame_x, f.frame_y, b.frame_x, b.frame_y), &d);
    } else {
        dir[FWD] = field_pair_search(c, FWD, st[FWD]);
        dir[BWD] = field_pair_search(c, BWD, st[BWD]);
        const field_pair_result &f = dir[FWD].fields, &b = dir[BWD].fields;
        // Without both frame positions the interpolated frame cannot be measured, so its kernel is
        // not called and the cost is set out of reach.
        const bool f_skipped = f.frame_sad == SEARCH_NO_SAD, b_skipped = b.frame_sad == SEARCH_NO_SAD;
        // Interpolated frame, interpolated field, forward frame, forward
        // field, backward frame, backward field.
        int64_t cost[6] = {
            f_skipped || b_skipped ? SEARCH_NO_SAD : bidir_frame(c, false, f.frame_x, f.frame_y, b.frame_x, b.frame_y),
            bidir_fields(c, false, f, b),
            f.frame_sad,
            f.field_sad,
            b.frame_sad,
            b.field_sad,
        };
        // Displacement costs are added in SAD units. A skipped frame search gets twice
        // SEARCH_NO_SAD first, so that these additions cannot bring it level with a real
        // candidate.
        if (c.kind == variant::full) {
            if (f_skipped)
                cost[0] = cost[2] = 2 * SEARCH_NO_SAD;
            else if (b_skipped)
                cost[0] = cost[4] = 2 * SEARCH_NO_SAD;
            // Field displacement weighs half as much where field DCT was chosen: the smallest
            // field displacement, 4, costs 16 there and 32 elsewhere.
            const int64_t p = c.record->dct_type == 1 ? 4 : 8;
            const int64_t fd = frame_displacement(dir[FWD], st[FWD]), bd = frame_displacement(dir[BWD], st[BWD]);
            const int64_t pf = p * field_displacement(f, st[FWD]), pb = p * field_displacement(b, st[BWD]);
            // With no displacement at all, an interpolated frame still costs 4 and a single frame
            // 2, a slight lean towards one direction at equal SADs.
            cost[0] += 4 + fd + bd;
            cost[1] += pf + pb;
            cost[2] += 2 + fd;
            cost[3] += pf;
            cost[4] += 2 + bd;
            cost[5] += pb;
        }
        // The first candidate strictly below every later one; else the last.
        int pick = 5;
        // This finds the smallest cost, with ties going to the later candidate. For 900, 850, 850,
        // 1000, 1100, 1200 the second fails on its equal and the third, forward frame, is picked.
        for (int i = 0; i < 5 && pick == 5; ++i) {
            bool below_all = true;
            for (int j = i + 1; j < 6; ++j) below_all = below_all && cost[i] < cost[j];
            if (below_all) pick = i;
        }
        // The SADs only ranked the candidates; the winner is measured again as a squared error,
        // the scale of the activity it is compared with.
        switch (pick) {
            case 0:
                d = {mb_type::forward | mb_type::backward, mb_motion::frame,
                     bidir_frame(c, true, f.frame_x, f.frame_y, b.frame_x, b.frame_y)};
                break;
            case 1:
                d = {mb_type::forward | mb_type::backward, mb_motion::field, bidir_fields(c, true, f, b)};
                break;
            case 2:
                d = {mb_type::forward, mb_motion::frame, sse_frame(c, FWD, f.frame_x, f.frame_y)};
                break;
            case 3:
                d = {mb_type::forward, mb_motion::field, sse_fields(c, FWD, f)};
                break;
            case 4:
                d = {mb_type::backward, mb_motion::frame, sse_frame(c, BWD, b.frame_x, b.frame_y)};
                break;
            default:
                d = {mb_type::backward, mb_motion::field, sse_fields(c, BWD, b)};
                break;
        }
    }

    // Only the type changes; write_record then skips the vectors, while motion_type keeps the
    // losing prediction's value.
    if (is_intra(c, d.error)) d.macroblock_type = mb_type::intra;
    finish(c, d, dir);
}

void decide_b_backward_only(const mb_context& c)
{
    // The forward entry stays unsearched, so its vectors are recorded as zero and the forward
    // reference is never read.
    direction_result dir[2];
    decision d{mb_type::backward, mb_motion::frame, 0};
    if (c.flat) {
        dir[BWD] = zero_vector(c);
        d.error = frame_error(c, BWD, dir[BWD].frame_x, dir[BWD].frame_y);
    } else {
        const search_start st = spatial_start(c, BWD, c.ranges[BWD][0], c.ranges[BWD][1], true);
        if (c.kind != variant::fast && c.field_allowed) {
            dir[BWD] = field_pair_search(c, BWD, st);
            const field_pair_result& f = dir[BWD].fields;
            // A tie goes to the field pair here, unlike in decide_p, and no displacement is
            // charged at any level.
            const bool frame = f.frame_sad < f.field_sad && f.frame_sad != SEARCH_NO_SAD;
            d.motion_type = frame ? mb_motion::frame : mb_motion::field;
            d.error = frame ? sse_frame(c, BWD, f.frame_x, f.frame_y) : sse_fields(c, BWD, f);
        } else {
            dir[BWD] = frame_search(c, BWD, st);
            d.error = frame_error(c, BWD, dir[BWD].frame_x, dir[BWD].frame_y, dir[BWD].frame_sad);
        }
    }
    if (is_intra(c, d.error)) d.macroblock_type = mb_type::intra;
    finish(c, d, dir);
}

// ---------------------------------------------------------------- entry

void estimate(variant kind, const me_context* context, const uint8_t* fwd_recon, const uint8_t* bwd_recon,
              const uint8_t* current, int32_t x, int32_t y, const mb_info* upper, int32_t rfx, int32_t rfy, int32_t rbx,
              int32_t rby, mb_info* record)
{
    const picture_params& p = *context->view.picture;
    mb_context c{};
    c.context = context;
    c.kind = kind;
    c.record = record;
    c.x = x;
    c.y = y;
    // Intra pictures return before the references, bounds and windows are derived; the empty
    // directions are passed only to satisfy write_record.
    if (p.me_coding_type == PICTURE_I) {
        const direction_result none[2];
        write_record(c, {mb_type::intra, mb_motion::frame, 0}, none);
        return;
    }
    c.kernels = context->kernels;
    c.S = me_luma_stride(context);
    c.x_max = me_x_max(context);
    c.y_max = me_y_max(context);
    c.ranges[FWD][0] = rfx, c.ranges[FWD][1] = rfy, c.ranges[BWD][0] = rbx, c.ranges[BWD][1] = rby;
    for (int s = FWD; s <= BWD; ++s) {
        // The picture's window sizes are stored as forward horizontal, forward vertical, backward
        // horizontal, backward vertical.
        const int32_t wx = p.search_window[2 * s], wy = p.search_window[2 * s + 1];
        c.window_half[s][0] = wx, c.window_half[s][1] = wy;
        c.window[s] = {std::max(x - wx, 0), std::min(x + wx, c.x_max), std::max(y - wy, 0), std::min(y + wy, c.y_max)};
    }
    const me_decision_bounds bounds = me_bounds(context);
    c.intra_bound = bounds.intra;
    c.activity = record->activity;
    // The same halving as in is_intra, so the fast level tests flatness and intra on one scale.
    c.flat = (kind == variant::fast ? c.activity >> 1 : c.activity) <= bounds.flat;
    c.field_allowed = p.frame_pred_frame_dct == 0;
    // Records lie side by side in scan order; in the first column the previous record is not a
    // left neighbour.
    c.left = x > 0 ? record - 1 : nullptr;
    c.upper = upper;
    // One summary for each 16 samples of stride, in rows: at a stride of 720, x = 48 and y = 32
    // give 45 * 2 + 3 = 93. Only decide_b reads it.
    c.colocated = context->p_summaries + (c.S / 16) * (y / 16) + x / 16;
    c.current = current + static_cast<int64_t>(y) * c.S + x;
    c.recon[FWD] = fwd_recon;
    c.recon[BWD] = bwd_recon;
    c.planes[FWD] = &context->motion->fwd_ref;
    c.planes[BWD] = &context->motion->bwd_ref;

    if (p.me_coding_type == PICTURE_P)
        decide_p(c);
    else if (p.me_coding_type == PICTURE_B_BACKWARD_ONLY)
        decide_b_backward_only(c);
    else
        decide_b(c);
}

}  // namespace

// The two unnamed pointers are accepted but not used; all three entry points share one parameter
// list and differ only in the level they pass on.
void mb_estimate_fast(const me_context* context, const uint8_t*, const uint8_t*, const uint8_t* fwd_recon,
                      const uint8_t* bwd_recon, const uint8_t* current, int32_t x, int32_t y, const mb_info* upper,
                      int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby, mb_info* record)
{
    estimate(variant::fast, context, fwd_recon, bwd_recon, current, x, y, upper, rfx, rfy, rbx, rby, record);
}

void mb_estimate_mid(const me_context* context, const uint8_t*, const uint8_t*, const uint8_t* fwd_recon,
                     const uint8_t* bwd_recon, const uint8_t* current, int32_t x, int32_t y, const mb_info* upper,
                     int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby, mb_info* record)
{
    estimate(variant::mid, context, fwd_recon, bwd_recon, current, x, y, upper, rfx, rfy, rbx, rby, record);
}

void mb_estimate_full(const me_context* context, const uint8_t*, const uint8_t*, const uint8_t* fwd_recon,
                      const uint8_t* bwd_recon, const uint8_t* current, int32_t x, int32_t y, const mb_info* upper,
                      int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby, mb_info* record)
{
    estimate(variant::full, context, fwd_recon, bwd_recon, current, x, y, upper, rfx, rfy, rbx, rby, record);
}
