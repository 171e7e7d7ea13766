// Half-pel refinement around a full-pel member's result: a fixed tournament
// over precomputed half-pel planes inside the clamp rectangle, one
// interpolating SAD per position on its border.
#include <cstring>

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

// centre: the full-pel result's SAD where the member measured it (below
// SEARCH_NO_SAD), else SEARCH_NO_SAD.
candidate tournament(const me_context* context, const uint8_t* recon, const uint8_t* current, int32_t stride,
                     int32_t rows, int32_t px, int32_t py, int32_t centre)
{
    const kernel_table& kernels = *context->kernels;
    alignas(32) uint8_t block[16 * 16];
    alignas(32) uint8_t planes[4 * HALFPEL_PLANE_SIZE];
    for (int32_t j = 0; j < rows; ++j) std::memcpy(block + 16 * j, current + static_cast<int64_t>(j) * stride, 16);
    const int32_t x0 = (px - 1) >> 1, y0 = (py - 1) >> 1;
    kernels.halfpel_planes(recon + static_cast<int64_t>(y0) * stride + x0, stride, planes, static_cast<uint32_t>(rows));

    // The tournament reads nine of the positions around the centre: the two
    // horizontal halves on the centre's line, the two vertical halves in its
    // column and the four diagonals; the other four are not measured.
    sad_request request{block, HALFPEL_PLANE_PITCH, rows, SEARCH_NO_SAD};
    const uint8_t* horizontal = planes + HALFPEL_PLANE_SIZE;
    const uint8_t* vertical = planes + 2 * HALFPEL_PLANE_SIZE;
    uint32_t diagonal[4];
    const auto flat = [&](const uint8_t* at) { return kernels.sad_16_flat(at, &request); };
    if (centre >= SEARCH_NO_SAD) centre = static_cast<int32_t>(flat(planes + HALFPEL_PLANE_PITCH + 1));
    kernels.sad4_halfpel(planes + 3 * HALFPEL_PLANE_SIZE, &request, diagonal);

    const auto c = [](uint32_t sad, int32_t dx, int32_t dy) { return candidate{static_cast<int32_t>(sad), dx, dy}; };
    const candidate middle{centre, 0, 0};
    const candidate left = c(flat(horizontal + HALFPEL_PLANE_PITCH), -1, 0);
    const candidate right = c(flat(horizontal + HALFPEL_PLANE_PITCH + 1), 1, 0);
    const candidate up = c(flat(vertical + 1), 0, -1);
    const candidate down = c(flat(vertical + HALFPEL_PLANE_PITCH + 1), 0, 1);
    const candidate up_left = c(diagonal[0], -1, -1), up_right = c(diagonal[1], 1, -1);
    const candidate down_left = c(diagonal[2], -1, 1), down_right = c(diagonal[3], 1, 1);

    const candidate& h = better(left, right);
    const candidate& v = better(up, down);
    const candidate& axial = better(h, v);
    const candidate& upper = better(up_left, up_right);
    const candidate& lower = better(down_left, down_right);
    const candidate& w = better(middle, axial);
    const candidate& g = better(upper, lower);
    return better(w, g);
}

candidate edge_search(const me_context* context, const uint8_t* recon, const uint8_t* current, int32_t stride,
                      int32_t rows, int32_t px, int32_t py, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    const sad_halfpel_fn sad = context->kernels->sad_halfpel;
    sad_request request{current, stride, rows, SEARCH_NO_SAD};
    const int32_t x0 = px > 2 * xmin ? px - 1 : px, x1 = px < 2 * xmax ? px + 1 : px;
    const int32_t y0 = py > 2 * ymin ? py - 1 : py, y1 = py < 2 * ymax ? py + 1 : py;
    candidate best{SEARCH_NO_SAD + 1, 0, 0};
    for (int32_t Y = y0; Y <= y1; ++Y)
        for (int32_t X = x0; X <= x1; ++X) {
            const uint8_t* p = recon + static_cast<int64_t>(Y >> 1) * stride + (X >> 1);
            const int32_t s = static_cast<int32_t>(sad(p, X & 1, Y & 1, &request));
            if (s < best.sad) best = {s, X - px, Y - py};
        }
    return best;
}

template <const block_search_fn* MEMBER>
int32_t refine(const me_context* context, const plane_set* reference, int32_t line_offset, const uint8_t* current,
               int32_t stride, int32_t rows, int32_t block_sum, int32_t sx, int32_t sy, int32_t rx, int32_t ry,
               int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int32_t* out_x, int32_t* out_y)
{
    int32_t px = 0, py = 0;
    // The member's SAD is its result's on the reconstructed plane, the
    // tournament's centre.
    const int32_t full_pel = (*MEMBER)(context, reference, line_offset, current, stride, rows, block_sum, sx, sy, rx, ry, xmin, xmax, ymin, ymax,
              &px, &py);
    const uint8_t* recon = reference->recon[0] + line_offset;
    const bool inside = px > 2 * xmin && px < 2 * xmax && py > 2 * ymin && py < 2 * ymax;
    const candidate best = inside ? tournament(context, recon, current, stride, rows, px, py, full_pel)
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
