/*
 * Quantises eight coefficients per register with SSE2 instructions. The macroblock entries pass
 * the block quantisers to quant_mb_with, which calls them back block by block; these load
 * coefficients and table rows, run quantise_x8 and store the levels.
 */
#include <emmintrin.h>

#include "kernels/quant.h"

namespace {

// Eight levels: the arithmetic of the portable quantiser, lane by lane.
inline __m128i quantise_x8(__m128i coefficients, __m128i offsets, __m128i bias, __m128i recip, __m128i limit)
{
    // Saturation keeps a large positive coefficient positive; a wrapped sum would come out as a
    // negative level.
    const __m128i v = _mm_adds_epi16(coefficients, offsets);
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);  // |v|, 32768 as unsigned
    __m128i m = _mm_mulhi_epu16(_mm_adds_epu16(magnitude, bias), recip);
    // SSE2 has a 16-bit minimum for signed lanes only, so the excess over the limit is subtracted
    // instead: 300 with limit 255 loses 45, while 200 loses 0.
    m = _mm_sub_epi16(m, _mm_subs_epu16(m, limit));  // unsigned min(m, limit)
    return _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
}

inline __m128i load8(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

}  // namespace

int32_t quant_intra_block_sse2(const int16_t* in, int16_t* out, uint32_t intra_dc_precision, int32_t syntax,
                               const uint16_t* recip, const uint16_t* bias)
{
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(quant_level_limit(syntax)));
    // Computed before the loop because in and out may be the same block, whose first element the
    // loop overwrites.
    const int16_t dc = quant_intra_dc(in[0], intra_dc_precision);
    for (int i = 0; i < 64; i += 8) {
        const __m128i levels =
            quantise_x8(load8(in + i), load8(quant_offsets + i), load8(bias + i), load8(recip + i), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), levels);
    }
    out[0] = dc;
    return 1;
}

int32_t quant_inter_block_sse2(const int16_t* in, int16_t* out, int32_t syntax, const uint16_t* recip)
{
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(quant_level_limit(syntax)));
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    for (int i = 0; i < 64; i += 8) {
        const __m128i levels = quantise_x8(load8(in + i), load8(quant_offsets + i), zero, load8(recip + i), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), levels);
        any = _mm_or_si128(any, levels);
    }
    // The mask has one bit per byte, so 0xFFFF means all eight lanes of the OR are zero. A single
    // nonzero lane clears two bits and makes the result 1.
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF;
}

uint32_t quant_mb_mpeg1_sse2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q)
{
    return quant_mb_with(ctx, blocks, mb_type, q, QUANT_SYNTAX_MPEG1, quant_intra_block_sse2,
                         quant_inter_block_sse2);
}

uint32_t quant_mb_mpeg2_sse2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q)
{
    return quant_mb_with(ctx, blocks, mb_type, q, QUANT_SYNTAX_MPEG2, quant_intra_block_sse2,
                         quant_inter_block_sse2);
}
