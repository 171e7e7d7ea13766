#include "motion/search_lattices.h"

block_deviation measure_block_deviation(const kernel_table& kernels, const uint8_t* current, int32_t stride,
                                        int32_t rows, int32_t block_sum)
{
    const int32_t m = rows == 16 ? (block_sum + 127) >> 8 : (block_sum + 63) >> 7;
    uint32_t largest = 0, sum = 0;
    kernels.abs_dev_16(current, stride, rows, static_cast<uint32_t>(m), &largest, &sum);
    return {static_cast<int32_t>(largest), static_cast<int32_t>((sum + 63) >> 7), (block_sum + 63) >> 7};
}

bool stage_try(stage_context& s, int32_t x, int32_t y, bool screened)
{
    if (!s.window.contains(x, y)) return false;
    if (screened && s.prescreen && !s.prescreen->passes(x, y)) return false;
    s.request->limit = s.best_sad;
    const int32_t sad = static_cast<int32_t>(s.sad(s.recon + static_cast<int64_t>(y) * s.stride + x, s.request));
    if (sad >= s.best_sad) return false;
    s.best_sad = sad;
    return true;
}

void stage_diagonal(stage_context& s)
{
    static constexpr int32_t offsets[4][2] = {{-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
    const int32_t cx = s.best_x, cy = s.best_y;
    for (const auto& o : offsets)
        if (stage_try(s, cx + o[0], cy + o[1], false)) {
            s.best_x = cx + o[0];
            s.best_y = cy + o[1];
        }
}

void stage_axial(stage_context& s, int32_t step)
{
    const int32_t cx = s.best_x, cy = s.best_y;
    if (s.box_sads) {
        // The four positions do not depend on what the SADs give, nor does
        // the pre-screen's running bound: screen them in order, measure the
        // ones that pass in one batch, then take them in the same order.
        const int32_t at[4][2] = {{cx - step, cy}, {cx + step, cy}, {cx, cy - step}, {cx, cy + step}};
        int64_t offsets[4];
        int32_t which[4];
        int32_t n = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t x = at[i][0], y = at[i][1];
            if (!s.window.contains(x, y)) continue;
            if (s.prescreen && !s.prescreen->passes(x, y)) continue;
            offsets[n] = static_cast<int64_t>(y) * s.stride + x;
            which[n] = i;
            ++n;
        }
        if (n == 0) return;
        uint32_t sads[4];
        s.box_sads(s.recon, offsets, n, s.request, sads);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t sad = static_cast<int32_t>(sads[k]);
            if (sad >= s.best_sad) continue;
            s.best_sad = sad;
            // A win along the line moves only x; one along the column moves
            // both back to the column.
            s.best_x = at[which[k]][0];
            if (which[k] >= 2) s.best_y = at[which[k]][1];
        }
        return;
    }
    if (stage_try(s, cx - step, cy, true)) s.best_x = cx - step;
    if (stage_try(s, cx + step, cy, true)) s.best_x = cx + step;
    for (const int32_t dy : {-step, step})
        if (stage_try(s, cx, cy + dy, true)) {
            s.best_x = cx;
            s.best_y = cy + dy;
        }
}

void stage_box(stage_context& s, int32_t cx, int32_t cy, bool full_box)
{
    const int32_t bx = s.best_x, by = s.best_y;
    int32_t x0, x1, y0, y1;
    if (full_box || (bx == cx && by == cy)) {
        x0 = bx - 1, x1 = bx + 1, y0 = by - 1, y1 = by + 1;
    } else if (bx != cx) {
        x0 = bx - 1, x1 = bx + 1, y0 = y1 = cy;
    } else {
        x0 = x1 = cx, y0 = by - 1, y1 = by + 1;
    }
    // The best position's own SAD, once measured, cannot beat itself.
    const bool best_known = s.best_sad < SEARCH_NO_SAD;
    if (s.box_sads && best_known && x0 == bx - 1 && x1 == bx + 1 && y0 == by - 1 && y1 == by + 1 &&
        s.window.contains(x0, y0) && s.window.contains(x1, y1)) {
        // The whole box around a measured best inside the window (nearly
        // every search): its eight neighbours in the loop's order below.
        static constexpr int32_t dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
        static constexpr int32_t dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
        const int64_t centre = static_cast<int64_t>(by) * s.stride + bx;
        int64_t offsets[8];
        for (int32_t i = 0; i < 8; ++i) offsets[i] = centre + dy[i] * static_cast<int64_t>(s.stride) + dx[i];
        uint32_t sads[8];
        s.box_sads(s.recon, offsets, 8, s.request, sads);
        // The first of the smallest below the best.
        uint32_t best = static_cast<uint32_t>(s.best_sad);
        int32_t at = -1;
        for (int32_t i = 0; i < 8; ++i)
            if (sads[i] < best) {
                best = sads[i];
                at = i;
            }
        if (at >= 0) {
            s.best_sad = static_cast<int32_t>(best);
            s.best_x = bx + dx[at];
            s.best_y = by + dy[at];
        }
        return;
    }
    if (s.box_sads) {
        // The same positions in the same order, measured in one batch: each
        // is still taken only below the best of its moment.
        int64_t offsets[9];
        int32_t xs[9], ys[9];
        int32_t n = 0;
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                if ((best_known && x == bx && y == by) || !s.window.contains(x, y)) continue;
                offsets[n] = static_cast<int64_t>(y) * s.stride + x;
                xs[n] = x;
                ys[n] = y;
                ++n;
            }
        if (n == 0) return;
        uint32_t sads[9];
        s.box_sads(s.recon, offsets, n, s.request, sads);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t sad = static_cast<int32_t>(sads[i]);
            if (sad >= s.best_sad) continue;
            s.best_sad = sad;
            s.best_x = xs[i];
            s.best_y = ys[i];
        }
        return;
    }
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (!(best_known && x == bx && y == by) && stage_try(s, x, y, false)) {
                s.best_x = x;
                s.best_y = y;
            }
}
