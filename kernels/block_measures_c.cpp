/*
 * Portable scalar loops that interleave the rows of two coefficient blocks and measure blocks of
 * coefficients or pixels. No routine keeps state between calls. The sums are unsigned 32-bit, so
 * they wrap modulo 2^32 instead of overflowing.
 */
#include "kernels/block_measures.h"

void frame_field_swap_c(int16_t* upper, int16_t* lower)
{
    // The copy is needed because both blocks are overwritten while their old rows are still to be
    // read: upper row 5 takes area row 10, the old lower row 2.
    int16_t area[16][8];
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            area[r][x] = upper[8 * r + x];
            area[r + 8][x] = lower[8 * r + x];
        }
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            upper[8 * r + x] = area[2 * r][x];
            lower[8 * r + x] = area[2 * r + 1][x];
        }
}

uint32_t block_energy_c(const int16_t* coef)
{
    uint32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += static_cast<uint32_t>(int32_t{coef[i]} * coef[i]);
    return sum;
}

void block_variance_c(const uint8_t* p, int32_t stride, block_variance_result* out)
{
    uint32_t sum = 0;
    uint32_t squares = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint32_t v = p[y * stride + x];
            sum += v;
            squares += v * v;
        }
    out->sum = sum;
    // Both terms reach at most 4096 * 255^2 = 266342400, so neither wraps, and the difference is
    // never negative.
    out->variance = 64 * squares - sum * sum;
}

void abs_dev_16_c(const uint8_t* p, int32_t stride, int32_t rows, uint32_t m, uint32_t* max_out, uint32_t* sum_out)
{
    uint32_t max = 0;
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t v = p[y * stride + x];
            const uint32_t d = m > v ? m - v : v - m;
            sum += d;
            if (d > max) max = d;
        }
    *max_out = max;
    *sum_out = sum;
}
