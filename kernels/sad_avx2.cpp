// AVX2 members of the searches' SADs. Compiled for AVX2 function by
// function, so that the rest of the library still runs on SSE2 processors;
// they are called only when set-up found AVX2 (KERNEL_CPU_AVX2).
#include <immintrin.h>

#include <algorithm>

#include "kernels/sad.h"

namespace {

#define KOLVANE_AVX2 __attribute__((target("avx2")))

// The SADs of one row of 16 block samples at eight consecutive candidate
// columns, as eight 16-bit lanes in each half (low: block quads 0 and 1,
// high: quads 2 and 3). vmpsadbw sums four absolute differences at eight
// sliding positions; the low half slides over cand[0..14] and the high
// half over cand[8..22]. The high half is loaded from cand + 7 and shifted
// down a byte, so that nothing past the last candidate's row is read.
// A row before the last reads cand[8..23] for the high half directly: byte
// 23 lies before the next row's candidates, still inside the blocks' span.
template <bool LAST_ROW>
KOLVANE_AVX2 inline __m256i row_sads8(const uint8_t* cand, __m256i block_row)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cand));
    const __m128i high = LAST_ROW ? _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cand + 7)), 1)
                                  : _mm_loadu_si128(reinterpret_cast<const __m128i*>(cand + 8));
    const __m256i ref = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    // imm 0x10: low half quad 0 at offset 0, high half quad 2 at offset 0;
    // imm 0x3D: low half quad 1 at offset 4, high half quad 3 at offset 4.
    return _mm256_add_epi16(_mm256_mpsadbw_epu8(ref, block_row, 0x10), _mm256_mpsadbw_epu8(ref, block_row, 0x3D));
}

// The eight sums of the two accumulators' halves.
KOLVANE_AVX2 inline __m128i run8_totals(__m256i sum0, __m256i sum1)
{
    const __m256i sum = _mm256_add_epi16(sum0, sum1);
    return _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

// Each half-lane sum stays below ROWS * 2040 <= 32640 and the total below
// 65536: 16-bit lanes hold them, and the eight totals are stored as they are.
// After every four rows but the last the smallest total so far is compared
// with the limit.
template <int ROWS>
KOLVANE_AVX2 void run8(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads)
{
    const int32_t stride = req->stride;
    const uint8_t* block = req->block;
    __m256i sum0 = _mm256_setzero_si256(), sum1 = _mm256_setzero_si256();
    const auto block_row = [&](int y) KOLVANE_AVX2 {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + y * stride)));
    };
    for (int y = 0; y < ROWS - 4; y += 4) {
        for (int k = y; k < y + 4; k += 2) {
            sum0 = _mm256_add_epi16(sum0, row_sads8<false>(cand + k * stride, block_row(k)));
            sum1 = _mm256_add_epi16(sum1, row_sads8<false>(cand + (k + 1) * stride, block_row(k + 1)));
        }
        if (static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(run8_totals(sum0, sum1))) & 0xffff) >= limit) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), _mm_set1_epi16(static_cast<int16_t>(SAD_RUN8_NONE_BELOW)));
            return;
        }
    }
    sum0 = _mm256_add_epi16(sum0, row_sads8<false>(cand + (ROWS - 4) * stride, block_row(ROWS - 4)));
    sum1 = _mm256_add_epi16(sum1, row_sads8<false>(cand + (ROWS - 3) * stride, block_row(ROWS - 3)));
    sum0 = _mm256_add_epi16(sum0, row_sads8<false>(cand + (ROWS - 2) * stride, block_row(ROWS - 2)));
    sum1 = _mm256_add_epi16(sum1, row_sads8<true>(cand + (ROWS - 1) * stride, block_row(ROWS - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), run8_totals(sum0, sum1));
}

// Rows p and p + stride of 16 pixels side by side.
KOLVANE_AVX2 inline __m256i row_pair(const uint8_t* p, int64_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// Whole SADs with two rows per register: the block's rows held in ROWS / 2
// registers (row 2j low, row 2j + 1 high), each candidate's pair of rows
// loaded beside each other, one vpsadbw per pair. The four 64-bit lanes add
// up to the SAD.
template <int ROWS, class Take>
KOLVANE_AVX2 Take batch(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req, Take take)
{
    const int64_t stride = req->stride;
    __m256i block[ROWS / 2];
    for (int j = 0; j < ROWS / 2; ++j) block[j] = row_pair(req->block + 2 * j * stride, stride);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* cand = plane + offsets[i];
        __m256i even = _mm256_sad_epu8(row_pair(cand, stride), block[0]);
        __m256i odd = _mm256_sad_epu8(row_pair(cand + 2 * stride, stride), block[1]);
        for (int j = 2; j < ROWS / 2; j += 2) {
            even = _mm256_add_epi64(even, _mm256_sad_epu8(row_pair(cand + 2 * j * stride, stride), block[j]));
            odd = _mm256_add_epi64(odd, _mm256_sad_epu8(row_pair(cand + 2 * (j + 1) * stride, stride), block[j + 1]));
        }
        const __m256i sum = _mm256_add_epi64(even, odd);
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        take(i, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)))));
    }
    return take;
}

template <int ROWS>
KOLVANE_AVX2 uint32_t batch_low(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req)
{
    return batch<ROWS>(plane, offsets, count, req, batch_first_low{}).packed;
}

KOLVANE_AVX2 inline __m256i load16(const uint16_t* v) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)); }

KOLVANE_AVX2 inline __m128i load8(const uint16_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }

// The lanes of v[at..at + WIDTH - 1] that hold want, two mask bits each.
template <int WIDTH>
KOLVANE_AVX2 inline uint32_t hits_at(const uint16_t* v, int32_t at, uint32_t want)
{
    if (WIDTH == 16)
        return static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi16(load16(v + at), _mm256_set1_epi16(static_cast<int16_t>(want)))));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(load8(v + at), _mm_set1_epi16(static_cast<int16_t>(want)))));
}

// (low << 16) | the place of its first (last) occurrence in v[0..n-1],
// n >= WIDTH, low known to occur.
template <bool LAST, int WIDTH>
KOLVANE_AVX2 inline uint32_t place_of(const uint16_t* v, int32_t n, uint32_t low)
{
    if (LAST) {
        for (int32_t i = n - WIDTH;; i -= WIDTH) {
            const int32_t at = std::max(i, 0);
            const uint32_t hits = hits_at<WIDTH>(v, at, low);
            if (hits) return low << 16 | static_cast<uint32_t>(at + (31 - __builtin_clz(hits)) / 2);
        }
    }
    for (int32_t i = 0;; i += WIDTH) {
        const int32_t at = std::min(i, n - WIDTH);
        const uint32_t hits = hits_at<WIDTH>(v, at, low);
        if (hits) return low << 16 | static_cast<uint32_t>(at + __builtin_ctz(hits) / 2);
    }
}

// The smallest of v[0..n-1] and the place of its first (or last) occurrence,
// n >= 8: the smallest value from lane-wise minima, then the first (last)
// group of lanes holding it. The group at the run's end is moved back to
// end there; it overlaps groups already seen, which held no hit.
template <bool LAST>
KOLVANE_AVX2 uint32_t low_u16(const uint16_t* v, int32_t n)
{
    uint32_t low;
    if (n >= 16) {
        __m256i m = load16(v);
        for (int32_t i = 16; i < n; i += 16) m = _mm256_min_epu16(m, load16(v + std::min(i, n - 16)));
        const __m128i m8 = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(m8))) & 0xffff;
    } else {
        const __m128i m8 = _mm_min_epu16(load8(v), load8(v + n - 8));
        low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(m8))) & 0xffff;
    }
    return n >= 16 ? place_of<LAST, 16>(v, n, low) : place_of<LAST, 8>(v, n, low);
}

// Runs shorter than eight, one value at a time.
template <bool LAST>
uint32_t low_u16_short(const uint16_t* v, int32_t n)
{
    int32_t at = 0;
    for (int32_t i = 1; i < n; ++i)
        if (LAST ? v[i] <= v[at] : v[i] < v[at]) at = i;
    return static_cast<uint32_t>(v[at]) << 16 | static_cast<uint32_t>(at);
}

}  // namespace

KOLVANE_AVX2 uint32_t low_u16_first_avx2(const uint16_t* v, int32_t n)
{
    return n < 8 ? low_u16_short<false>(v, n) : low_u16<false>(v, n);
}

KOLVANE_AVX2 uint32_t low_u16_last_avx2(const uint16_t* v, int32_t n)
{
    return n < 8 ? low_u16_short<true>(v, n) : low_u16<true>(v, n);
}

KOLVANE_AVX2 void sad_16x16_batch_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count,
                                       const sad_request* req, uint32_t* sads)
{
    batch<16>(plane, offsets, count, req, batch_store{sads});
}

KOLVANE_AVX2 uint32_t sad_16x16_batch_low_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count,
                                           const sad_request* req)
{
    return batch_low<16>(plane, offsets, count, req);
}

KOLVANE_AVX2 void sad_16x8_batch_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count,
                                      const sad_request* req, uint32_t* sads)
{
    batch<8>(plane, offsets, count, req, batch_store{sads});
}

KOLVANE_AVX2 uint32_t sad_16x8_batch_low_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count,
                                           const sad_request* req)
{
    return batch_low<8>(plane, offsets, count, req);
}

KOLVANE_AVX2 uint32_t sad_16x8_whole_avx2(const uint8_t* cand, const sad_request* req)
{
    const int64_t stride = req->stride;
    const uint8_t* block = req->block;
    __m256i even = _mm256_sad_epu8(row_pair(cand, stride), row_pair(block, stride));
    __m256i odd = _mm256_sad_epu8(row_pair(cand + 2 * stride, stride), row_pair(block + 2 * stride, stride));
    even = _mm256_add_epi64(even, _mm256_sad_epu8(row_pair(cand + 4 * stride, stride), row_pair(block + 4 * stride, stride)));
    odd = _mm256_add_epi64(odd, _mm256_sad_epu8(row_pair(cand + 6 * stride, stride), row_pair(block + 6 * stride, stride)));
    const __m256i sum = _mm256_add_epi64(even, odd);
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

KOLVANE_AVX2 void sad_16x16_run8_avx2(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads)
{
    run8<16>(cand, req, limit, sads);
}

KOLVANE_AVX2 void sad_16x8_run8_avx2(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads)
{
    run8<8>(cand, req, limit, sads);
}

// The sums reach 65280: their distances are taken unsigned, the larger
// less the smaller. A distance d lies below the limit where d equals
// min(d, limit - 1); no distance lies below a limit of 0. The groups' loads
// do not wait on one another.
KOLVANE_AVX2 uint64_t sum_bounds_below_avx2(const uint16_t* sums, int64_t step, int32_t count, uint32_t block_sum,
                                            uint32_t limit)
{
    if (limit == 0) return 0;
    const __m256i b = _mm256_set1_epi16(static_cast<int16_t>(block_sum));
    const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(limit, 65536) - 1));
    // The movemask of a group's distances: two bits a distance below.
    const auto passing = [&](__m256i v) KOLVANE_AVX2 {
        const __m256i distance = _mm256_sub_epi16(_mm256_max_epu16(v, b), _mm256_min_epu16(v, b));
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(distance, top), distance)));
    };
    uint64_t below = 0;
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {  // two groups a register
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i * step));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + (i + 1) * step));
        const uint32_t bits = passing(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1));
        below |= static_cast<uint64_t>((bits & 0xffff) != 0) << i;
        below |= static_cast<uint64_t>((bits >> 16) != 0) << (i + 1);
    }
    if (i < count) {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i * step));
        below |= static_cast<uint64_t>((passing(_mm256_castsi128_si256(last)) & 0xffff) != 0) << i;
    }
    return below;
}
