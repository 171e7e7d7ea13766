/*
 * Builds half-pel predictions from one template whose parameters choose horizontal interpolation,
 * vertical interpolation and averaging into the destination. Each exported function is one
 * instance, so these choices cost no branch inside the loops. The template works down the block in
 * strips eight columns wide, then finishes the remaining columns with the scalar halfpel_sample,
 * which rounds the same way.
 */
#include "kernels/halfpel_pred_sse2.h"

#include <emmintrin.h>

#include "kernels/halfpel_sample.h"

namespace {

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// a + b of eight pixel pairs in 16-bit lanes.
inline __m128i pair_sum(const uint8_t* p)
{
    // A pair sum reaches 510, so the bytes are widened to 16 bits before they are added.
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi16(_mm_unpacklo_epi8(load8(p), zero), _mm_unpacklo_epi8(load8(p + 1), zero));
}

// Eight columns at a time: (a + b + 1) >> 1 is _mm_avg_epu8, the four-sample
// mean is taken in 16 bits, and averaging into dst is _mm_avg_epu8 again.
template <int HX, int HY, bool AVERAGE>
void predict(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride, int32_t dst_stride)
{
    // Rounds the width down to a multiple of eight: 20 gives 16 vector columns and leaves 4 for
    // the scalar loop, while a width of 4 is handled by that loop alone.
    const int32_t wide = width & ~7;
    for (int32_t i = 0; i < wide; i += 8) {
        const uint8_t* s = src + i;
        uint8_t* d = dst + i;
        __m128i upper_pairs{};
        // The first row's sums are taken before the loop; afterwards each row's lower sums become
        // the next row's upper ones, so every source row is widened once per strip.
        if constexpr (HX && HY) upper_pairs = pair_sum(s);
        for (int32_t j = 0; j < height; ++j, s += src_stride, d += dst_stride) {
            __m128i v;
            if constexpr (HX && HY) {
                const __m128i lower_pairs = pair_sum(s + src_stride);
                const __m128i sum = _mm_add_epi16(_mm_add_epi16(upper_pairs, lower_pairs), _mm_set1_epi16(2));
                // The largest sum is 4 * 255 + 2 = 1022, which shifts down to 255, so the pack
                // never has to clamp.
                v = _mm_packus_epi16(_mm_srli_epi16(sum, 2), _mm_setzero_si128());
                upper_pairs = lower_pairs;
            } else if constexpr (HX) {
                v = _mm_avg_epu8(load8(s), load8(s + 1));
            } else if constexpr (HY) {
                v = _mm_avg_epu8(load8(s), load8(s + src_stride));
            } else {
                v = load8(s);
            }
            // This must follow the interpolation: the sample is rounded first and then averaged
            // with the old destination, as the scalar tail does.
            if constexpr (AVERAGE) v = _mm_avg_epu8(v, load8(d));
            store8(d, v);
        }
    }
    if (wide == width) return;
    for (int32_t j = 0; j < height; ++j) {
        // The row offset is widened before the multiplication, so a large product is formed in 64
        // bits.
        const uint8_t* s = src + static_cast<int64_t>(j) * src_stride;
        uint8_t* d = dst + static_cast<int64_t>(j) * dst_stride;
        for (int32_t i = wide; i < width; ++i) {
            const int v = halfpel_sample<HX, HY>(s + i, src_stride);
            d[i] = static_cast<uint8_t>(AVERAGE ? (v + d[i] + 1) >> 1 : v);
        }
    }
}

}  // namespace

void pred_copy_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 0, false>(s, d, w, h, ss, ds);
}
void pred_copy_avg_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 0, true>(s, d, w, h, ss, ds);
}
void pred_v_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 1, false>(s, d, w, h, ss, ds);
}
void pred_v_avg_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 1, true>(s, d, w, h, ss, ds);
}
void pred_h_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 0, false>(s, d, w, h, ss, ds);
}
void pred_h_avg_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 0, true>(s, d, w, h, ss, ds);
}
void pred_hv_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 1, false>(s, d, w, h, ss, ds);
}
void pred_hv_avg_sse2(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 1, true>(s, d, w, h, ss, ds);
}
