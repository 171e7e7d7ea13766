// Full-pel SAD kernels of the motion searches. A result below the request's
// limit is the exact SAD; otherwise it is some value at or above the limit
// (the sum where the member stopped, or the full sum).
#pragma once

#include <cstdint>

#include "kernels/halfpel.h"
#include "kernels/kernel_table.h"

// 16 or 8 rows of 16 pixels, candidate and block rows both req->stride
// apart; the portable members stop after the first row whose running sum
// reaches the limit, sad_16x16_sse2 tests it once after 10 rows.
uint32_t sad_16x16_c(const uint8_t* cand, const sad_request* req);
uint32_t sad_16x8_c(const uint8_t* cand, const sad_request* req);
uint32_t sad_16x16_sse2(const uint8_t* cand, const sad_request* req);

// The row-by-row limit test of the portable members in SSE2: the result is
// the portable member's on every input (the running sum at the first row
// that reaches the limit, else the full sum). All rows are read.
uint32_t sad_16x8_sse2(const uint8_t* cand, const sad_request* req);
uint32_t sad_16x16_exit_sse2(const uint8_t* cand, const sad_request* req);

// The whole SADs of count candidates at plane + offsets[i] (16 or 8 rows of
// 16 pixels, rows req->stride apart, like the block's), the limit not read.
// Where only whether a SAD lies below a limit counts, they decide as
// sad_16x16 and sad_16x8 do.
using sad_batch_fn = void (*)(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                              uint32_t* sads);
void sad_16x16_batch_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                       uint32_t* sads);
void sad_16x8_batch_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                      uint32_t* sads);
void sad_16x16_batch_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                          uint32_t* sads);
void sad_16x8_batch_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                         uint32_t* sads);
// The smallest of the same whole SADs and the first of the candidates that
// gives it, as (sad << 16) | i, count at most 65535; (65535 << 16) for no
// candidate. The walks settle a ring's batch with it.
using sad_batch_low_fn = uint32_t (*)(const uint8_t* plane, const int64_t* offsets, int32_t count,
                                      const sad_request* req);
uint32_t sad_16x16_batch_low_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req);
uint32_t sad_16x8_batch_low_c(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req);
uint32_t sad_16x16_batch_low_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req);
uint32_t sad_16x8_batch_low_sse2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req);
uint32_t sad_16x16_batch_low_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req);
uint32_t sad_16x8_batch_low_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req);

// What the batch members do with each candidate's SAD: store it, or keep the
// smallest (sad << 16) | i, which is the smallest SAD at its first candidate,
// one compare a candidate and no branch on the SAD.
struct batch_store {
    uint32_t* sads;
    void operator()(int32_t i, uint32_t sad) const { sads[i] = sad; }
};
struct batch_first_low {
    uint32_t packed = 0xffff0000u;
    void operator()(int32_t i, uint32_t sad)
    {
        const uint32_t key = (sad << 16) | static_cast<uint32_t>(i);
        packed = key < packed ? key : packed;
    }
};

// The same with two rows per AVX2 register; they need a processor with AVX2.
void sad_16x16_batch_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                          uint32_t* sads);
void sad_16x8_batch_avx2(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                         uint32_t* sads);
// The whole SADs of the eight candidates at cand + 0 to cand + 7 (16 or 8
// rows of 16 pixels, rows req->stride apart, like the block's), into
// sads[0..7] (a whole SAD is at most 65280); req->limit is not read. Where
// after 4, 8 or 12 rows the sums so far of all eight reach limit, none of
// their SADs lies below it: the member stops there and stores
// SAD_RUN8_NONE_BELOW in all eight instead (limit 65535 never stops it).
// Reads nothing beyond the eight candidates' blocks. The AVX2 members need
// a processor with AVX2.
inline constexpr uint16_t SAD_RUN8_NONE_BELOW = 65535;
using sad_run8_fn = void (*)(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads);
void sad_16x16_run8_c(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads);
void sad_16x8_run8_c(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads);
void sad_16x16_run8_avx2(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads);
void sad_16x8_run8_avx2(const uint8_t* cand, const sad_request* req, uint32_t limit, uint16_t* sads);
// The smallest of the n (1 <= n < 65536) values v[0..n-1] and where it
// stands, as (value << 16) | index: the index of its first occurrence
// (_first) or of its last (_last). Reads nothing outside v[0..n-1]. The
// AVX2 members need a processor with AVX2.
using low_u16_fn = uint32_t (*)(const uint16_t* v, int32_t n);
uint32_t low_u16_first_c(const uint16_t* v, int32_t n);
uint32_t low_u16_last_c(const uint16_t* v, int32_t n);
uint32_t low_u16_first_avx2(const uint16_t* v, int32_t n);
uint32_t low_u16_last_avx2(const uint16_t* v, int32_t n);
// A SAD is at least the difference between the sums of block and
// candidate. Groups of eight candidates whose block sums stand at
// sums[i * step + k], k = 0 to 7, for the groups i = 0 to count - 1 (count
// <= 64): bit i of the result is set where some |sums[i * step + k] -
// block_sum| of group i lies below limit, so that its SADs may. The AVX2
// member needs a processor with AVX2.
using sum_bounds_below_fn = uint64_t (*)(const uint16_t* sums, int64_t step, int32_t count, uint32_t block_sum,
                                         uint32_t limit);
uint64_t sum_bounds_below_c(const uint16_t* sums, int64_t step, int32_t count, uint32_t block_sum, uint32_t limit);
uint64_t sum_bounds_below_avx2(const uint16_t* sums, int64_t step, int32_t count, uint32_t block_sum, uint32_t limit);
// One whole SAD of 8 rows, the limit not read (the AVX2 member needs a
// processor with AVX2).
uint32_t sad_16x8_whole_sse2(const uint8_t* cand, const sad_request* req);
uint32_t sad_16x8_whole_avx2(const uint8_t* cand, const sad_request* req);

// The SAD members of the full-pel walks beside the kernel table, chosen by
// the same feature word.
struct search_sads {
    // The whole SADs of the walks' candidates, 16 and 8 rows: the walks only
    // ask whether a SAD lies below their limit, which whole sums decide as
    // the kernel table's members do.
    sad_batch_fn walk_sads_16;
    sad_batch_fn walk_sads_8;
    // The smallest of those SADs and its first candidate, for a ring's batch.
    sad_batch_low_fn walk_low_16;
    sad_batch_low_fn walk_low_8;
    // The 8-row SAD of their other measures, for the same reason.
    sad_fn search_sad_8;
    // Eight SADs at consecutive positions, 16 and 8 rows, whole unless none
    // of them can come below the walk's limit, for the walks that measure
    // every position; null where the processor has no member that computes
    // them faster than one by one.
    sad_run8_fn dense_run8_16;
    sad_run8_fn dense_run8_8;
    // The smallest of a run of those SADs and its first or last place: the
    // dense walks settle a leg with it, in walking order.
    low_u16_fn dense_low_first;
    low_u16_fn dense_low_last;
    // The block-sum bounds of groups of eight consecutive positions, with
    // which the dense walks pass over the groups that cannot hold a SAD
    // below their limit.
    sum_bounds_below_fn dense_sum_bounds;
    // The half-pel refinement's SADs of a full-pel result and its eight
    // half-pel neighbours.
    halfpel_neighbours_fn halfpel_neighbours;
};

// Installs the portable members, then the SSE2 ones under the SSE2 bit and
// the AVX2 ones under both the SSE2 and the AVX2 bit.
void search_sads_init(search_sads* sads, uint32_t cpu_flags);

// req->rows rows of 16 pixels against a block whose rows are 16 bytes apart;
// the limit is not read.
uint32_t sad_16_flat_c(const uint8_t* cand, const sad_request* req);
uint32_t sad_16_flat_sse2(const uint8_t* cand, const sad_request* req);
