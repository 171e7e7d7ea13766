// Macroblock predictors (encoder and clamped families), their selection,
// form_predictions and the dual-prime derivation.
#include "motion/prediction.h"

#include <cstddef>

#include "motion/me_context.h"
#include "records/mb_info.h"

namespace {

enum class chroma_layout { c420, c422, c444 };

// Two 8-wide calls: the left and the right half of a 16-wide block.
void predict_16_wide(const halfpel_pred_fn* kernels, const uint8_t* src, uint8_t* dst, int32_t rows, int32_t src_stride,
                     int32_t dst_stride, int32_t dx, int32_t dy, int32_t average) {
    const halfpel_pred_fn kernel = kernels[halfpel_pred_index(dx, dy, average)];
    kernel(src, dst, 8, rows, src_stride, dst_stride);
    kernel(src + 8, dst + 8, 8, rows, src_stride, dst_stride);
}

ptrdiff_t luma_offset(int32_t base, int32_t ref_stride, int32_t x, int32_t y, int32_t dx, int32_t dy)
{
    // The vector shifts floor and leave the half to the kernel: dx = -3 moves two samples left,
    // and the half-pel kernel adds 0.5, giving -1.5. A base of one line, with a doubled
    // ref_stride, addresses the bottom field.
    return ptrdiff_t(base) + x + (ptrdiff_t(y) + (dy >> 1)) * ref_stride + (dx >> 1);
}

template <chroma_layout LAYOUT>
void predict_chroma(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset, int32_t dst_stride,
                    const uint8_t* const ref[3], int32_t base, int32_t ref_stride, int32_t rows, int32_t x, int32_t y,
                    int32_t dx, int32_t dy, int32_t average) {
    if constexpr (LAYOUT == chroma_layout::c444) {
        // 4:4:4 chroma has the dimensions of luma, so the luma offset, vector and 16-wide calls
        // serve unchanged.
        const ptrdiff_t offset = luma_offset(base, ref_stride, x, y, dx, dy);
        for (int c = 1; c <= 2; ++c)
            predict_16_wide(kernels, ref[c] + offset, dst[c] + dst_offset, rows, ref_stride, dst_stride, dx, dy,
                            average);
    } else {
        // Chroma vectors halve the luma vector with truncation toward zero;
        // 4:2:2 keeps the vertical one.
        const int32_t cdx = dx / 2;
        // Division and shift differ below zero: a luma part of -3 becomes -1, half a chroma sample
        // to the left, where a shift would give -2, a whole sample.
        const int32_t cdy = LAYOUT == chroma_layout::c420 ? dy / 2 : dy;
        const int32_t chroma_stride = ref_stride >> 1;
        const int32_t chroma_row = LAYOUT == chroma_layout::c420 ? y >> 1 : y;
        const int32_t chroma_rows = LAYOUT == chroma_layout::c420 ? rows >> 1 : rows;
        // Halving base together with x keeps the field choice: for the bottom field of a 720-wide
        // picture, base 720 and x = 32 give 376, one chroma line of 360 plus column 16. Here cdx
        // and cdy are in chroma half pels, so their shifts give whole samples.
        const ptrdiff_t offset = ((base + x) >> 1) + (ptrdiff_t(chroma_row) + (cdy >> 1)) * chroma_stride + (cdx >> 1);
        const halfpel_pred_fn kernel = kernels[halfpel_pred_index(cdx, cdy, average)];
        // Halving the destination turns the luma offset 16 and stride 32 of a bottom field into 8
        // and 16, which interleaves the fields in an 8-wide chroma block as well.
        for (int c = 1; c <= 2; ++c)
            kernel(ref[c] + offset, dst[c] + (dst_offset >> 1), 8, chroma_rows, chroma_stride, dst_stride >> 1);
    }
}

template <chroma_layout LAYOUT>
void predict_mb(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset, int32_t dst_stride,
                const uint8_t* const ref[3], int32_t base, int32_t ref_stride, int32_t rows, int32_t x, int32_t y,
                int32_t dx, int32_t dy, int32_t average) {
    predict_16_wide(kernels, ref[0] + luma_offset(base, ref_stride, x, y, dx, dy), dst[0] + dst_offset, rows,
                    ref_stride, dst_stride, dx, dy, average);
    predict_chroma<LAYOUT>(kernels, dst, dst_offset, dst_stride, ref, base, ref_stride, rows, x, y, dx, dy, average);
}

// The clamped members' vector check: a horizontal part that leaves the
// doubled line becomes 0; a block that would start before the luma plane or
// run into the Cb plane that follows it gets the zero vector (result 1).
uint32_t clamp_vector(const uint8_t* const ref[3], int32_t base, int32_t ref_stride, int32_t rows, int32_t x, int32_t y,
                      int32_t* dx, int32_t* dy)
{
    // Counted in half pels: at ref_stride 720 a block at x = 704 may not move right at all, since
    // 1409 exceeds 1408. The vertical part survives this test.
    if (2 * x + *dx < 0 || 2 * x + *dx > 2 * ref_stride - 32) *dx = 0;
    const ptrdiff_t offset = luma_offset(base, ref_stride, x, y, *dx, *dy);
    // The kernel reads one more line when dy is odd and one more column when dx is odd. room is
    // the last start that keeps all of this before the Cb plane, so both planes must lie in one
    // buffer, luma first. For 720x576 luma and a 16-row full-pel block it is 403904, exactly the
    // macroblock at (704, 560).
    const ptrdiff_t room = (ref[1] - ref[0]) - ptrdiff_t((*dy & 1) + rows - 1) * ref_stride - ((*dx & 1) + 16);
    if (offset < 0 || offset > room) {
        *dx = 0;
        *dy = 0;
        return 1;
    }
    // A horizontal part set to 0 on its own is not reported; the result is 1 only when the whole
    // vector was replaced.
    return 0;
}

template <chroma_layout LAYOUT>
uint32_t predict_mb_clamped(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                            int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                            int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
    // Changes only the local dx and dy, so the record keeps its vector. Chroma is derived from the
    // clamped pair and therefore follows luma.
    const uint32_t replaced = clamp_vector(ref, base, ref_stride, rows, x, y, &dx, &dy);
    predict_mb<LAYOUT>(kernels, dst, dst_offset, dst_stride, ref, base, ref_stride, rows, x, y, dx, dy, average);
    return replaced;
}

// Half of v, with odd values rounded away from zero: 3 gives 2 and -3 gives -2. The added 1 is
// needed only above zero, because the shift already rounds negative values down.
int32_t half_toward_plus(int32_t v) { return (v + (v > 0 ? 1 : 0)) >> 1; }
// One and a half times v with the same rounding: 3 gives 5 and -3 gives -5.
int32_t three_halves(int32_t v) { return (3 * v + (v > 0 ? 1 : 0)) >> 1; }

}  // namespace

// No vector is checked here, hence the constant 0: the caller must keep the block, including the
// extra line and column of a half-pel position, inside the reference.
uint32_t mb_predict_420(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset, int32_t dst_stride,
                        const uint8_t* const ref[3], int32_t base, int32_t ref_stride, int32_t rows, int32_t x,
                        int32_t y, int32_t dx, int32_t dy, int32_t average) {
    predict_mb<chroma_layout::c420>(kernels, dst, dst_offset, dst_stride, ref, base, ref_stride, rows, x, y, dx, dy,
                                    average);
    return 0;
}

uint32_t mb_predict_422(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset, int32_t dst_stride,
                        const uint8_t* const ref[3], int32_t base, int32_t ref_stride, int32_t rows, int32_t x,
                        int32_t y, int32_t dx, int32_t dy, int32_t average) {
    predict_mb<chroma_layout::c422>(kernels, dst, dst_offset, dst_stride, ref, base, ref_stride, rows, x, y, dx, dy,
                                    average);
    return 0;
}

uint32_t mb_predict_420_clamped(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                                int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
    return predict_mb_clamped<chroma_layout::c420>(kernels, dst, dst_offset, dst_stride, ref, base, ref_stride, rows, x,
                                                   y, dx, dy, average);
}

uint32_t mb_predict_422_clamped(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                                int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
    return predict_mb_clamped<chroma_layout::c422>(kernels, dst, dst_offset, dst_stride, ref, base, ref_stride, rows, x,
                                                   y, dx, dy, average);
}

uint32_t mb_predict_444_clamped(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                                int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
    return predict_mb_clamped<chroma_layout::c444>(kernels, dst, dst_offset, dst_stride, ref, base, ref_stride, rows, x,
                                                   y, dx, dy, average);
}

// A format other than 1 or 2 leaves the slot as it was; a 4:4:4 predictor exists only in the
// clamped family.
void select_mb_predictor(mb_predictor_fn* slot, int32_t chroma_format)
{
    if (chroma_format == 1)
        *slot = mb_predict_420;
    else if (chroma_format == 2)
        *slot = mb_predict_422;
}

void select_mb_predictor_clamped(mb_predictor_fn* slot, int32_t chroma_format)
{
    if (chroma_format == 1)
        *slot = mb_predict_420_clamped;
    else if (chroma_format == 2)
        *slot = mb_predict_422_clamped;
    else if (chroma_format == 3)
        *slot = mb_predict_444_clamped;
}

// Derives the opposite-parity vectors of dual prime from the same-parity vector (vx, vy), in field
// half pels. The same-parity distance is two field periods, so a field one period away takes half
// the vector and one three periods away takes three halves. The transmitted dmvector is then
// added, and a vertical step of -1 or +1 makes up for the half-line offset between the two fields.
void dmv_derive_range(int32_t picture_structure, int32_t top_field_first, int32_t out[4], const int16_t dmvector[2],
                      int32_t vx, int32_t vy)
{
    if (picture_structure != PICTURE_FRAME) {
        // A field picture predicts from the field of the other parity, half
        // a field line above (top field) or below (bottom field).
        const int32_t e = picture_structure == PICTURE_TOP_FIELD ? -1 : 1;
        out[0] = half_toward_plus(vx) + dmvector[0];
        out[1] = half_toward_plus(vy) + dmvector[1] + e;
        // A field picture has just one derived vector; it fills both pairs, so out is completely
        // set in either case.
        out[2] = out[0];
        out[3] = out[1];
        return;
    }
    // Top field from the bottom reference field (one field distance when the
    // top field comes first, three otherwise), then the bottom field from
    // the top reference field.
    if (top_field_first) {
        // For the vector (5, 3) and a zero dmvector this gives (3, 1) for the top field and (8, 6)
        // for the bottom field.
        out[0] = half_toward_plus(vx) + dmvector[0];
        out[1] = half_toward_plus(vy) + dmvector[1] - 1;
        out[2] = three_halves(vx) + dmvector[0];
        out[3] = three_halves(vy) + dmvector[1] + 1;
    } else {
        // With the bottom field first the distances change places but the parity steps do not: the
        // same input gives (8, 4) and (3, 3).
        out[0] = three_halves(vx) + dmvector[0];
        out[1] = three_halves(vy) + dmvector[1] - 1;
        out[2] = half_toward_plus(vx) + dmvector[0];
        out[3] = half_toward_plus(vy) + dmvector[1] + 1;
    }
}

void dmv_derive(const me_context* context, int32_t out[4], const int16_t dmvector[2], int32_t vx, int32_t vy)
{
    // Uses the field order of the picture itself, not the one in the settings, and treats each
    // picture as a frame.
    dmv_derive_range(PICTURE_FRAME, context->view.picture->pic_top_field_first, out, dmvector, vx, vy);
}

// Builds a macroblock's prediction in dst at luma stride 16. The first prediction is stored and a
// second one is averaged onto it, so the forward part has to run before the backward part.
void form_predictions(const me_context* context, const uint8_t* const fwd[3], const uint8_t* const bwd[3],
                      uint8_t* const dst[3], int32_t luma_width, int32_t x, int32_t y, int32_t me_coding_type,
                      int32_t /*picture_structure*/, uint32_t /*reserved*/, const mb_info* mb)
{
    const uint8_t type = mb->macroblock_type;
    // An intra macroblock leaves dst untouched, so its former contents remain there.
    if (type & mb_type::intra) return;
    const mb_predictor_fn predictor = context->motion->mb_predictor;
    const halfpel_pred_fn* kernels = context->motion->halfpel_preds;
    const auto predict = [predictor, kernels](auto... args) { return predictor(kernels, args...); };
    const int32_t W = luma_width;
    // The macroblock at frame line y starts on line y / 2 of each field: 48 becomes 24.
    const int32_t field_row = y / 2;
    bool forward_formed = false;

    if ((type & mb_type::forward) || me_coding_type == PICTURE_P) {
        // PMV is indexed by vector (in field prediction 0 for the top field, 1 for the bottom),
        // direction and component; the selects by vector and direction.
        const int16_t(*v)[2][2] = mb->PMV;
        const uint8_t(*select)[2] = mb->motion_vertical_field_select;
        // A P macroblock with neither the intra nor the forward bit is still predicted from the
        // forward reference, as a frame block with the first vector, whatever its motion_type
        // says.
        if (!(type & mb_type::forward) || mb->motion_type == mb_motion::frame) {
            predict(dst, 0, 16, fwd, 0, W, 16, x, y, v[0][0][0], v[0][0][1], 0);
            forward_formed = true;
        } else if (mb->motion_type == mb_motion::field) {
            // Base W picks the reference's bottom field and the stride 2 * W skips the other
            // field. In dst, offsets 0 and 16 with stride 32 interleave the two 8-line fields.
            // Vertical parts are stored in frame units, so the shift brings them to field half
            // pels.
            predict(dst, 0, 32, fwd, select[0][0] ? W : 0, 2 * W, 8, x, field_row, v[0][0][0], v[0][0][1] >> 1, 0);
            predict(dst, 16, 32, fwd, select[1][0] ? W : 0, 2 * W, 8, x, field_row, v[1][0][0], v[1][0][1] >> 1, 0);
            forward_formed = true;
        } else if (mb->motion_type == mb_motion::dual_prime) {
            const int32_t vx = v[0][0][0];
            const int32_t vy = v[0][0][1] >> 1;
            int32_t derived[4];
            dmv_derive(context, derived, mb->dmvector, vx, vy);
            // The same-parity predictions are stored first and the opposite-parity ones averaged
            // onto them; in the reverse order the averaging calls would mix in old contents of
            // dst. The last two calls therefore swap the bases: the top field reads the bottom
            // reference field and the bottom field the top one.
            predict(dst, 0, 32, fwd, 0, 2 * W, 8, x, field_row, vx, vy, 0);
            predict(dst, 16, 32, fwd, W, 2 * W, 8, x, field_row, vx, vy, 0);
            predict(dst, 0, 32, fwd, W, 2 * W, 8, x, field_row, derived[0], derived[1], 1);
            predict(dst, 16, 32, fwd, 0, 2 * W, 8, x, field_row, derived[2], derived[3], 1);
            forward_formed = true;
        } else if (context->view.sinks.wrn_printf) {
            context->view.sinks.wrn_printf("V021:Invalid motion_type");
        }
    }

    if (type & mb_type::backward) {
        const int16_t(*v)[2][2] = mb->PMV;
        const uint8_t(*select)[2] = mb->motion_vertical_field_select;
        // Averages only if this call has already written a forward prediction. After an unknown
        // motion type nothing was stored, and averaging would blend in whatever dst held before.
        const int32_t average = forward_formed ? 1 : 0;
        if (mb->motion_type == mb_motion::frame) {
            predict(dst, 0, 16, bwd, 0, W, 16, x, y, v[0][1][0], v[0][1][1], average);
        } else {
            // Any motion type other than frame is handled as field prediction here; MPEG-2 allows
            // dual prime only in P pictures, so it has no backward form.
            predict(dst, 0, 32, bwd, select[0][1] ? W : 0, 2 * W, 8, x, field_row, v[0][1][0], v[0][1][1] >> 1,
                    average);
            predict(dst, 16, 32, bwd, select[1][1] ? W : 0, 2 * W, 8, x, field_row, v[1][1][0], v[1][1][1] >> 1,
                    average);
        }
    }
}
