/*
 * Rebuilds coefficients from quantised levels, one block of 64 at a time. A macroblock driver
 * builds the weight table once in a local array and hands it to the block function for each block
 * in turn. The MPEG-1 forms make values odd one by one before clipping, while the MPEG-2 forms
 * clip first and then correct the parity of the whole block, which needs all 64 final values.
 */
#include "kernels/iquant.h"

namespace {

constexpr int32_t clip_coefficient(int32_t v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }

// An even nonzero value moves one toward zero (MPEG-1 oddification).
constexpr int32_t oddify(int32_t v)
{
    // 6 becomes 5 and -6 becomes -5; odd values and zero stay.
    if ((v & 1) != 0 || v == 0) return v;
    return v > 0 ? v - 1 : v + 1;
}

// (2 * level + sign(level)) * w, in wrapping 32-bit arithmetic.
constexpr int32_t inter_product(int16_t level, int16_t w)
{
    // The sign term is 0 for level 0, so a zero level stays zero. Level -3 with weight 40 gives -7
    // * 40 = -280, which / 32 truncates to -8.
    const int32_t sign = (level > 0) - (level < 0);
    return static_cast<int32_t>(static_cast<uint32_t>(2 * int32_t{level} + sign) * static_cast<uint32_t>(int32_t{w}));
}

// A division, not a shift, so that negative products truncate: -5 * 20 / 16 is -6, where >> 4
// would give -7.
constexpr int32_t intra_value(int16_t level, int16_t w) { return int32_t{level} * w / 16; }

// MPEG-2 mismatch control: an even sum of all coefficients flips the lowest
// bit of the last one.
void mismatch_control(int16_t* block)
{
    uint32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += static_cast<uint32_t>(block[i]);
    // The flip can't leave -2048..2047: 2047 becomes 2046 and -2048 becomes -2047.
    if ((sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

}  // namespace

void iquant_intra_block_mpeg1_c(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq)
{
    block[0] = iquant_intra_dc(block[0], intra_dc_precision);
    // Starts at 1, as the DC term takes neither weight nor clipping.
    for (int i = 1; i < 64; ++i)
        block[i] = static_cast<int16_t>(clip_coefficient(oddify(intra_value(block[i], wq[i]))));
}

void iquant_intra_block_mpeg2_c(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq)
{
    block[0] = iquant_intra_dc(block[0], intra_dc_precision);
    for (int i = 1; i < 64; ++i) block[i] = static_cast<int16_t>(clip_coefficient(intra_value(block[i], wq[i])));
    // Runs last, since the DC term and the clipped values count in the sum.
    mismatch_control(block);
}

void iquant_inter_block_mpeg1_c(int16_t* block, const int16_t* wq)
{
    // Inter blocks have no special DC term, so index 0 is weighted like the rest.
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<int16_t>(clip_coefficient(oddify(inter_product(block[i], wq[i]) / 32)));
}

void iquant_inter_block_mpeg2_c(int16_t* block, const int16_t* wq)
{
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<int16_t>(clip_coefficient(inter_product(block[i], wq[i]) / 32));
    mismatch_control(block);
}

void iquant_intra_mb_mpeg1_c(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                             uint16_t q)
{
    int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_intra_block_mpeg1_c(blocks + 64 * b, intra_dc_precision, wq);
}

void iquant_intra_mb_mpeg2_c(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                             uint16_t q)
{
    int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_intra_block_mpeg2_c(blocks + 64 * b, intra_dc_precision, wq);
}

void iquant_inter_mb_mpeg1_c(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q)
{
    int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_inter_block_mpeg1_c(blocks + 64 * b, wq);
}

void iquant_inter_mb_mpeg2_c(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q)
{
    int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_inter_block_mpeg2_c(blocks + 64 * b, wq);
}
