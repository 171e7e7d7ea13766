/*
 * Scalar kernels that compare a 16-sample-wide block with candidate positions by sums of absolute
 * differences, built row by row from one helper. Single-candidate searches may stop at the
 * request's limit, batches pass each whole sum to a callable that stores it or keeps the lowest,
 * and runs cover eight neighbouring columns. The remaining functions work on 16-bit arrays,
 * finding a minimum with its place or flagging groups of sums close to the block's.
 */
#include <algorithm>

#include "kernels/sad.h"

namespace {

uint32_t row_sad_16(const uint8_t* a, const uint8_t* b)
{
    uint32_t sum = 0;
    for (int x = 0; x < 16; ++x) sum += static_cast<uint32_t>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
    return sum;
}

// A result below the limit is the whole SAD; one at or above it may cover only the first rows.
// With a limit of 1000 and rows of 300 each, the fourth row brings 1200 and ends the loop.
uint32_t sad_rows_with_exit(const uint8_t* cand, const sad_request* req, int rows)
{
    uint32_t sum = 0;
    const uint8_t* block = req->block;
    for (int y = 0; y < rows; ++y) {
        sum += row_sad_16(cand, block);
        // Compared as signed, so a negative limit stops after the first row.
        if (static_cast<int32_t>(sum) >= req->limit) return sum;
        cand += req->stride;
        block += req->stride;
    }
    return sum;
}

}  // namespace

uint32_t sad_16x16_c(const uint8_t* cand, const sad_request* req) { return sad_rows_with_exit(cand, req, 16); }

uint32_t sad_16x8_c(const uint8_t* cand, const sad_request* req) { return sad_rows_with_exit(cand, req, 8); }

namespace {

template <class Take>
Take sad_batch(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req, int32_t rows,
               Take take)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* cand = plane + offsets[i];
        uint32_t sum = 0;
        for (int32_t y = 0; y < rows; ++y) sum += row_sad_16(cand + y * req->stride, req->block + y * req->stride);
        take(i, sum);
    }
    // Returned because take was received by value: what it gathered would otherwise be lost to
    // sad_batch_low.
    return take;
}

uint32_t sad_batch_low(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                       int32_t rows)
{
    return sad_batch(plane, offsets, count, req, rows, batch_first_low{}).packed;
}

}  // namespace

void sad_16x16_batch_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                       uint32_t* sads)
{
    sad_batch(plane, offsets, count, req, 16, batch_store{sads});
}

void sad_16x8_batch_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                      uint32_t* sads)
{
    sad_batch(plane, offsets, count, req, 8, batch_store{sads});
}

uint32_t sad_16x16_batch_low_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req)
{
    return sad_batch_low(plane, offsets, count, req, 16);
}

uint32_t sad_16x8_batch_low_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req)
{
    return sad_batch_low(plane, offsets, count, req, 8);
}

namespace {

void sad_run8(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads, int32_t rows)
{
    uint32_t sums[8] = {};
    for (int32_t y = 0; y < rows; ++y) {
        // Tested before rows 4, 8 and 12. Sums never shrink, so once the smallest reaches the
        // limit no column can finish below it.
        if (y > 0 && (y & 3) == 0 && *std::min_element(sums, sums + 8) >= limit) {
            std::fill(sads, sads + 8, SAD_RUN8_NONE_BELOW);
            return;
        }
        for (int i = 0; i < 8; ++i) sums[i] += row_sad_16(cand + i + y * req->stride, req->block + y * req->stride);
    }
    // Sixteen rows of at most 4080 give 65280, which fits 16 bits.
    for (int i = 0; i < 8; ++i) sads[i] = static_cast<uint16_t>(sums[i]);
}

}  // namespace

void sad_16x16_run8_c(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads)
{
    sad_run8(cand, req, limit, sads, 16);
}

void sad_16x8_run8_c(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads)
{
    sad_run8(cand, req, limit, sads, 8);
}

// Needs n >= 1. The strict compare keeps the earliest of equals: {7, 3, 3} gives 3 << 16 | 1.
uint32_t low_u16_first_c(const uint16_t* v, int32_t n)
{
    int32_t at = 0;
    for (int32_t i = 1; i < n; ++i)
        if (v[i] < v[at]) at = i;
    return static_cast<uint32_t>(v[at]) << 16 | static_cast<uint32_t>(at);
}

// Here equals move the place on: {7, 3, 3} gives 3 << 16 | 2.
uint32_t low_u16_last_c(const uint16_t* v, int32_t n)
{
    int32_t at = 0;
    for (int32_t i = 1; i < n; ++i)
        if (v[i] <= v[at]) at = i;
    return static_cast<uint32_t>(v[at]) << 16 | static_cast<uint32_t>(at);
}

uint32_t sad_16_flat_c(const uint8_t* cand, const sad_request* req)
{
    uint32_t sum = 0;
    // Block rows lie 16 bytes apart, whatever the candidate's stride.
    for (int y = 0; y < req->rows; ++y) sum += row_sad_16(cand + y * req->stride, req->block + 16 * y);
    return sum;
}

// Bit i stands for group i, so count must not exceed 64.
uint64_t sum_bounds_below_c(const uint16_t* sums, int64_t step, int32_t count, uint32_t block_sum, uint32_t limit)
{
    uint64_t below = 0;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < 8; ++k) {
            const uint32_t s = sums[i * step + k];
            const uint32_t d = s > block_sum ? s - block_sum : block_sum - s;
            // One close sum of the eight suffices: 100 against 130 passes a limit of 31, not 30.
            if (d < limit) below |= uint64_t{1} << i;
        }
    return below;
}
