#include <emmintrin.h>

#include "kernels/sad.h"

namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i row_sad(const uint8_t* a, const uint8_t* b) { return _mm_sad_epu8(load16(a), load16(b)); }

inline uint32_t total(__m128i sums)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8))));
}

}  // namespace

uint32_t sad_16x16_sse2(const uint8_t* cand, const sad_request* req)
{
    const int32_t stride = req->stride;
    const uint8_t* block = req->block;
    __m128i sums = _mm_setzero_si128();
    for (int y = 0; y < 10; ++y) sums = _mm_add_epi32(sums, row_sad(cand + y * stride, block + y * stride));
    const uint32_t first = total(sums);
    if (static_cast<int32_t>(first) >= req->limit) return first;
    for (int y = 10; y < 16; ++y) sums = _mm_add_epi32(sums, row_sad(cand + y * stride, block + y * stride));
    return total(sums);
}

uint32_t sad_16_flat_sse2(const uint8_t* cand, const sad_request* req)
{
    const int32_t stride = req->stride;
    const uint8_t* block = req->block;
    const int32_t rows = req->rows;
    __m128i s0 = _mm_setzero_si128();
    __m128i s1 = _mm_setzero_si128();
    int y = 0;
    for (; y + 4 <= rows; y += 4) {
        s0 = _mm_add_epi32(s0, row_sad(cand + y * stride, block + 16 * y));
        s1 = _mm_add_epi32(s1, row_sad(cand + (y + 1) * stride, block + 16 * (y + 1)));
        s0 = _mm_add_epi32(s0, row_sad(cand + (y + 2) * stride, block + 16 * (y + 2)));
        s1 = _mm_add_epi32(s1, row_sad(cand + (y + 3) * stride, block + 16 * (y + 3)));
    }
    for (; y < rows; ++y) s0 = _mm_add_epi32(s0, row_sad(cand + y * stride, block + 16 * y));
    return total(_mm_add_epi32(s0, s1));
}
