// Half-pel refinement around a full-pel member's result: a fixed tournament
// over the SADs of its eight half-pel neighbours inside the clamp
// rectangle, one interpolating SAD per position on its border.
#include "kernels/halfpel.h"
#include "motion/block_search.h"
#include "motion/me_context.h"
#include "motion/search_walk.h"

namespace {

struct candidate {
    int32_t sad;
    int32_t dx, dy;  // half-pel offset from the member's result
};

// The later candidate wins only with a strictly smaller SAD.
const candidate& better(const candidate& first, const candidate& second)
{
    return second.sad < first.sad ? second : first;
}

// Needs a centre strictly inside the rectangle, since all eight neighbours are measured without a
// bounds check. The order of the pairings decides ties: with the middle at 500 and left, right, up
// and up_left all at 480, left beats right, then up, then the middle, and finally up_left.
candidate tournament(const me_context* context, const uint8_t* recon, const uint8_t* current, int32_t stride,
                     int32_t rows, int32_t px, int32_t py)
{
    // The nine positions around the centre: the two horizontal halves on
    // the centre's line, the two vertical halves in its column and the four
    // diagonals.
    uint32_t sads[9];
    context->motion->strategy.sads.halfpel_neighbours(recon + static_cast<int64_t>(py >> 1) * stride + (px >> 1),
                                                      current, stride, rows, sads);
    // The index k ties each SAD to its offset, so these pairs must follow the order in which
    // halfpel_neighbours fills sads.
    const auto c = [&](int k, int32_t dx, int32_t dy) { return candidate{static_cast<int32_t>(sads[k]), dx, dy}; };
    const candidate middle = c(0, 0, 0);
    const candidate left = c(1, -1, 0), right = c(2, 1, 0);
    const candidate up = c(3, 0, -1), down = c(4, 0, 1);
    const candidate up_left = c(5, -1, -1), up_right = c(6, 1, -1);
    const candidate down_left = c(7, -1, 1), down_right = c(8, 1, 1);

    const candidate& h = better(left, right);
    const candidate& v = better(up, down);
    const candidate& axial = better(h, v);
    const candidate& upper = better(up_left, up_right);
    const candidate& lower = better(down_left, down_right);
    const candidate& w = better(middle, axial);
    const candidate& g = better(upper, lower);
    // The references point at locals of this function; returning by value copies the winner before
    // they go.
    return better(w, g);
}

// Scans the up to nine positions that stay in the rectangle, row by row, so a tie goes to the
// upper, then the left position and not to the centre as in tournament.
candidate edge_search(const me_context* context, const uint8_t* recon, const uint8_t* current, int32_t stride,
                      int32_t rows, int32_t px, int32_t py, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    const sad_halfpel_fn sad = context->kernels->sad_halfpel;
    sad_request request{current, stride, rows, SEARCH_NO_SAD};
    // The bounds are full pels and px is in half pels, hence the doubling. With xmin = -8 and px =
    // -16 the scan starts at -16 itself and ends at -15.
    const int32_t x0 = px > 2 * xmin ? px - 1 : px, x1 = px < 2 * xmax ? px + 1 : px;
    const int32_t y0 = py > 2 * ymin ? py - 1 : py, y1 = py < 2 * ymax ? py + 1 : py;
    // One above SEARCH_NO_SAD, so that a position whose SAD equals SEARCH_NO_SAD still passes the
    // strict comparison.
    candidate best{SEARCH_NO_SAD + 1, 0, 0};
    for (int32_t Y = y0; Y <= y1; ++Y)
        for (int32_t X = x0; X <= x1; ++X) {
            // The shift rounds down and the low bit is the half, also for negative positions: X =
            // -15 gives column -8 plus a half, which is -7.5.
            const uint8_t* p = recon + static_cast<int64_t>(Y >> 1) * stride + (X >> 1);
            const int32_t s = static_cast<int32_t>(sad(p, X & 1, Y & 1, &request));
            if (s < best.sad) best = {s, X - px, Y - py};
        }
    return best;
}

// MEMBER is the address of a function pointer, read at each call. The member's own SAD is dropped;
// only its position is used, and the SAD returned is the one measured here on the reconstructed
// plane.
template <const block_search_fn* MEMBER>
int32_t refine(const me_context* context, const plane_set* reference, int32_t line_offset, const uint8_t* current,
               int32_t stride, int32_t rows, int32_t block_sum, int32_t sx, int32_t sy, int32_t rx, int32_t ry,
               int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int32_t* out_x, int32_t* out_y)
{
    int32_t px = 0, py = 0;
    (*MEMBER)(context, reference, line_offset, current, stride, rows, block_sum, sx, sy, rx, ry, xmin, xmax, ymin, ymax,
              &px, &py);
    const uint8_t* recon = reference->recon[0] + line_offset;
    // A centre on any border goes to edge_search: with xmax = 16, px = 32 fails the test while px
    // = 30 passes, its right neighbour 31 still being within bounds.
    const bool inside = px > 2 * xmin && px < 2 * xmax && py > 2 * ymin && py < 2 * ymax;
    const candidate best = inside ? tournament(context, recon, current, stride, rows, px, py)
                                  : edge_search(context, recon, current, stride, rows, px, py, xmin, xmax, ymin, ymax);
    *out_x = px + best.dx;
    *out_y = py + best.dy;
    return best.sad;
}

}  // namespace

const block_search_fn halfpel_refine_lvl0_4 = refine<&block_search_lvl0_4>;
const block_search_fn halfpel_refine_lvl5_6 = refine<&block_search_lvl5_6>;
const block_search_fn halfpel_refine_lvl7 = refine<&block_search_lvl7>;
const block_search_fn halfpel_refine_lvl8 = refine<&block_search_lvl8>;
const block_search_fn halfpel_refine_lvl9 = refine<&block_search_lvl9>;
const block_search_fn halfpel_refine_lvl10_11 = refine<&block_search_lvl10_11>;
const block_search_fn halfpel_refine_lvl12_13 = refine<&block_search_lvl12_13>;
const block_search_fn halfpel_refine_lvl14_15 = refine<&block_search_lvl14_15>;
const block_search_fn halfpel_refine_full = refine<&block_search_full>;
