// Input conversion: a host picture named by its FOURCC into the encoder's
// planar picture (4:2:0 with frame-wise or field-wise chroma, or 4:2:2).
#pragma once

#include <cstdint>

#include "kolvane.h"

// The destination layout, passed as the input_chroma_target argument; the
// callers map the settings' chroma_format 1 to 3 and 2 to 2, anything else to 1.
enum input_chroma_target : uint32_t {
    INPUT_CHROMA_444 = 1, // refused
    INPUT_CHROMA_422 = 2,
    INPUT_CHROMA_420 = 3
};

// Converts the host picture at src (fourcc, src_stride bytes per row, signed;
// for "I420" and "YV12" the start of the whole buffer, stride positive) into the
// planes Y, Cb, Cr (luma stride dst_stride, chroma stride dst_stride >> 1).
// The converted size is the smaller of source and destination; a wider source
// is taken from its middle. progressive selects frame-wise chroma, one_field
// reads one field and rebuilds the other rows. put_frame_flags are not used.
// Returns 0, or 1 when the code, the target or the picture is refused (then
// nothing is written).
// Why a host picture cannot be converted, or null when it can: no buffer, no
// width or height, a code without a converter, or rows that overlap (a
// stride, in either direction, shorter than one row of the picture; a single
// row needs none). convert_input_picture refuses such a picture.
const char* input_picture_refusal(const uint8_t* src, int32_t src_stride, uint32_t src_width,
                                  uint32_t src_height, uint32_t fourcc);

int32_t convert_input_picture(uint8_t* planes[3], uint32_t dst_stride, uint32_t dst_width,
                              uint32_t dst_height, const uint8_t* src, int32_t src_stride,
                              uint32_t src_width, uint32_t src_height, uint32_t fourcc,
                              uint32_t put_frame_flags, uint32_t input_chroma_target,
                              uint32_t progressive, uint32_t one_field);
