/*
 * Converts 8x8 blocks between pixels and signed 16-bit values, one sample at a time. intra_shift_c
 * and block_diff_c produce the values to be coded; recon_intra_c and recon_add_c turn residuals
 * back into pixels, clamping each sum.
 */
#include "kernels/block_measures.h"

namespace {

inline uint8_t clamp_pixel(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void intra_shift_c(const uint8_t* p, int32_t stride, int16_t* out)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) out[8 * y + x] = static_cast<int16_t>(p[y * stride + x] - 128);
}

void block_diff_c(const uint8_t* pred, int32_t pred_stride, const uint8_t* cur, int32_t cur_stride, int16_t* out)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            out[8 * y + x] = static_cast<int16_t>(cur[y * cur_stride + x] - pred[y * pred_stride + x]);
}

void recon_add_c(const uint8_t* pred, int32_t pred_stride, uint8_t* dst, int32_t dst_stride, const int16_t* residual)
{
    // The sum is formed in int, so it cannot wrap before the clamp: 250 + 20 gives 270 and is
    // stored as 255.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * dst_stride + x] = clamp_pixel(pred[y * pred_stride + x] + residual[8 * y + x]);
}

void recon_intra_c(uint8_t* dst, int32_t stride, const int16_t* residual)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * stride + x] = clamp_pixel(residual[8 * y + x] + 128);
}
