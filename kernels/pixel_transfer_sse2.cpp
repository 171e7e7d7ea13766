// SSE2 members of the pixel transfers: one 8-pixel row per step, the same
// results as the portable members on every input. Clamping is the
// saturating pack; the 16-bit sums before it saturate, which keeps every
// sum on its side of the pixel range.
#include <emmintrin.h>

#include "kernels/block_measures.h"

namespace {

inline __m128i load_row8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i load_coefficients(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void store_coefficients(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void store_row8(uint8_t* p, __m128i words)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

}  // namespace

void intra_shift_sse2(const uint8_t* p, int32_t stride, int16_t* out)
{
    const __m128i offset = _mm_set1_epi16(128);
    for (int y = 0; y < 8; ++y) store_coefficients(out + 8 * y, _mm_sub_epi16(load_row8(p + y * stride), offset));
}

void block_diff_sse2(const uint8_t* pred, int32_t pred_stride, const uint8_t* cur, int32_t cur_stride, int16_t* out)
{
    for (int y = 0; y < 8; ++y) {
        const __m128i difference = _mm_sub_epi16(load_row8(cur + y * cur_stride), load_row8(pred + y * pred_stride));
        store_coefficients(out + 8 * y, difference);
    }
}

void recon_add_sse2(const uint8_t* pred, int32_t pred_stride, uint8_t* dst, int32_t dst_stride,
                    const int16_t* residual)
{
    // pred >= 0, so pred + residual saturates only above 32767.
    for (int y = 0; y < 8; ++y) {
        const __m128i sum = _mm_adds_epi16(load_row8(pred + y * pred_stride), load_coefficients(residual + 8 * y));
        store_row8(dst + y * dst_stride, sum);
    }
}

void recon_intra_sse2(uint8_t* dst, int32_t stride, const int16_t* residual)
{
    const __m128i offset = _mm_set1_epi16(128);
    for (int y = 0; y < 8; ++y)
        store_row8(dst + y * stride, _mm_adds_epi16(load_coefficients(residual + 8 * y), offset));
}
