// Pixel transfer between pictures and coefficient blocks, block measures
// and the 16x8 box-mean plane.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"

// The host's allocator, for kernels that need a work buffer.
struct kernel_memory {
    host_malloc_fn malloc_fn;
    host_free_fn free_fn;
};

// 8x8 blocks between pixels (pointer and stride) and 64 coefficients.
void intra_shift_c(const uint8_t* p, int32_t stride, int16_t* out);  // p - 128
void block_diff_c(const uint8_t* pred, int32_t pred_stride, const uint8_t* cur, int32_t cur_stride,
                  int16_t* out);  // cur - pred
void recon_add_c(const uint8_t* pred, int32_t pred_stride, uint8_t* dst, int32_t dst_stride,
                 const int16_t* residual);                               // clamp(pred + residual)
void recon_intra_c(uint8_t* dst, int32_t stride, const int16_t* residual);  // clamp(residual + 128)
void intra_shift_sse2(const uint8_t* p, int32_t stride, int16_t* out);
void block_diff_sse2(const uint8_t* pred, int32_t pred_stride, const uint8_t* cur, int32_t cur_stride,
                     int16_t* out);
void recon_add_sse2(const uint8_t* pred, int32_t pred_stride, uint8_t* dst, int32_t dst_stride,
                    const int16_t* residual);
void recon_intra_sse2(uint8_t* dst, int32_t stride, const int16_t* residual);

// Upper and lower blocks of a 16-row area become its top and bottom field.
void frame_field_swap_c(int16_t* upper, int16_t* lower);
void frame_field_swap_sse2(int16_t* upper, int16_t* lower);

// Sum of squared coefficients, modulo 2^32.
uint32_t block_energy_c(const int16_t* coef);
uint32_t block_energy_sse2(const int16_t* coef);

// Pixel sum and 64 * sum of squares - sum^2 of an 8x8 block.
void block_variance_c(const uint8_t* p, int32_t stride, block_variance_result* out);
void block_variance_sse2(const uint8_t* p, int32_t stride, block_variance_result* out);

// Largest and summed |m - p| over rows rows of 16 pixels; 0 and 0 for
// rows below 1.
void abs_dev_16_c(const uint8_t* p, int32_t stride, int32_t rows, uint32_t m, uint32_t* max_out,
                  uint32_t* sum_out);
void abs_dev_16_sse2(const uint8_t* p, int32_t stride, int32_t rows, uint32_t m, uint32_t* max_out,
                     uint32_t* sum_out);

// dst[y][x] = (sum of the 16x8 box at (x, y) + 63) >> 7 for y = 0..height-8,
// x = 0..width-16, dst sharing src's stride; nothing else of dst is written.
// work holds 10 * width values, or is null to allocate it through memory.
// Planes narrower than 16 or lower than 8 are left alone.
void box_mean_16x8_c(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width,
                     int32_t height, uint16_t* work);
// The same plane, eight positions at a time; without a work buffer it
// leaves the plane to the portable member.
void box_mean_16x8_sse2(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride,
                        int32_t width, int32_t height, uint16_t* work);
// Sixteen positions at a time, alike otherwise; needs a processor with AVX2.
void box_mean_16x8_avx2(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride,
                        int32_t width, int32_t height, uint16_t* work);
