// AVX2 members of the forward quantisers: sixteen levels per register, the
// arithmetic of the portable quantiser lane by lane, so the same levels on
// every input. Compiled for AVX2 function by function; installed only when
// set-up found AVX2.
#include <immintrin.h>

#include "kernels/quant.h"

namespace {

#define KOLVANE_AVX2 __attribute__((target("avx2")))

KOLVANE_AVX2 inline __m256i quantise_x16(__m256i coefficients, __m256i offsets, __m256i bias, __m256i recip,
                                         __m256i limit)
{
    // The add saturates, so 32767 + 4 stays 32767 instead of wrapping negative and flipping the
    // sign of the level.
    const __m256i v = _mm256_adds_epi16(coefficients, offsets);
    // All ones in negative lanes, zero in the others; xor with it and then subtracting it negates
    // just the negative lanes, here and on return.
    const __m256i sign = _mm256_srai_epi16(v, 15);
    const __m256i magnitude = _mm256_sub_epi16(_mm256_xor_si256(v, sign), sign);  // |v|, 32768 as unsigned
    __m256i m = _mm256_mulhi_epu16(_mm256_adds_epu16(magnitude, bias), recip);
    m = _mm256_min_epu16(m, limit);
    return _mm256_sub_epi16(_mm256_xor_si256(m, sign), sign);
}

// Unaligned, because quant_offsets is declared with 16-byte alignment and an aligned 256-bit load
// needs 32.
KOLVANE_AVX2 inline __m256i load16(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

}  // namespace

KOLVANE_AVX2 int32_t quant_intra_block_avx2(const int16_t* in, int16_t* out, uint32_t intra_dc_precision,
                                            int32_t syntax, const uint16_t* recip, const uint16_t* bias)
{
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(quant_level_limit(syntax)));
    // Taken before the loop: when out is in, the first store overwrites in[0]. A coefficient of
    // 1000 at precision 0 gives 4100095 >> 19 = 7.
    const int16_t dc = quant_intra_dc(in[0], intra_dc_precision);
    for (int i = 0; i < 64; i += 16) {
        const __m256i levels =
            quantise_x16(load16(in + i), load16(quant_offsets + i), load16(bias + i), load16(recip + i), limit);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), levels);
    }
    // Has to follow the loop, which stored an ordinary level at position 0.
    out[0] = dc;
    return 1;
}

KOLVANE_AVX2 int32_t quant_inter_block_avx2(const int16_t* in, int16_t* out, int32_t syntax, const uint16_t* recip)
{
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(quant_level_limit(syntax)));
    const __m256i zero = _mm256_setzero_si256();
    __m256i any = zero;
    for (int i = 0; i < 64; i += 16) {
        const __m256i levels = quantise_x16(load16(in + i), load16(quant_offsets + i), zero, load16(recip + i), limit);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), levels);
        // OR cannot cancel, so a nonzero level from any of the four passes survives to the final
        // test.
        any = _mm256_or_si256(any, levels);
    }
    // testz yields 1 when all bits are zero, so the negation gives exactly 0 or 1, which
    // quant_mb_with needs to merge it as a single pattern bit.
    return !_mm256_testz_si256(any, any);
}

uint32_t quant_mb_mpeg1_avx2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q)
{
    return quant_mb_with(ctx, blocks, mb_type, q, QUANT_SYNTAX_MPEG1, quant_intra_block_avx2,
                         quant_inter_block_avx2);
}

uint32_t quant_mb_mpeg2_avx2(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q)
{
    return quant_mb_with(ctx, blocks, mb_type, q, QUANT_SYNTAX_MPEG2, quant_intra_block_avx2,
                         quant_inter_block_avx2);
}
