// The walk shared by every output kernel: steps of one row (4:2:2) or two rows
// sharing a chroma row (4:2:0), groups of 16 pixels along a step, and a tail.
//
// A family supplies what differs between output formats:
//   bytes_per_pixel
//   chroma          the per-pair work done once for every row of a step
//   chroma_of(cb, cr)
//   put_pair(out, y0, y1, chroma)   writes 2 * bytes_per_pixel bytes
// The tail runs the same group into a scratch area from a copy of the samples
// that its pixels use, then copies out only the bytes of those pixels; so no
// sample past the width is read and no byte past width * bytes_per_pixel is
// written. A lone last pixel thus gets the first half of its pair's bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert_out/output_kernels.h"

enum class output_layout { frame_420, field_420, chroma_422 };

static_assert(std::endian::native == std::endian::little, "output words are stored little-endian");

inline void store_le32(uint8_t* out, uint32_t value)
{
    std::memcpy(out, &value, 4);
}

inline void store_le16(uint8_t* out, uint16_t value)
{
    std::memcpy(out, &value, 2);
}

namespace output_walk {

constexpr int32_t group_pixels = 16;
constexpr int32_t group_pairs = group_pixels / 2;

template <class Family, int Rows>
inline void convert_group(uint8_t* const out[Rows], const uint8_t* const luma[Rows],
                          const uint8_t* cb, const uint8_t* cr)
{
    constexpr int pair_bytes = 2 * Family::bytes_per_pixel;
#pragma GCC unroll 8
    for (int k = 0; k < group_pairs; ++k) {
        const typename Family::chroma c = Family::chroma_of(cb[k], cr[k]);
        for (int row = 0; row < Rows; ++row)
            Family::put_pair(out[row] + k * pair_bytes, luma[row][2 * k], luma[row][2 * k + 1], c);
    }
}

template <class Family, int Rows>
inline void convert_step(uint8_t* const out[Rows], const uint8_t* const luma[Rows],
                         const uint8_t* cb, const uint8_t* cr, int32_t width)
{
    constexpr int bpp = Family::bytes_per_pixel;
    int32_t x = 0;
    for (; x < width - (group_pixels - 1); x += group_pixels) {
        uint8_t* group_out[Rows];
        const uint8_t* group_luma[Rows];
        for (int row = 0; row < Rows; ++row) {
            group_out[row] = out[row] + ptrdiff_t(x) * bpp;
            group_luma[row] = luma[row] + x;
        }
        convert_group<Family, Rows>(group_out, group_luma, cb + x / 2, cr + x / 2);
    }
    if (x >= width) return;

    const int32_t rem = width - x;
    const int32_t rem_pairs = (rem + 1) / 2;
    uint8_t luma_copy[Rows][group_pixels] = {};
    uint8_t cb_copy[group_pairs] = {};
    uint8_t cr_copy[group_pairs] = {};
    uint8_t scratch[Rows][group_pixels * bpp];
    uint8_t* scratch_out[Rows];
    const uint8_t* scratch_luma[Rows];
    for (int row = 0; row < Rows; ++row) {
        std::memcpy(luma_copy[row], luma[row] + x, size_t(rem));
        scratch_out[row] = scratch[row];
        scratch_luma[row] = luma_copy[row];
    }
    std::memcpy(cb_copy, cb + x / 2, size_t(rem_pairs));
    std::memcpy(cr_copy, cr + x / 2, size_t(rem_pairs));
    convert_group<Family, Rows>(scratch_out, scratch_luma, cb_copy, cr_copy);
    for (int row = 0; row < Rows; ++row)
        std::memcpy(out[row] + ptrdiff_t(x) * bpp, scratch[row], size_t(rem) * bpp);
}

template <class T>
inline T* row_at(T* base, int32_t stride, int32_t row)
{
    return base + ptrdiff_t(stride) * row;
}

template <class Family, output_layout Layout>
void convert_picture(uint8_t* destination, int32_t destination_stride, int32_t luma_stride,
                     const uint8_t* const planes[3], int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return;
    const uint8_t* const y = planes[0];
    const uint8_t* const cb = planes[1];
    const uint8_t* const cr = planes[2];
    const int32_t chroma_stride = luma_stride >> 1;
    const int32_t s = luma_stride;
    const int32_t d = destination_stride;

    if constexpr (Layout == output_layout::chroma_422) {
        for (int32_t r = 0; r < height; ++r) {
            uint8_t* const out[1] = {row_at(destination, d, r)};
            const uint8_t* const luma[1] = {row_at(y, s, r)};
            convert_step<Family, 1>(out, luma, row_at(cb, chroma_stride, r),
                                    row_at(cr, chroma_stride, r), width);
        }
    } else if constexpr (Layout == output_layout::frame_420) {
        for (int32_t j = 0; j < height / 2; ++j) {
            uint8_t* const out[2] = {row_at(destination, d, 2 * j),
                                     row_at(destination, d, 2 * j + 1)};
            const uint8_t* const luma[2] = {row_at(y, s, 2 * j), row_at(y, s, 2 * j + 1)};
            convert_step<Family, 2>(out, luma, row_at(cb, chroma_stride, j),
                                    row_at(cr, chroma_stride, j), width);
        }
    } else {
        // Field by field: the even rows with the even chroma rows, then the odd ones.
        for (int32_t field = 0; field < 2; ++field) {
            for (int32_t m = 0; m < height / 4; ++m) {
                const int32_t r = 4 * m + field;
                const int32_t c = 2 * m + field;
                uint8_t* const out[2] = {row_at(destination, d, r), row_at(destination, d, r + 2)};
                const uint8_t* const luma[2] = {row_at(y, s, r), row_at(y, s, r + 2)};
                convert_step<Family, 2>(out, luma, row_at(cb, chroma_stride, c),
                                        row_at(cr, chroma_stride, c), width);
            }
        }
    }
}

}  // namespace output_walk

// Defines one kernel of the call form of output_kernels.h as a family walked
// in a layout.
#define KOLVANE_DEFINE_OUTPUT_KERNEL(name, family, layout)                                      \
    void name(uint8_t* destination, int32_t destination_stride, int32_t luma_stride,            \
              const uint8_t* const planes[3], int32_t width, int32_t height, uint64_t)           \
    {                                                                                            \
        output_walk::convert_picture<family, layout>(destination, destination_stride,            \
                                                     luma_stride, planes, width, height);        \
    }
