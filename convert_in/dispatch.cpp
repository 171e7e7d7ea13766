// convert_input_picture: centring, clipping, the choice of member by code,
// target and progressive flag, and the one-field pass.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "convert_in/convert_input.h"
#include "convert_in/dispatch.h"
#include "convert_in/input_members.h"
#include "convert_in/row_ops.h"

namespace {

// Turns one host picture into the encoder's planes by looking its FOURCC up in two tables of
// conversion functions, one for packed and RGB codes and one for planar codes.
// convert_input_picture works out the centring offset, and the dispatcher then checks the picture
// before anything is written. Packed members receive a source pointer already moved to the first
// column and clipped sizes, while planar members get the raw buffer and sizes. With one_field set,
// the odd rows of the planes are rebuilt last, because that step reads even rows already
// converted.
struct packed_entry {
    uint32_t fourcc;
    int32_t bytes_per_pixel;
    bool two_pixel_groups; // 4-byte groups of two pixels: start on a group
    input_member frame_420;
    input_member field_420;
    input_member planar_422;
};

// bytes_per_pixel serves both the stride check and the step to the first converted column, so it
// must match what the members read. With BGR3, an offset of 8 columns skips 24 bytes.
constexpr packed_entry packed_codes[] = {
    {FOURCC_YUY2, 2, true, in_yuy2_420p, in_yuy2_420i, in_yuy2_422},
    {FOURCC_YUYV, 2, true, in_yuy2_420p, in_yuy2_420i, in_yuy2_422},
    {FOURCC_YuYv, 2, true, in_yuy2_alias_420p, in_yuy2_alias_420i, in_yuy2_alias_422},
    {FOURCC_UYVY, 2, true, in_uyvy_420p, in_uyvy_420i, in_uyvy_422},
    {FOURCC_UyVy, 2, true, in_uyvy_alias_420p, in_uyvy_alias_420i, in_uyvy_alias_422},
    {FOURCC_VUYA, 4, false, in_vuya_420p, in_vuya_420i, in_vuya_422},
    {FOURCC_BGR4, 4, false, in_bgrx32_420p, in_bgrx32_420i, in_bgrx32_422},
    {FOURCC_BGRA, 4, false, in_bgrx32_420p, in_bgrx32_420i, in_bgrx32_422},
    {FOURCC_R32C, 4, false, in_bgrx32_studio_420p, in_bgrx32_studio_420i, in_bgrx32_studio_422},
    {FOURCC_BGR3, 3, false, in_bgr24_420p, in_bgr24_420i, in_bgr24_422},
    {FOURCC_R24C, 3, false, in_bgr24_studio_420p, in_bgr24_studio_420i, in_bgr24_studio_422},
};

// 4:2:0 needs one member because its chroma rows are copied unchanged. 4:2:2 needs two, since
// doubling the chroma rows mixes neighbours from the whole frame or from one field.
struct planar_entry {
    uint32_t fourcc;
    planar_member to_420;
    planar_member to_422_frame;
    planar_member to_422_field;
};

constexpr planar_entry planar_codes[] = {
    {FOURCC_I420, in_i420_420, in_i420_422p, in_i420_422i},
    {FOURCC_YV12, in_yv12_420, in_yv12_422p, in_yv12_422i},
};

// Linear search that returns the first match, or null when the code is absent. The pointer refers
// to the static table, so it stays valid and is not to be freed.
template <class Entry>
const Entry* find_code(std::span<const Entry> table, uint32_t fourcc)
{
    for (const Entry& e : table)
        if (e.fourcc == fourcc)
            return &e;
    return nullptr;
}

// Odd rows 1, 3, ..., 2 * (rows >> 1) - 1 of a plane rebuilt from the even rows
// around them; the last one, with no even row below it, copies the row above.
void rebuild_odd_rows(uint8_t* plane, std::ptrdiff_t stride, int32_t width, int32_t rows)
{
    // Rounding down to whole pairs keeps every write inside the plane: 5 rows give 2 pairs, so
    // only rows 1 and 3 are rebuilt.
    const int32_t pairs = rows >> 1;
    if (pairs <= 0 || width <= 0)
        return;
    auto row = [&](int32_t r) { return plane + r * stride; };
    for (int32_t k = 0; k + 1 < pairs; ++k)
        row_average(row(2 * k + 1), row(2 * k), row(2 * k + 2), width);
    std::memcpy(row(2 * pairs - 1), row(2 * pairs - 2), static_cast<std::size_t>(width));
}

// One-field reading: luma_rows rows of luma and chroma_rows rows of each
// chroma plane hold the converted field in their even rows.
void one_field_pass(uint8_t* const planes[3], std::ptrdiff_t dst_stride, int32_t width,
                    int32_t luma_rows, int32_t chroma_rows)
{
    rebuild_odd_rows(planes[0], dst_stride, width, luma_rows);
    // Chroma has half the luma stride and width in both targets; only its row count differs, which
    // is why the caller passes it.
    rebuild_odd_rows(planes[1], dst_stride >> 1, width >> 1, chroma_rows);
    rebuild_odd_rows(planes[2], dst_stride >> 1, width >> 1, chroma_rows);
}

} // namespace

// Returns a string literal for the caller to report, so null means the picture is accepted.
const char* input_picture_refusal(const uint8_t* src, int32_t src_stride, uint32_t src_width,
                                  uint32_t src_height, uint32_t fourcc)
{
    if (!src)
        return "no picture buffer";
    if (src_width == 0 || src_height == 0)
        return "a picture of no width or no height";
    int64_t bytes_per_pixel = 0;
    if (find_code<planar_entry>(planar_codes, fourcc))
        bytes_per_pixel = 1;
    else if (const packed_entry* e = find_code<packed_entry>(packed_codes, fourcc))
        bytes_per_pixel = e->bytes_per_pixel;
    else
        return "no converter for the picture's FOURCC";
    // The 64-bit product cannot wrap for any 32-bit width. A YUY2 picture 720 wide needs 1440
    // bytes, so strides of 1440 and -1440 both pass and 1438 is refused.
    const int64_t row_bytes = bytes_per_pixel * src_width;
    if (src_height > 1 && std::abs(int64_t(src_stride)) < row_bytes)
        return "a stride shorter than one row of the picture";
    return nullptr;
}

int32_t dispatch_input_conversion(uint8_t* planes[3], uint32_t dst_stride, uint32_t dst_width,
                                  uint32_t dst_height, const uint8_t* src, int32_t src_stride,
                                  uint32_t src_width, uint32_t src_height, uint32_t fourcc,
                                  uint32_t /*put_frame_flags*/, uint32_t input_chroma_target,
                                  uint32_t centring_offset, uint32_t progressive,
                                  uint32_t one_field)
{
    if (input_chroma_target != INPUT_CHROMA_420 && input_chroma_target != INPUT_CHROMA_422)
        return 1;
    if (input_picture_refusal(src, src_stride, src_width, src_height, fourcc))
        return 1;
    const bool to_422 = input_chroma_target == INPUT_CHROMA_422;
    const auto luma_stride = static_cast<int32_t>(dst_stride);
    const auto width = static_cast<int32_t>(std::min(dst_width, src_width));
    const auto height = static_cast<int32_t>(std::min(dst_height, src_height));

    if (const planar_entry* e = find_code<planar_entry>(planar_codes, fourcc)) {
        // The chroma planes lie at positive offsets from the buffer start, so a
        // bottom-up planar picture has no layout that could be read.
        if (src_stride < 0)
            return 1;
        const planar_member member =
            !to_422 ? e->to_420 : (progressive ? e->to_422_frame : e->to_422_field);
        // The member needs the full source height, not the clipped one, to find the chroma planes:
        // with stride 720 and height 480 they start at bytes 345600 and 432000. It also applies
        // the centring offset itself, halved for chroma.
        member(planes, luma_stride, dst_width, dst_height, src, src_stride, src_width, src_height,
               centring_offset);
        if (one_field)
            one_field_pass(planes, luma_stride, width, height, to_422 ? height : height >> 1);
        return 0;
    }

    const packed_entry* e = find_code<packed_entry>(packed_codes, fourcc);
    if (!e)
        return 1;
    // An odd start would split a group and take chroma from the wrong bytes. Offset 5 becomes 4,
    // which is byte 8 at 2 bytes per pixel.
    const uint32_t first_pixel = e->two_pixel_groups ? centring_offset & ~1u : centring_offset;
    const uint8_t* first = src + static_cast<std::ptrdiff_t>(first_pixel) * e->bytes_per_pixel;

    if (one_field && !to_422) {
        // Every second row of source and destination, as a progressive frame of
        // half the height; the odd rows are rebuilt afterwards. Only whole pairs
        // of field rows are converted, so the pass rebuilds around those.
        const int32_t field_rows = height >> 1;
        // Doubling the destination stride also doubles the chroma stride the member derives from
        // it, so chroma lands on even chroma rows just as luma lands on even luma rows.
        // progressive plays no part here, as the rows of one field are treated as a frame.
        e->frame_420(first, 2 * static_cast<std::ptrdiff_t>(src_stride),
                     2 * static_cast<std::ptrdiff_t>(luma_stride), planes, width, field_rows);
        // The member drops an unpaired field row. Height 486 gives 243 field rows, 242 of them
        // converted, so 484 luma and 242 chroma rows are completed and the last two luma rows are
        // not written.
        const int32_t converted_rows = 2 * (field_rows & ~1);
        one_field_pass(planes, luma_stride, width, converted_rows, converted_rows >> 1);
        return 0;
    }

    // Packed 4:2:2 ignores progressive because each source row supplies its own chroma row. The
    // field member works in groups of four rows, so at height 486 it converts 484.
    const input_member member = to_422 ? e->planar_422 : (progressive ? e->frame_420 : e->field_420);
    member(first, src_stride, luma_stride, planes, width, height);
    // Only the 4:2:2 target gets here with one_field set, hence as many chroma rows as luma rows.
    // The odd rows just converted are overwritten.
    if (one_field)
        one_field_pass(planes, luma_stride, width, height, height);
    return 0;
}

int32_t convert_input_picture(uint8_t* planes[3], uint32_t dst_stride, uint32_t dst_width,
                              uint32_t dst_height, const uint8_t* src, int32_t src_stride,
                              uint32_t src_width, uint32_t src_height, uint32_t fourcc,
                              uint32_t put_frame_flags, uint32_t input_chroma_target,
                              uint32_t progressive, uint32_t one_field)
{
    // The comparison guards the unsigned subtraction, which would wrap for a narrower source. A
    // source 720 wide into 704 skips 8 columns on the left; surplus height is not centred but cut
    // at the end.
    const uint32_t centring_offset = src_width > dst_width ? (src_width - dst_width) >> 1 : 0;
    return dispatch_input_conversion(planes, dst_stride, dst_width, dst_height, src, src_stride,
                                     src_width, src_height, fourcc, put_frame_flags,
                                     input_chroma_target, centring_offset, progressive, one_field);
}
