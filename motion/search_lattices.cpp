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
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (!(best_known && x == bx && y == by) && stage_try(s, x, y, false)) {
                s.best_x = x;
                s.best_y = y;
            }
}
