// Motion-compensated prediction of frame pictures (ISO/IEC 13818-2, 7.6):
// frame, field and dual-prime vectors, forward, backward or both averaged,
// with half-pel interpolation, for luma and chroma.
#pragma once

#include <cstdint>

struct me_context;
struct mb_info;

// One half-pel kernel: width x height samples from src into dst.
using halfpel_pred_fn = void (*)(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                                 int32_t dst_stride);

// pred_copy, pred_copy_avg, pred_v, pred_v_avg, pred_h, pred_h_avg, pred_hv,
// pred_hv_avg: entry ((dx & 1) * 2 + (dy & 1)) * 2 + average. The averaging
// members store (prediction + destination + 1) >> 1.
extern const halfpel_pred_fn halfpel_pred_tab[8];

// Index into halfpel_pred_tab for a vector in half pels.
inline int32_t halfpel_pred_index(int32_t dx, int32_t dy, int32_t average)
{
    return (((dx & 1) * 2) + (dy & 1)) * 2 + (average ? 1 : 0);
}

// Predicts one macroblock, or one field of it: dst planes Y, Cb, Cr with the
// luma offset dst_offset and luma stride dst_stride (chroma takes half of
// both); ref planes Y, Cb, Cr at luma stride ref_stride (twice the line
// stride for field prediction), base one luma line for the bottom field;
// rows 16 or 8; (x, y) the luma position in the prediction's line space;
// (dx, dy) the vector in half pels; average 0 stores, 1 averages into dst.
// kernels is the eight-member half-pel table (halfpel_pred_tab's order) the
// encoder or decoder holds.
// The encoder's members do not check the vector and return 0; the clamped
// members replace a vector that would read outside the reference by zero
// and then return 1.
using mb_predictor_fn = uint32_t (*)(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                     int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                                     int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average);

uint32_t mb_predict_420(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset, int32_t dst_stride,
                        const uint8_t* const ref[3], int32_t base, int32_t ref_stride, int32_t rows, int32_t x,
                        int32_t y, int32_t dx, int32_t dy, int32_t average);
uint32_t mb_predict_422(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset, int32_t dst_stride,
                        const uint8_t* const ref[3], int32_t base, int32_t ref_stride, int32_t rows, int32_t x,
                        int32_t y, int32_t dx, int32_t dy, int32_t average);
uint32_t mb_predict_420_clamped(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                                int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average);
uint32_t mb_predict_422_clamped(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                                int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average);
uint32_t mb_predict_444_clamped(const halfpel_pred_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                int32_t dst_stride, const uint8_t* const ref[3], int32_t base, int32_t ref_stride,
                                int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average);

// Store the member for chroma_format 1, 2 (and 3 for the clamped family)
// into slot, leaving it unchanged for any other value.
void select_mb_predictor(mb_predictor_fn* slot, int32_t chroma_format);
void select_mb_predictor_clamped(mb_predictor_fn* slot, int32_t chroma_format);

// Writes the prediction of a non-intra macroblock into its prediction-store
// entry dst (luma at stride 16, chroma at stride 8) through the motion
// group's mb_predictor and half-pel kernels; nothing for intra macroblocks. luma_width is the reference
// planes' luma stride, (x, y) the macroblock's position, me_coding_type the
// motion-estimation picture type (the forward part runs for P pictures even
// without the forward bit). An unknown forward motion type is reported as
// "V021:Invalid motion_type" and leaves the forward prediction as it was.
void form_predictions(const me_context* context, const uint8_t* const fwd[3], const uint8_t* const bwd[3],
                      uint8_t* const dst[3], int32_t luma_width, int32_t x, int32_t y, int32_t me_coding_type,
                      int32_t picture_structure, uint32_t reserved, const mb_info* mb);

// The two opposite-parity vectors of a dual-prime field vector (vx, vy)
// (vertical in field units) of a frame picture, with the current picture's
// top_field_first: out[0], out[1] the top field from the bottom reference
// field, out[2], out[3] the bottom field from the top reference field.
void dmv_derive(const me_context* context, int32_t out[4], const int16_t dmvector[2], int32_t vx, int32_t vy);

// The same derivation with its inputs passed directly. A field picture
// (structure 1 or 2) has one opposite-parity vector, in out[0] and out[1].
void dmv_derive_range(int32_t picture_structure, int32_t top_field_first, int32_t out[4], const int16_t dmvector[2],
                      int32_t vx, int32_t vy);
