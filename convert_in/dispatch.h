// The dispatcher behind convert_input_picture: clipping, member choice and
// the one-field pass.
#pragma once

#include <cstdint>

// As convert_input_picture, with the centring offset (source columns left of
// the converted part) worked out by the caller.
int32_t dispatch_input_conversion(uint8_t* planes[3], uint32_t dst_stride, uint32_t dst_width,
                                  uint32_t dst_height, const uint8_t* src, int32_t src_stride,
                                  uint32_t src_width, uint32_t src_height, uint32_t fourcc,
                                  uint32_t put_frame_flags, uint32_t input_chroma_target,
                                  uint32_t centring_offset, uint32_t progressive,
                                  uint32_t one_field);
