/*
 * Computes the half-pel error measures and planes in portable scalar code, one sample at a time
 * over 16 columns, or 17 for the planes. Samples come from halfpel_sample, except where four
 * full-pel positions are compared directly, and the errors go through abs_diff. The functions
 * share no state and write only through their output pointers. Both bidirectional measures run the
 * same loop and differ only in the function applied to each difference.
 */
#include "kernels/halfpel.h"

namespace {

// The operands are unsigned, so the larger must come first: 3 - 5 would wrap to a huge value.
inline uint32_t abs_diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

uint32_t sad_halfpel_c(const uint8_t* ref, int32_t hx, int32_t hy, const sad_request* req)
{
    const int32_t stride = req->stride;
    const uint8_t* block = req->block;
    const bool full_pel = !hx && !hy;
    uint32_t sum = 0;
    for (int y = 0; y < req->rows; ++y) {
        for (int x = 0; x < 16; ++x) sum += abs_diff(halfpel_sample(ref + x, stride, hx, hy), block[x]);
        // The sum never shrinks, so once it reaches the limit the remaining rows cannot bring it
        // back under. The value returned is then a partial sum, at least the limit but not
        // necessarily the block's full SAD.
        if (full_pel && static_cast<int32_t>(sum) >= req->limit) return sum;
        ref += stride;
        block += stride;
    }
    return sum;
}

void halfpel_planes_c(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t rows)
{
    for (int plane = 0; plane < 4; ++plane) {
        const int hx = plane & 1;
        const int hy = plane >> 1;
        uint8_t* out = dst + plane * HALFPEL_PLANE_SIZE;
        // The bound is inclusive to give rows + 1 rows: for rows = 16, plane 3 (hx = hy = 1) fills
        // 17 rows from byte 1632.
        for (uint32_t y = 0; y <= rows; ++y)
            for (int x = 0; x < 17; ++x)
                out[y * HALFPEL_PLANE_PITCH + x] =
                    static_cast<uint8_t>(halfpel_sample(src + y * stride + x, stride, hx, hy));
    }
}

void halfpel_neighbours_c(const uint8_t* ref, const uint8_t* block, int32_t stride, int32_t rows, uint32_t* out)
{
    // Half-pel offsets of the nine positions, in output order.
    static constexpr int8_t offsets[9][2] = {{0, 0},  {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                             {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int k = 0; k < 9; ++k) {
        const int32_t dx = offsets[k][0], dy = offsets[k][1];
        // The interpolation starts at the pixel up and left of a negative offset.
        const uint8_t* at = ref + (dy < 0 ? -stride : 0) + (dx < 0 ? -1 : 0);
        uint32_t sum = 0;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                // The flags say only whether an axis is interpolated, since at already holds the
                // sign. For {1, -1}, at is one line up and the sample averages columns x and x + 1
                // of that line and of ref's.
                const uint32_t v = halfpel_sample(at + y * stride + x, stride, dx != 0, dy != 0);
                sum += abs_diff(v, block[y * stride + x]);
            }
        out[k] = sum;
    }
}

void sad4_halfpel_c(const uint8_t* ref, const sad_request* req, uint32_t* out)
{
    const int32_t stride = req->stride;
    const uint8_t* const positions[4] = {ref, ref + 1, ref + stride, ref + stride + 1};
    for (int n = 0; n < 4; ++n) {
        uint32_t sum = 0;
        // The reference advances by stride, but the block is packed at 16 bytes a row, unlike the
        // one sad_halfpel_c reads.
        for (int y = 0; y < req->rows; ++y)
            for (int x = 0; x < 16; ++x) sum += abs_diff(positions[n][y * stride + x], req->block[16 * y + x]);
        out[n] = sum;
    }
}

uint32_t sse_halfpel_c(const uint8_t* ref, const uint8_t* cur, int32_t stride, int32_t hx, int32_t hy,
                       int32_t rows)
{
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t d = abs_diff(halfpel_sample(ref + y * stride + x, stride, hx, hy), cur[y * stride + x]);
            sum += d * d;
        }
    return sum;
}

namespace {

template <typename Measure>
uint32_t bidir_error(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                     int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows, Measure measure)
{
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 16; ++x) {
            const int32_t offset = y * stride + x;
            const uint32_t s1 = halfpel_sample(ref1 + offset, stride, hx1, hy1);
            const uint32_t s2 = halfpel_sample(ref2 + offset, stride, hx2, hy2);
            // Each sample is rounded before the two are averaged, so the roundings add up: s1 = 1
            // and s2 = 2, itself from the pair 1 and 2, give 2 although the exact mean is 1.25.
            sum += measure(abs_diff((s1 + s2 + 1) >> 1, cur[offset]));
        }
    return sum;
}

}  // namespace

uint32_t sad_bidir_c(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                     int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows)
{
    return bidir_error(ref1, ref2, cur, stride, hx1, hy1, hx2, hy2, rows, [](uint32_t d) { return d; });
}

uint32_t sse_bidir_c(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                     int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows)
{
    return bidir_error(ref1, ref2, cur, stride, hx1, hy1, hx2, hy2, rows, [](uint32_t d) { return d * d; });
}
