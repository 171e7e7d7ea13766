// Inverse quantisation of a macroblock's levels, as an MPEG-1 (oddification)
// or MPEG-2 (mismatch control) decoder does it. Wq[i] = matrix[i] * q kept in
// 16 bits and used as a signed value; products and quotients are exact 32-bit
// values (division truncates toward zero), results are limited to
// -2048..2047; the intra DC term is level << (3 - p), kept in 16 bits.
#pragma once

#include <cstdint>

// Macroblock drivers: n contiguous blocks of 64, in place; n below 1 only
// builds the weight table.
void iquant_intra_mb_mpeg1_c(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                             uint16_t q);
void iquant_intra_mb_mpeg2_c(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                             uint16_t q);
void iquant_inter_mb_mpeg1_c(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q);
void iquant_inter_mb_mpeg2_c(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q);
void iquant_intra_mb_mpeg1_sse2(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                                uint16_t q);
void iquant_intra_mb_mpeg2_sse2(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                                uint16_t q);
void iquant_inter_mb_mpeg1_sse2(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q);
void iquant_inter_mb_mpeg2_sse2(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q);

// Block functions, in place, with the weight table wq[64].
void iquant_intra_block_mpeg1_c(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq);
void iquant_intra_block_mpeg2_c(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq);
void iquant_inter_block_mpeg1_c(int16_t* block, const int16_t* wq);
void iquant_inter_block_mpeg2_c(int16_t* block, const int16_t* wq);
void iquant_intra_block_mpeg1_sse2(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq);
void iquant_intra_block_mpeg2_sse2(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq);
void iquant_inter_block_mpeg1_sse2(int16_t* block, const int16_t* wq);
void iquant_inter_block_mpeg2_sse2(int16_t* block, const int16_t* wq);

// Wq[i] = matrix[i] * q in 16 bits.
inline void iquant_weights(const uint16_t* matrix, uint16_t q, int16_t* wq)
{
    for (int i = 0; i < 64; ++i) wq[i] = static_cast<int16_t>(static_cast<uint16_t>(matrix[i] * q));
}

inline int16_t iquant_intra_dc(int16_t level, uint32_t intra_dc_precision)
{
    return static_cast<int16_t>(static_cast<uint16_t>(level) << (3 - (intra_dc_precision & 3)));
}
