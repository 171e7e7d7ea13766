// AVX2 member of the half-pel neighbours' SADs: the SSE2 member's
// operations, compiled with three-operand encodings. Installed only when
// set-up found AVX2.
#include "kernels/halfpel.h"
#include "kernels/halfpel_rows_sse2.h"

#define KOLVANE_AVX2 __attribute__((target("avx2")))

KOLVANE_AVX2 void halfpel_neighbours_avx2(const uint8_t* ref, const uint8_t* block, int32_t stride, int32_t rows,
                                          uint32_t* out)
{
    halfpel_rows::neighbour_sads(ref, block, stride, rows, out);
}
