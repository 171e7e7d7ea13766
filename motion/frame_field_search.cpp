// Frame and field search of one macroblock against one reference: four 16x8
// field searches (each field of the block from each field of the
// reference), each started from what the earlier ones found, then a narrow
// 16x16 frame search around the two same-parity field vectors.
#include <algorithm>
#include <cstdlib>

#include "motion/mb_estimate.h"
#include "records/mb_info.h"
#include "motion/me_context.h"
#include "motion/search_walk.h"

void frame_field_search(const me_context* context, const plane_set* reference, const uint8_t* current, int32_t x,
                        int32_t y, int32_t rx, int32_t ry, int32_t wx, int32_t wy, int32_t sx, int32_t sy,
                        const mb_info* record, field_pair_result* out)
{
    const block_search_fn search = context->motion->strategy.block_search;
    const int32_t S = me_luma_stride(context);
    const bool backward = reference == &context->motion->bwd_ref;
    const int32_t fa = context->motion->field_scale[backward ? 6 : 4];
    const int32_t fb = context->motion->field_scale[backward ? 7 : 5];
    const int32_t xlo = std::max(x - wx, 0), xhi = std::min(x + wx, me_x_max(context));
    const int32_t ylo = std::max(y - wy, 0), yhi = std::min(y + wy, me_y_max(context));
    const int32_t yminf = ylo >> 1, ymaxf = yhi >> 1;
    const int32_t upper_sum = record->upper_sum, lower_sum = record->lower_sum;
    const uint8_t* bottom = current + S;
    const auto field_search = [&](int32_t line_offset, const uint8_t* block, int32_t sum, int32_t start_x,
                                  int32_t start_y, int32_t range_x, int32_t range_y, int32_t* px, int32_t* py) {
        return search(context, reference, line_offset, block, 2 * S, 8, sum, start_x, start_y, range_x, range_y, xlo,
                      xhi, yminf, ymaxf, px, py);
    };

    // 1. Top field from the reference's top field.
    int32_t x1, y1;
    const int32_t sad1 = field_search(0, current, upper_sum, sx, sy >> 1, rx, ry >> 1, &x1, &y1);

    // 2. Top field from the reference's bottom field: near the first result
    // when that stayed close, else around the start, scaled to the other
    // parity's distance.
    int32_t r2x, r2y, base_x, base_y;
    if (std::abs(x1 - 2 * x) + std::abs(y1 - y) < (rx + ry) >> 1 ||
        std::abs(x1 - 2 * sx) + std::abs(y1 - sy) < (rx + ry) >> 2) {
        r2x = (rx + 1) >> 1, r2y = (ry + 3) >> 2, base_x = x1, base_y = y1;
    } else {
        r2x = rx, r2y = (ry + 1) >> 1, base_x = 2 * sx, base_y = sy;
    }
    const int32_t s2x = std::clamp((((base_x - 2 * x) * fa) >> 9) + x, xlo, xhi);
    const int32_t s2y = std::clamp(((((base_y - y) * fa) - 128) >> 8) + y, ylo, yhi);
    int32_t x2, y2;
    const int32_t sad2 = field_search(S, current, upper_sum, s2x, s2y >> 1, r2x, r2y, &x2, &y2);

    // 3. Bottom field from the reference's bottom field.
    int32_t s3x, s3y, r3x, r3y;
    if (std::abs((x1 >> 1) - sx) + std::abs(y1 - sy) > (rx + ry) >> 1) {
        s3x = (x1 + 2 + 2 * sx) >> 2, s3y = (sy + 1 + y1) >> 1, r3x = rx, r3y = (ry + 1) >> 1;
    } else {
        s3x = x1 >> 1, s3y = y1, r3x = (rx + 1) >> 1, r3y = (ry + 3) >> 2;
    }
    int32_t x3, y3;
    const int32_t sad3 = field_search(S, bottom, lower_sum, s3x, s3y >> 1, r3x, r3y, &x3, &y3);

    // 4. Bottom field from the reference's top field.
    int32_t r4x, r4y;
    if (std::abs(x3 - 2 * x) + 2 * std::abs(y3 - y) < r3x + r3y) {
        r4x = (r3x + 1) >> 1, r4y = (r3y + 3) >> 2, base_x = x3 >> 1, base_y = y3;
    } else {
        r4x = r3x, r4y = r3y, base_x = sx, base_y = sy;
    }
    const int32_t s4x = std::clamp((((base_x - x) * fb) >> 8) + x, xlo, xhi);
    const int32_t s4y = std::clamp(((((base_y - y) * fb) + 128) >> 8) + y, ylo, yhi);
    int32_t x4, y4;
    const int32_t sad4 = field_search(0, bottom, lower_sum, s4x, s4y >> 1, r4x, r4y, &x4, &y4);

    // 5. Frame, unless field DCT was chosen and the same-parity vectors
    // disagree too much.
    const int32_t dx = (std::abs(x1 - x3) + 7) >> 3;
    const int32_t dy = (std::abs(y1 - y3) + 3) >> 2;
    if ((dx < 3 && dy < 3) || record->dct_type == 0) {
        const int32_t s5x = (x3 + 3 + x1) >> 2;
        const int32_t s5y = std::max((y3 + 1 + y1) >> 1, ylo);
        out->frame_sad = search(context, reference, 0, current, S, 16, upper_sum + lower_sum, s5x, s5y, std::max(dx, 1),
                                std::max(dy, 1), xlo, xhi, ylo, yhi, &out->frame_x, &out->frame_y);
    } else {
        out->frame_x = 2 * x;
        out->frame_y = 2 * y;
        out->frame_sad = SEARCH_NO_SAD;
    }

    // 6. Per field, ties keep the same parity.
    if (sad2 < sad1) {
        out->top_x = x2, out->top_y = y2, out->top_select = 1;
    } else {
        out->top_x = x1, out->top_y = y1, out->top_select = 0;
    }
    if (sad4 < sad3) {
        out->bottom_x = x4, out->bottom_y = y4, out->bottom_select = 0;
    } else {
        out->bottom_x = x3, out->bottom_y = y3, out->bottom_select = 1;
    }
    out->field_sad = std::min(sad1, sad2) + std::min(sad3, sad4);
}
