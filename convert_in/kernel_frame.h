// The frame shared by every packed Y'CbCr and RGB input member: the walk over
// rows for the three layouts, over pixel pairs in steps of 16 pixels, and the
// row tail of 1 to 7 pairs, which runs the same step on staging buffers so
// that no byte past the last pair of a row is read or written.
//
// A family supplies the arithmetic of one step of 8 pairs:
//   static constexpr int bytes_per_pixel;
//   static void step_two_rows(const uint8_t* upper, const uint8_t* lower,
//                             uint8_t* luma_upper, uint8_t* luma_lower,
//                             uint8_t* cb, uint8_t* cr);   // 4:2:0
//   static void step_one_row(const uint8_t* row, uint8_t* luma,
//                            uint8_t* cb, uint8_t* cr);    // 4:2:2
// reading 16 * bytes_per_pixel bytes per row, writing 16 luma bytes per row
// and 8 bytes per chroma plane.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A packed or RGB member: source at the first pixel to convert, strides in
// bytes (signed), planes Y, Cb, Cr (chroma stride dst_stride >> 1), width and
// height already clipped.
using input_member = void (*)(const uint8_t* src, std::ptrdiff_t src_stride,
                              std::ptrdiff_t dst_stride, uint8_t* const planes[3],
                              int32_t width, int32_t height);

enum class input_layout {
    frame_420, // rows 2j and 2j+1 give chroma row j
    field_420, // rows 4q+f and 4q+f+2 give chroma row 2q+f
    planar_422 // row r gives chroma row r
};

template <class F>
concept input_family = requires(const uint8_t* s, uint8_t* d) {
    { F::bytes_per_pixel } -> std::convertible_to<int>;
    F::step_two_rows(s, s, d, d, d, d);
    F::step_one_row(s, d, d, d);
};

namespace kernel_frame {

inline constexpr int32_t step_pairs = 8;

template <input_family F>
void convert_two_rows(const uint8_t* upper, const uint8_t* lower, uint8_t* luma_upper,
                      uint8_t* luma_lower, uint8_t* cb, uint8_t* cr, int32_t pairs)
{
    constexpr int32_t pair_bytes = 2 * F::bytes_per_pixel;
    int32_t i = 0;
    for (; i <= pairs - step_pairs; i += step_pairs)
        F::step_two_rows(upper + i * pair_bytes, lower + i * pair_bytes, luma_upper + 2 * i,
                         luma_lower + 2 * i, cb + i, cr + i);
    if (i < pairs) {
        const std::size_t m = static_cast<std::size_t>(pairs - i);
        uint8_t in_upper[step_pairs * pair_bytes] = {};
        uint8_t in_lower[step_pairs * pair_bytes] = {};
        uint8_t out_upper[2 * step_pairs], out_lower[2 * step_pairs];
        uint8_t out_cb[step_pairs], out_cr[step_pairs];
        std::memcpy(in_upper, upper + i * pair_bytes, m * pair_bytes);
        std::memcpy(in_lower, lower + i * pair_bytes, m * pair_bytes);
        F::step_two_rows(in_upper, in_lower, out_upper, out_lower, out_cb, out_cr);
        std::memcpy(luma_upper + 2 * i, out_upper, 2 * m);
        std::memcpy(luma_lower + 2 * i, out_lower, 2 * m);
        std::memcpy(cb + i, out_cb, m);
        std::memcpy(cr + i, out_cr, m);
    }
}

template <input_family F>
void convert_one_row(const uint8_t* row, uint8_t* luma, uint8_t* cb, uint8_t* cr, int32_t pairs)
{
    constexpr int32_t pair_bytes = 2 * F::bytes_per_pixel;
    int32_t i = 0;
    for (; i <= pairs - step_pairs; i += step_pairs)
        F::step_one_row(row + i * pair_bytes, luma + 2 * i, cb + i, cr + i);
    if (i < pairs) {
        const std::size_t m = static_cast<std::size_t>(pairs - i);
        uint8_t in_row[step_pairs * pair_bytes] = {};
        uint8_t out_luma[2 * step_pairs], out_cb[step_pairs], out_cr[step_pairs];
        std::memcpy(in_row, row + i * pair_bytes, m * pair_bytes);
        F::step_one_row(in_row, out_luma, out_cb, out_cr);
        std::memcpy(luma + 2 * i, out_luma, 2 * m);
        std::memcpy(cb + i, out_cb, m);
        std::memcpy(cr + i, out_cr, m);
    }
}

} // namespace kernel_frame

// The member of family F for layout L. Row pointers are formed from the row
// number each time, so no pointer ever steps outside the picture.
template <input_family F, input_layout L>
void run_input_member(const uint8_t* src, std::ptrdiff_t src_stride, std::ptrdiff_t dst_stride,
                      uint8_t* const planes[3], int32_t width, int32_t height)
{
    const int32_t pairs = width >> 1;
    if (pairs <= 0 || height <= 0)
        return;
    uint8_t* const luma = planes[0];
    uint8_t* const cb = planes[1];
    uint8_t* const cr = planes[2];
    const std::ptrdiff_t chroma_stride = dst_stride >> 1;
    auto src_row = [&](int32_t r) { return src + r * src_stride; };
    auto luma_row = [&](int32_t r) { return luma + r * dst_stride; };

    if constexpr (L == input_layout::frame_420) {
        for (int32_t j = 0; j < (height >> 1); ++j) {
            const std::ptrdiff_t c = j * chroma_stride;
            kernel_frame::convert_two_rows<F>(src_row(2 * j), src_row(2 * j + 1), luma_row(2 * j),
                                              luma_row(2 * j + 1), cb + c, cr + c, pairs);
        }
    } else if constexpr (L == input_layout::field_420) {
        for (int32_t q = 0; q < (height >> 2); ++q) {
            for (int32_t f = 0; f < 2; ++f) {
                const int32_t top = 4 * q + f;
                const std::ptrdiff_t c = (2 * q + f) * chroma_stride;
                kernel_frame::convert_two_rows<F>(src_row(top), src_row(top + 2), luma_row(top),
                                                  luma_row(top + 2), cb + c, cr + c, pairs);
            }
        }
    } else {
        for (int32_t r = 0; r < height; ++r) {
            const std::ptrdiff_t c = r * chroma_stride;
            kernel_frame::convert_one_row<F>(src_row(r), luma_row(r), cb + c, cr + c, pairs);
        }
    }
}
