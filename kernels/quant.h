// Forward quantisation of a macroblock's scaled DCT coefficients (from the
// forward DCT) into levels, by 16-bit reciprocal multiplication.
//
// Arithmetic, identical in every member: v = coefficient + offset, saturated
// to 16 bits; m = ((|v| + bias) * recip) >> 16 with |v| + bias saturated to
// 65535 and both factors unsigned 16-bit; the level is m with the sign of v,
// limited to 255 (MPEG-1) or 2047 (MPEG-2). The intra DC term is
// (c * 4096 + (4095 << p)) >> (19 - p), unlimited.
#pragma once

#include <cstdint>

struct quant_tables;

// What the forward quantiser reads of a slice group's state; the slice
// context embeds one.
struct quant_mb_context {
    const quant_tables* tables;     // the encoder's reciprocal tables
    int32_t block_count;            // blocks per macroblock: 6, 8 or 12
    uint32_t q_scale_type;          // 0 linear, 1 non-linear
    uint32_t intra_dc_precision;    // 0..3
    const void* const* prefetch;    // next block addresses to prefetch, or null
};

// Stream syntax argument of the block quantisers.
enum : int32_t { QUANT_SYNTAX_MPEG1 = 0, QUANT_SYNTAX_MPEG2 = 2 };

// Added to each coefficient before its magnitude is taken; cancels the bias
// of the forward DCT at these positions.
alignas(16) inline constexpr int16_t quant_offsets[64] = {
    0, 4, 0, 0, 0, -4, -4, 4,  //
    1, 1, 1, 1, 1, 1,  1,  1,  //
};

// Block quantisers: in and out may be the same block. The intra quantiser
// returns 1; the non-intra quantiser returns 1 when a level is nonzero.
int32_t quant_intra_block_c(const int16_t* in, int16_t* out, uint32_t intra_dc_precision, int32_t syntax,
                            const uint16_t* recip, const uint16_t* bias);
int32_t quant_inter_block_c(const int16_t* in, int16_t* out, int32_t syntax, const uint16_t* recip);
int32_t quant_intra_block_sse2(const int16_t* in, int16_t* out, uint32_t intra_dc_precision, int32_t syntax,
                               const uint16_t* recip, const uint16_t* bias);
int32_t quant_inter_block_sse2(const int16_t* in, int16_t* out, int32_t syntax, const uint16_t* recip);
// The AVX2 members need a processor with AVX2.
int32_t quant_intra_block_avx2(const int16_t* in, int16_t* out, uint32_t intra_dc_precision, int32_t syntax,
                               const uint16_t* recip, const uint16_t* bias);
int32_t quant_inter_block_avx2(const int16_t* in, int16_t* out, int32_t syntax, const uint16_t* recip);

// Macroblock quantisers: blocks are ctx->block_count contiguous blocks of
// 64. Bit 0 of mb_type marks intra. Returns 0 for intra, else the coded
// block pattern with block 0 in bit n - 1.
uint32_t quant_mb_mpeg1_c(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q);
uint32_t quant_mb_mpeg2_c(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q);
uint32_t quant_mb_mpeg1_sse2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q);
uint32_t quant_mb_mpeg2_sse2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q);
// The AVX2 members need a processor with AVX2.
uint32_t quant_mb_mpeg1_avx2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q);
uint32_t quant_mb_mpeg2_avx2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q);

// Common parts of the drivers and block quantisers.
inline constexpr int32_t quant_level_limit(int32_t syntax) { return syntax == QUANT_SYNTAX_MPEG1 ? 255 : 2047; }

inline int16_t quant_intra_dc(int16_t coefficient, uint32_t intra_dc_precision)
{
    const uint32_t p = intra_dc_precision & 3;
    return static_cast<int16_t>((int32_t{coefficient} * 4096 + (4095 << p)) >> (19 - p));
}

using quant_intra_block_fn = int32_t (*)(const int16_t*, int16_t*, uint32_t, int32_t, const uint16_t*,
                                         const uint16_t*);
using quant_inter_block_fn = int32_t (*)(const int16_t*, int16_t*, int32_t, const uint16_t*);

uint32_t quant_mb_with(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q, int32_t syntax,
                       quant_intra_block_fn intra_block, quant_inter_block_fn inter_block);
