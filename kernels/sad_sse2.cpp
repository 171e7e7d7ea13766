#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "kernels/sad.h"

namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i row_sad(const uint8_t* a, const uint8_t* b) { return _mm_sad_epu8(load16(a), load16(b)); }

inline uint32_t total(__m128i sums)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8))));
}

// The SADs of rows 0 to 7 from cand and block, as eight 16-bit lanes (row
// 0 in lane 0). Each half row's SAD is below 2^11 and sits in the low word
// of its quadword: two signed packs gather the halves of four rows into one
// register, a multiply-add by one adds each row's halves, and a last pack
// puts the eight rows side by side.
inline __m128i row_sums_8(const uint8_t* cand, const uint8_t* block, int32_t stride)
{
    const auto row = [&](int32_t y) { return row_sad(cand + y * stride, block + y * stride); };
    const auto four_rows = [&](int32_t first) {
        const __m128i halves = _mm_packs_epi32(_mm_packs_epi32(row(first), row(first + 1)),
                                               _mm_packs_epi32(row(first + 2), row(first + 3)));
        return _mm_madd_epi16(halves, _mm_set1_epi16(1));
    };
    return _mm_packs_epi32(four_rows(0), four_rows(4));
}

// Running sums over the eight lanes: lane k holds lanes 0 to k added.
inline __m128i running_sums(__m128i s)
{
    s = _mm_add_epi16(s, _mm_slli_si128(s, 2));
    s = _mm_add_epi16(s, _mm_slli_si128(s, 4));
    return _mm_add_epi16(s, _mm_slli_si128(s, 8));
}

// The lane of the first set bit pair of a byte mask of 16-bit lanes.
inline int first_lane(uint32_t mask) { return std::countr_zero(mask) >> 1; }

}  // namespace

uint32_t sad_16x8_sse2(const uint8_t* cand, const sad_request* req)
{
    // Running sums stay below 8 * 4080 < 2^15: signed 16-bit compares hold,
    // and a limit clamped to that range sorts them as the limit itself does.
    const __m128i sums = running_sums(row_sums_8(cand, req->block, req->stride));
    const int16_t limit = static_cast<int16_t>(std::clamp<int32_t>(req->limit, -32768, 32767));
    const uint32_t below = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(_mm_set1_epi16(limit), sums)));
    // The first row whose sum reaches the limit, else the last row.
    const int row = first_lane((~below & 0xFFFFu) | 0x8000u);
    alignas(16) uint16_t at[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), sums);
    return at[row];
}

namespace {

// Whole SADs against a block held in registers for every candidate.
template <int ROWS, class Take>
Take sad_batch(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req, Take take)
{
    const int32_t stride = req->stride;
    __m128i block[ROWS];
    for (int y = 0; y < ROWS; ++y) block[y] = load16(req->block + y * stride);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* cand = plane + offsets[i];
        __m128i even = _mm_sad_epu8(load16(cand), block[0]);
        __m128i odd = _mm_sad_epu8(load16(cand + stride), block[1]);
        for (int y = 2; y < ROWS; y += 2) {
            even = _mm_add_epi64(even, _mm_sad_epu8(load16(cand + y * stride), block[y]));
            odd = _mm_add_epi64(odd, _mm_sad_epu8(load16(cand + (y + 1) * stride), block[y + 1]));
        }
        take(i, total(_mm_add_epi64(even, odd)));
    }
    return take;
}

template <int ROWS>
uint32_t sad_batch_low(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req)
{
    return sad_batch<ROWS>(plane, offsets, count, req, batch_first_low{}).packed;
}

}  // namespace

uint32_t sad_16x8_whole_sse2(const uint8_t* cand, const sad_request* req)
{
    // One candidate: the block's rows are read where they are, not copied
    // first as a batch does for the many candidates it compares.
    const int64_t stride = req->stride;
    const uint8_t* block = req->block;
    __m128i even = row_sad(cand, block), odd = row_sad(cand + stride, block + stride);
    for (int y = 2; y < 8; y += 2) {
        even = _mm_add_epi64(even, row_sad(cand + y * stride, block + y * stride));
        odd = _mm_add_epi64(odd, row_sad(cand + (y + 1) * stride, block + (y + 1) * stride));
    }
    return total(_mm_add_epi64(even, odd));
}

void sad_16x16_batch_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                          uint32_t* sads)
{
    sad_batch<16>(plane, offsets, count, req, batch_store{sads});
}

uint32_t sad_16x16_batch_low_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req)
{
    return sad_batch_low<16>(plane, offsets, count, req);
}

void sad_16x8_batch_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                         uint32_t* sads)
{
    sad_batch<8>(plane, offsets, count, req, batch_store{sads});
}

uint32_t sad_16x8_batch_low_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req)
{
    return sad_batch_low<8>(plane, offsets, count, req);
}

uint32_t sad_16x16_exit_sse2(const uint8_t* cand, const sad_request* req)
{
    // Running sums stay below 16 * 4080 < 2^16: unsigned 16-bit lanes,
    // compared as signed ones with the sign bit flipped.
    const int32_t stride = req->stride;
    const __m128i upper = running_sums(row_sums_8(cand, req->block, stride));
    const __m128i upper_total = _mm_unpackhi_epi64(_mm_shufflehi_epi16(upper, 0xFF), _mm_shufflehi_epi16(upper, 0xFF));
    const __m128i lower =
        _mm_add_epi16(upper_total, running_sums(row_sums_8(cand + 8 * stride, req->block + 8 * stride, stride)));
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i limit =
        _mm_xor_si128(_mm_set1_epi16(static_cast<int16_t>(std::clamp<int32_t>(req->limit, 0, 65535))), flip);
    const uint32_t below =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(limit, _mm_xor_si128(upper, flip)))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(limit, _mm_xor_si128(lower, flip)))) << 16;
    const int row = first_lane(~below | 0x80000000u);
    alignas(16) uint16_t at[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), upper);
    _mm_store_si128(reinterpret_cast<__m128i*>(at + 8), lower);
    return at[row];
}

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
