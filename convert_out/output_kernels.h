// The output kernels: one call converts a planar Y'CbCr picture into the
// single packed plane of a host picture.
//
// Every kernel has the same call form. The plane array is Y, Cb, Cr; the
// chroma stride is luma_stride >> 1. Row r of the destination lies at
// destination + r * destination_stride (negative: bottom-up). Pixels 2k and
// 2k + 1 share chroma sample k; a lone last pixel takes sample (width - 1) / 2.
// A kernel reads width luma and (width + 1) / 2 chroma samples of every row it
// uses, writes exactly width * bytes-per-pixel bytes into every row it
// converts, never reads the destination and keeps no state.
//
// Rows converted, by the suffix of the name:
//   _420p  4:2:0, frame-wise chroma: rows 0 .. 2*(height/2) - 1, row r from chroma row r/2
//   _420i  4:2:0, field-wise chroma: rows 0 .. 4*(height/4) - 1, row r from chroma row
//          2*(r/4) + r%2, the even rows first, then the odd rows
//   _422   4:2:2: rows 0 .. height - 1, row r from chroma row r
// A width or height that gives no row converts nothing. The rows left over by
// the 4:2:0 members are the dispatcher's to fill.
#pragma once

#include <cstdint>

using output_kernel = void (*)(uint8_t* destination, int32_t destination_stride,
                               int32_t luma_stride, const uint8_t* const planes[3],
                               int32_t width, int32_t height, uint64_t unused);

#define KOLVANE_OUTPUT_KERNEL(name)                                                             \
    void name(uint8_t* destination, int32_t destination_stride, int32_t luma_stride,            \
              const uint8_t* const planes[3], int32_t width, int32_t height, uint64_t unused)

// R32C: 32-bit B, G, R, 255 in the studio range.
KOLVANE_OUTPUT_KERNEL(out_bgrx32_studio_420p);
KOLVANE_OUTPUT_KERNEL(out_bgrx32_studio_420i);
KOLVANE_OUTPUT_KERNEL(out_bgrx32_studio_422);
// BGR4, BGRA, ARGB: 32-bit B, G, R, 255 in the full range.
KOLVANE_OUTPUT_KERNEL(out_bgrx32_420p);
KOLVANE_OUTPUT_KERNEL(out_bgrx32_420i);
KOLVANE_OUTPUT_KERNEL(out_bgrx32_422);
// BGR3: 24-bit B, G, R in the full range.
KOLVANE_OUTPUT_KERNEL(out_bgr24_420p);
KOLVANE_OUTPUT_KERNEL(out_bgr24_420i);
KOLVANE_OUTPUT_KERNEL(out_bgr24_422);
// R565: little-endian words, red 11-15, green 5-10, blue 0-4.
KOLVANE_OUTPUT_KERNEL(out_rgb565_420p);
KOLVANE_OUTPUT_KERNEL(out_rgb565_420i);
KOLVANE_OUTPUT_KERNEL(out_rgb565_422);
// R555: little-endian words, red 10-14, green 5-9, blue 0-4, bit 15 clear.
KOLVANE_OUTPUT_KERNEL(out_rgb555_420p);
KOLVANE_OUTPUT_KERNEL(out_rgb555_420i);
KOLVANE_OUTPUT_KERNEL(out_rgb555_422);
// YUY2, YUYV (and YuYv): bytes Y0, Cb, Y1, Cr per pair; a lone last pixel is Y, Cb.
KOLVANE_OUTPUT_KERNEL(out_yuy2_420p);
KOLVANE_OUTPUT_KERNEL(out_yuy2_420i);
KOLVANE_OUTPUT_KERNEL(out_yuy2_422);
// UYVY: bytes Cb, Y0, Cr, Y1 per pair; a lone last pixel is Cb, Y.
KOLVANE_OUTPUT_KERNEL(out_uyvy_420p);
KOLVANE_OUTPUT_KERNEL(out_uyvy_420i);
KOLVANE_OUTPUT_KERNEL(out_uyvy_422);

// YuYv has the byte order of YUY2: the same kernels under their own names.
inline constexpr output_kernel out_yuy2_alias_420p = out_yuy2_420p;
inline constexpr output_kernel out_yuy2_alias_420i = out_yuy2_420i;
inline constexpr output_kernel out_yuy2_alias_422 = out_yuy2_422;
