// Half-pel and bidirectional error kernels of motion estimation. Samples are
// interpolated as MPEG prediction does: (a + b + 1) >> 1 for one half-pel
// flag, (a + b + c + d + 2) >> 2 for both; the bidirectional average of two
// such samples is (s1 + s2 + 1) >> 1. All work on 16 columns.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"

// Layout of halfpel_planes' output: four planes (full, horizontal, vertical,
// diagonal) of 17 rows of 32 bytes, 17 used.
inline constexpr int HALFPEL_PLANE_PITCH = 32;
inline constexpr int HALFPEL_PLANE_SIZE = 544;

// Interpolated sample at p (p[1] to the right, p[stride] below).
inline uint32_t halfpel_sample(const uint8_t* p, int32_t stride, int32_t hx, int32_t hy)
{
    if (hx && hy) return (p[0] + p[1] + p[stride] + p[stride + 1] + 2u) >> 2;
    if (hx) return (p[0] + p[1] + 1u) >> 1;
    if (hy) return (p[0] + p[stride] + 1u) >> 1;
    return p[0];
}

// SAD over req->rows rows against req->block, both req->stride apart. The
// portable member tests the limit after every row at the full-pel position
// only; the SSE2 member always sums all rows.
uint32_t sad_halfpel_c(const uint8_t* ref, int32_t hx, int32_t hy, const sad_request* req);
uint32_t sad_halfpel_sse2(const uint8_t* ref, int32_t hx, int32_t hy, const sad_request* req);

// Writes rows + 1 rows of 17 samples of each plane into dst, reading
// rows + 2 source rows of 18 pixels. Bytes 17 to 31 of each row are kept.
void halfpel_planes_c(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t rows);
void halfpel_planes_sse2(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t rows);

// The SADs of the block (rows rows of 16, stride apart, like the reference's)
// at the full-pel position ref and its eight half-pel neighbours, into
// out[0..8]: the position itself, left, right, up, down, up-left, up-right,
// down-left and down-right, each interpolated as halfpel_sample does. Reads
// the reference from the line above ref to the line below the block's last,
// one pixel left of it to one right of its sixteenth column.
using halfpel_neighbours_fn = void (*)(const uint8_t* ref, const uint8_t* block, int32_t stride, int32_t rows,
                                       uint32_t* out);
void halfpel_neighbours_c(const uint8_t* ref, const uint8_t* block, int32_t stride, int32_t rows, uint32_t* out);
void halfpel_neighbours_sse2(const uint8_t* ref, const uint8_t* block, int32_t stride, int32_t rows, uint32_t* out);
// The AVX2 member needs a processor with AVX2.
void halfpel_neighbours_avx2(const uint8_t* ref, const uint8_t* block, int32_t stride, int32_t rows, uint32_t* out);

// SADs at ref, ref + 1, ref + stride and ref + stride + 1 against the block
// at req->block (rows 16 bytes apart), over req->rows rows.
void sad4_halfpel_c(const uint8_t* ref, const sad_request* req, uint32_t* out);
void sad4_halfpel_sse2(const uint8_t* ref, const sad_request* req, uint32_t* out);

// Squared error of the interpolated reference against cur, both stride apart;
// the members read the same pixels (17 columns only with hx, rows + 1 rows
// only with hy) and give the same sums.
uint32_t sse_halfpel_c(const uint8_t* ref, const uint8_t* cur, int32_t stride, int32_t hx, int32_t hy,
                       int32_t rows);
uint32_t sse_halfpel_sse2(const uint8_t* ref, const uint8_t* cur, int32_t stride, int32_t hx, int32_t hy,
                          int32_t rows);

// Absolute and squared error of the bidirectional average; 0 when rows < 1.
// The SSE2 members give the portable members' sums.
uint32_t sad_bidir_c(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                     int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows);
uint32_t sse_bidir_c(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                     int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows);
uint32_t sad_bidir_sse2(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                        int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows);
uint32_t sse_bidir_sse2(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                        int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows);
