/*
 * Writes a picture out as three separate planes by plain row copies: luma whole, then Cb and Cr at
 * half width and half height. A 4:2:2 source reaches half height by leaving rows out, so no
 * samples are averaged.
 */
#include "convert_out/planar_copy.h"

#include <cstddef>
#include <cstring>

namespace {

// With field_pairs set, source_row_step is ignored; a row count of zero copies nothing.
void copy_rows(uint8_t* target, int32_t target_stride, const uint8_t* source,
               int32_t source_stride, int32_t bytes, int32_t rows, int32_t source_row_step,
               bool field_pairs)
{
    for (int32_t k = 0; k < rows; ++k) {
        // Field-wise 4:2:2: target rows 2m and 2m + 1 take source rows 4m and 4m + 1.
        const int32_t source_row = field_pairs ? 4 * (k / 2) + (k & 1) : k * source_row_step;
        std::memcpy(target + ptrdiff_t(target_stride) * k,
                    source + ptrdiff_t(source_stride) * source_row, size_t(bytes));
    }
}

}  // namespace

void copy_planar_output(const host_picture& picture, bool chroma_swapped,
                        const uint8_t* const planes[3], uint32_t chroma_format,
                        bool field_wise, int32_t luma_stride, int32_t width, int32_t height)
{
    copy_rows(picture.plane[0], picture.stride[0], planes[0], luma_stride, width, height, 1, false);

    const int32_t chroma_stride = luma_stride >> 1;
    const int32_t chroma_width = width >> 1;
    const int32_t chroma_rows = height >> 1;
    // A picture one sample wide halves to no chroma columns, so its chroma planes stay untouched.
    if (chroma_width <= 0) return;
    const bool from_422 = chroma_format == 2;
    const int32_t row_step = from_422 ? 2 : 1;
    const bool field_pairs = from_422 && field_wise;
    // The swap applies to the target index alone, so plane and stride move together while
    // planes[1] stays the Cb source.
    const int cb_target = chroma_swapped ? 2 : 1;
    const int cr_target = chroma_swapped ? 1 : 2;
    copy_rows(picture.plane[cb_target], picture.stride[cb_target], planes[1], chroma_stride,
              chroma_width, chroma_rows, row_step, field_pairs);
    copy_rows(picture.plane[cr_target], picture.stride[cr_target], planes[2], chroma_stride,
              chroma_width, chroma_rows, row_step, field_pairs);
}
