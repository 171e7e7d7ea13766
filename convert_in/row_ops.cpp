#include "convert_in/row_ops.h"

#include "convert_in/pixel_io.h"

// Both filters work on four bytes per 32-bit word; the masks keep every lane
// from carrying into its neighbour, so the word results equal the byte ones.

void row_average(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t wa = load32le(a + i);
        const uint32_t wb = load32le(b + i);
        store32le(dst + i,
                  ((wa | wb) & 0x01010101u) + ((wa >> 1) & 0x7F7F7F7Fu) + ((wb >> 1) & 0x7F7F7F7Fu));
    }
    for (; i < n; ++i)
        dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

void row_blend_3_1(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t wa = load32le(a + i);
        const uint32_t wb = load32le(b + i);
        // Bytes 0 and 2 in 16-bit lanes, results in the low byte of each lane.
        const uint32_t even =
            ((3 * (wa & 0x00FF00FFu) + (wb & 0x00FF00FFu) + 0x00020002u) >> 2) & 0x00FF00FFu;
        // Bytes 1 and 3 pre-shifted by 2, results in the high byte of each lane.
        const uint32_t odd =
            (3 * ((wa >> 2) & 0x3FC03FC0u) + ((wb >> 2) & 0x3FC03FC0u) + 0x00800080u) & 0xFF00FF00u;
        store32le(dst + i, even | odd);
    }
    for (; i < n; ++i)
        dst[i] = static_cast<uint8_t>((3 * a[i] + b[i] + 2) >> 2);
}
