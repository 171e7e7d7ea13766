// AVX2 members of the searches' SADs. Compiled for AVX2 function by
// function, so that the rest of the library still runs on SSE2 processors;
// they are called only when set-up found AVX2 (KERNEL_CPU_AVX2).
#include <immintrin.h>

#include "kernels/sad.h"

namespace {

#define KOLVANE_AVX2 __attribute__((target("avx2")))

// The SADs of one row of 16 block samples at eight consecutive candidate
// columns, as eight 16-bit lanes in each half (low: block quads 0 and 1,
// high: quads 2 and 3). vmpsadbw sums four absolute differences at eight
// sliding positions; the low half slides over cand[0..14] and the high
// half over cand[8..22]. The high half is loaded from cand + 7 and shifted
// down a byte, so that nothing past the last candidate's row is read.
KOLVANE_AVX2 inline __m256i row_sads8(const uint8_t* cand, __m256i block_row)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cand));
    const __m128i high = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cand + 7)), 1);
    const __m256i ref = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    // imm 0x10: low half quad 0 at offset 0, high half quad 2 at offset 0;
    // imm 0x3D: low half quad 1 at offset 4, high half quad 3 at offset 4.
    return _mm256_add_epi16(_mm256_mpsadbw_epu8(ref, block_row, 0x10), _mm256_mpsadbw_epu8(ref, block_row, 0x3D));
}

// Each half-lane sum stays below ROWS * 2040 <= 32640 and the total below
// 65536: 16-bit lanes hold them, and the eight totals are stored as they are.
template <int ROWS>
KOLVANE_AVX2 void run8(const uint8_t* cand, const sad_request* req, uint16_t* sads)
{
    const int32_t stride = req->stride;
    const uint8_t* block = req->block;
    __m256i sum0 = _mm256_setzero_si256(), sum1 = _mm256_setzero_si256();
    for (int y = 0; y < ROWS; y += 2) {
        const __m256i b0 = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + y * stride)));
        const __m256i b1 = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + (y + 1) * stride)));
        sum0 = _mm256_add_epi16(sum0, row_sads8(cand + y * stride, b0));
        sum1 = _mm256_add_epi16(sum1, row_sads8(cand + (y + 1) * stride, b1));
    }
    const __m256i sum = _mm256_add_epi16(sum0, sum1);
    const __m128i total = _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), total);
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
template <int ROWS>
KOLVANE_AVX2 void batch(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                        uint32_t* sads)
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
        sads[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
    }
}

}  // namespace

KOLVANE_AVX2 void sad_16x16_batch_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count,
                                       const sad_request* req, uint32_t* sads)
{
    batch<16>(plane, offsets, count, req, sads);
}

KOLVANE_AVX2 void sad_16x8_batch_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count,
                                      const sad_request* req, uint32_t* sads)
{
    batch<8>(plane, offsets, count, req, sads);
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

KOLVANE_AVX2 void sad_16x16_run8_avx2(const uint8_t* cand, const sad_request* req, uint16_t* sads)
{
    run8<16>(cand, req, sads);
}

KOLVANE_AVX2 void sad_16x8_run8_avx2(const uint8_t* cand, const sad_request* req, uint16_t* sads)
{
    run8<8>(cand, req, sads);
}
