// Forward 8x8 DCT: a 16-bit fixed-point factorisation whose outputs carry a
// per-position gain that the forward quantiser's reciprocal tables undo.
// Coefficient (u, v) is about F(u, v) * 65536 / fdct_post_scale[8u + v], with
// F the DCT as MPEG defines it. Every sum and difference saturates to 16 bits
// in both members, so they agree on every input.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"

// Gain of each output position, raster order.
inline constexpr double fdct_post_scale[64] = {
    4096.000,  2728.256, 3134.943,  3218.191,  4095.999,  2408.171, 3784.208,  6857.886,
    2728.245,  1817.220, 2088.109,  2143.557,  2728.248,  1604.032, 2520.567,  4567.900,
    3134.941,  2088.110, 2399.378,  2463.093,  3134.942,  1843.142, 2896.309,  5248.830,
    3218.189,  2143.560, 2463.095,  2528.502,  3218.186,  1892.085, 2973.217,  5388.184,
    4096.000,  2728.249, 3134.944,  3218.189,  4096.000,  2408.179, 3784.210,  6857.915,
    4816.356,  3208.063, 3686.282,  3784.162,  4816.358,  2831.704, 4449.734,  8064.048,
    7568.417,  5041.145, 5792.620,  5946.437,  7568.401,  4449.736, 6992.313,  12671.756,
    13715.845, 9135.762, 10497.616, 10776.408, 13715.830, 8064.018, 12671.751, 22964.383,
};

// The DC gain rounded to an integer: the forward quantiser's DC factor.
inline constexpr int32_t fdct_dc_gain = static_cast<int32_t>(fdct_post_scale[0] + 0.5);
static_assert(fdct_dc_gain == 4096);

// In place: 64 samples (raster) in, 64 scaled coefficients (index 8u + v) out.
void fdct_c(int16_t* block);
void fdct_sse2(int16_t* block);

// count consecutive blocks (64 values each) in place, as fdct_c transforms
// each; the AVX2 member needs a processor with AVX2.
void fdct_blocks_avx2(int16_t* blocks, int32_t count);

// The passes of fdct_c, four vectors per call. pass1: rows[0..31] are four
// sample rows; output k of row j goes to t[8k + j]. pass2: t[0..31] are four
// intermediate rows k; output u of row k goes to out[8u + k].
void fdct_pass1_c(const int16_t* rows, int16_t* t);
void fdct_pass2_c(const int16_t* t, int16_t* out);
