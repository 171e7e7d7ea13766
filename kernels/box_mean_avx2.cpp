// The mean plane in AVX2: the SSE2 member's ring of horizontal 16-pixel
// sums and running vertical 8-row sums, sixteen positions per register, the
// positions short of a last sixteen eight at a time and then one by one.
// Every sum is the portable member's, so the planes are identical. Compiled
// for AVX2 function by function; installed only when set-up found AVX2.
#include <immintrin.h>

#include "kernels/block_measures.h"
#include "kernels/box_mean_sums_sse2.h"
#include "kernels/box_mean_work.h"

namespace {

using namespace box_mean;

#define KOLVANE_AVX2 __attribute__((target("avx2")))

KOLVANE_AVX2 inline __m128i load16(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The 16-pixel sums at positions x .. x + 15 of a row, from r[x .. x + 30]
// only, positions x .. x + 7 in the low half and x + 8 .. x + 15 in the
// high half: in each half the sum at its first position (one vpsadbw), then
// each next sum adds the pixel that enters and drops the one that leaves,
// as a running sum over the half's lanes.
KOLVANE_AVX2 inline __m256i horizontal_sums16(const uint8_t* r)
{
    const __m128i low = load16(r);
    const __m128i high = load16(r + 8);
    __m256i sum = _mm256_sad_epu8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                                  _mm256_setzero_si256());
    sum = _mm256_add_epi64(sum, _mm256_srli_si256(sum, 8));  // below 2^12
    const __m256i base = _mm256_shuffle_epi32(_mm256_shufflelo_epi16(sum, 0), 0);
    // Lane k > 0 of each half: r[first + 15 + k] - r[first + k - 1]; lane 0: 0.
    const __m256i entering = _mm256_cvtepu8_epi16(load16(r + 15));
    const __m256i leaving = _mm256_slli_si256(_mm256_cvtepu8_epi16(low), 2);
    __m256i step = _mm256_sub_epi16(entering, leaving);
    step = _mm256_and_si256(step, _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0));
    step = _mm256_add_epi16(step, _mm256_slli_si256(step, 2));
    step = _mm256_add_epi16(step, _mm256_slli_si256(step, 4));
    step = _mm256_add_epi16(step, _mm256_slli_si256(step, 8));
    return _mm256_add_epi16(base, step);
}

// Row y's horizontal sums into h; with old (the row eight above), vertical
// moves down by one row and the means go to out; without, the first rows
// only add up.
template <bool ROLL>
KOLVANE_AVX2 void row_step(const uint8_t* row, int32_t positions, uint16_t* h, const uint16_t* old,
                           uint16_t* vertical, uint8_t* out)
{
    int32_t x = 0;
    for (; x + 16 <= positions; x += 16) {
        const __m256i sums = horizontal_sums16(row + x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x), sums);
        __m256i v = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(vertical + x)), sums);
        if constexpr (ROLL) v = _mm256_sub_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(vertical + x), v);
        if constexpr (ROLL) {
            const __m256i means = _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(63)), 7);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(means, means), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
        }
    }
    if (x + 8 <= positions) {
        const __m128i sums = horizontal_sums8(row + x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + x), sums);
        __m128i v = _mm_add_epi16(load16(vertical + x), sums);
        if constexpr (ROLL) v = _mm_sub_epi16(v, load16(old + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vertical + x), v);
        if constexpr (ROLL) {
            const __m128i means = _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(63)), 7);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(means, means));
        }
        x += 8;
    }
    for (; x < positions; ++x) {
        h[x] = static_cast<uint16_t>(horizontal_sum(row + x));
        vertical[x] = static_cast<uint16_t>(vertical[x] + h[x] - (ROLL ? old[x] : 0));
        if constexpr (ROLL) out[x] = box_value(vertical[x]);
    }
}

}  // namespace

void box_mean_16x8_avx2(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width,
                        int32_t height, uint16_t* work)
{
    const int32_t positions = width - BOX_WIDTH + 1;
    run_box_mean(memory, dst, src, stride, width, height, work,
                 [&](auto roll, const uint8_t* row, uint16_t* h, const uint16_t* old, uint16_t* vertical, uint8_t* out) {
                     row_step<decltype(roll)::value>(row, positions, h, old, vertical, out);
                 });
}
