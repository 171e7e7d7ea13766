// The mean plane in SSE2: the portable member's ring of horizontal 16-pixel
// sums and running vertical 8-row sums, eight positions per register. Every
// sum is the portable member's, so the planes are identical.
#include <emmintrin.h>

#include "kernels/block_measures.h"
#include "kernels/box_mean_sums_sse2.h"
#include "kernels/box_mean_work.h"

namespace {

using namespace box_mean;

// Row y's horizontal sums into h; with old (the row eight above), vertical
// moves down by one row and the means go to out; without, the first rows
// only add up. Positions from whole below are left to the scalar tail.
template <bool ROLL>
void row_step(const uint8_t* row, int32_t positions, int32_t whole, uint16_t* h, const uint16_t* old,
              uint16_t* vertical, uint8_t* out)
{
    const __m128i rounding = _mm_set1_epi16(63);
    int32_t x = 0;
    for (; x < whole; x += 8) {
        const __m128i sums = horizontal_sums8(row + x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + x), sums);
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vertical + x));
        v = _mm_add_epi16(v, sums);
        if constexpr (ROLL) v = _mm_sub_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(old + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vertical + x), v);
        if constexpr (ROLL) {
            const __m128i means = _mm_srli_epi16(_mm_add_epi16(v, rounding), 7);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(means, means));
        }
    }
    for (; x < positions; ++x) {
        h[x] = static_cast<uint16_t>(horizontal_sum(row + x));
        vertical[x] = static_cast<uint16_t>(vertical[x] + h[x] - (ROLL ? old[x] : 0));
        if constexpr (ROLL) out[x] = box_value(vertical[x]);
    }
}

}  // namespace

void box_mean_16x8_sse2(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width,
                        int32_t height, uint16_t* work)
{
    const int32_t positions = width - BOX_WIDTH + 1;
    const int32_t whole = positions & ~7;
    run_box_mean(memory, dst, src, stride, width, height, work,
                 [&](auto roll, const uint8_t* row, uint16_t* h, const uint16_t* old, uint16_t* vertical, uint8_t* out) {
                     row_step<decltype(roll)::value>(row, positions, whole, h, old, vertical, out);
                 });
}
