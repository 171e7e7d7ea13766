// Output conversion: copies of internal planar pictures handed to the host in
// the format that its host_picture names.
#pragma once

#include <cstdint>

#include "kolvane.h"

// Writes a copy of the planar picture (planes Y, Cb, Cr; chroma stride
// luma_stride >> 1; 4:2:0 for chroma_format 1, 4:2:2 for 2) into the host
// picture, in the layout its format code names. A 4:2:0 picture's chroma rows
// are spread frame-wise with output_field_mode 0 and field-wise with 1; a 4:2:2
// picture gives the same bytes in both modes.
//
// picture_width and picture_height are the size of the planar picture. Only
// the overlap of that size and the host picture's width and height is
// converted, and every row and column of it is written. The planar picture's
// planes hold picture_height luma rows of at least picture_width samples and
// picture_height / 2 (4:2:0) or picture_height (4:2:2) chroma rows of at least
// (picture_width + 1) / 2 samples.
//
// Returns true when a picture was written. Nothing is written, and false is
// returned, for a format code that has no output layout, a chroma format other
// than 1 and 2, an empty overlap, or host planes and strides that cannot hold
// the overlap (a null plane, or rows closer together than the bytes of a row).
//
// cpu_flags is the encoder's processor feature word; the conversion is the
// same on every processor and does not read it. The flags word of the host
// picture is not touched: hand the object back with host_picture_hand_back.
// Conversions into different host pictures may run at the same time.
bool dispatch_output_conversion(host_picture* picture, uint8_t* const planes[3],
                                uint32_t chroma_format, uint32_t output_field_mode,
                                int32_t luma_stride, uint32_t cpu_flags, int32_t picture_width,
                                int32_t picture_height);

// Hands a host picture back to the host: ORs 0x120 (HOST_PICTURE_WRITTEN) into
// its flags word when a picture was written into it, else 0x100
// (HOST_PICTURE_HANDED_BACK). The OR is atomic with release ordering, so a
// host that reads the flags with acquire ordering sees every byte of the
// picture. The host's own bits are kept; the library never touches the object
// again afterwards.
void host_picture_hand_back(host_picture* picture, bool written);
