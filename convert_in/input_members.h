// The conversion members that dispatch_input_conversion chooses from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert_in/kernel_frame.h"

// Planar "I420" and "YV12": planes Y, Cb, Cr of the destination, its stride and
// size, the source buffer, its stride (positive) and size, and the centring
// offset; the members clip for themselves.
using planar_member = void (*)(uint8_t* const planes[3], int32_t dst_stride, uint32_t dst_width,
                               uint32_t dst_height, const uint8_t* src, int32_t src_stride,
                               uint32_t src_width, uint32_t src_height, uint32_t offset);

// The parameter list must stay identical to planar_member, or the addresses no longer fit the
// planar_codes table.
#define KOLVANE_PLANAR_MEMBER(name)                                                           \
    void name(uint8_t* const planes[3], int32_t dst_stride, uint32_t dst_width,               \
              uint32_t dst_height, const uint8_t* src, int32_t src_stride, uint32_t src_width, \
              uint32_t src_height, uint32_t offset)
// When strides equal the width, sizes agree and the offset is 0, each plane is copied as one
// block; otherwise the copy goes row by row so that gaps are never read.
KOLVANE_PLANAR_MEMBER(in_i420_420);
// Doubles the chroma rows across the frame: 240 source rows fill 480, where row 0 copies source
// row 0 and rows 1 and 2 both blend source rows 0 and 1.
KOLVANE_PLANAR_MEMBER(in_i420_422p);
// Keeps the fields apart. With 4 source chroma rows, destination rows 0, 2, 4 and 6 come only from
// source rows 0 and 2: a copy of row 0, two means, then a copy of row 2.
KOLVANE_PLANAR_MEMBER(in_i420_422i);
// Same work as in_i420_420, but the first chroma plane in the buffer goes to planes[2] and the
// second to planes[1].
KOLVANE_PLANAR_MEMBER(in_yv12_420);
KOLVANE_PLANAR_MEMBER(in_yv12_422p);
KOLVANE_PLANAR_MEMBER(in_yv12_422i);
#undef KOLVANE_PLANAR_MEMBER

// Packed Y'CbCr and RGB members (see kernel_frame.h for the arguments).
#define KOLVANE_PACKED_FAMILY(family)                                                         \
    void family##_420p(const uint8_t*, std::ptrdiff_t, std::ptrdiff_t, uint8_t* const[3],     \
                       int32_t, int32_t);                                                     \
    void family##_420i(const uint8_t*, std::ptrdiff_t, std::ptrdiff_t, uint8_t* const[3],     \
                       int32_t, int32_t);                                                     \
    void family##_422(const uint8_t*, std::ptrdiff_t, std::ptrdiff_t, uint8_t* const[3],      \
                      int32_t, int32_t)
// Each use declares three functions, suffixed _420p, _420i and _422, whose signature must match
// input_member to fit packed_codes.
KOLVANE_PACKED_FAMILY(in_vuya);
// Serves both FOURCC_YUY2 and FOURCC_YUYV, so a change here affects two codes.
KOLVANE_PACKED_FAMILY(in_yuy2);
// Has its own table row under FOURCC_YuYv, with the same pixel size and group rule as in_yuy2.
KOLVANE_PACKED_FAMILY(in_yuy2_alias);
KOLVANE_PACKED_FAMILY(in_uyvy);
KOLVANE_PACKED_FAMILY(in_uyvy_alias);
// Shared by FOURCC_BGR4 and FOURCC_BGRA. Pixels stand alone at 4 bytes each, so an odd centring
// offset is used as it is.
KOLVANE_PACKED_FAMILY(in_bgrx32);
KOLVANE_PACKED_FAMILY(in_bgrx32_studio);
// At 3 bytes per pixel, a row of 720 pixels takes 2160 bytes, and the stride check in
// input_picture_refusal relies on that size.
KOLVANE_PACKED_FAMILY(in_bgr24);
KOLVANE_PACKED_FAMILY(in_bgr24_studio);
#undef KOLVANE_PACKED_FAMILY

// Defines the three members of a family as instances of the kernel frame.
#define KOLVANE_DEFINE_PACKED_FAMILY(family, traits)                                          \
    void family##_420p(const uint8_t* src, std::ptrdiff_t src_stride, std::ptrdiff_t dst_stride, \
                       uint8_t* const planes[3], int32_t width, int32_t height)               \
    {                                                                                         \
        run_input_member<traits, input_layout::frame_420>(src, src_stride, dst_stride, planes, \
                                                          width, height);                     \
    }                                                                                         \
    void family##_420i(const uint8_t* src, std::ptrdiff_t src_stride, std::ptrdiff_t dst_stride, \
                       uint8_t* const planes[3], int32_t width, int32_t height)               \
    {                                                                                         \
        run_input_member<traits, input_layout::field_420>(src, src_stride, dst_stride, planes, \
                                                          width, height);                     \
    }                                                                                         \
    void family##_422(const uint8_t* src, std::ptrdiff_t src_stride, std::ptrdiff_t dst_stride, \
                      uint8_t* const planes[3], int32_t width, int32_t height)                \
    {                                                                                         \
        run_input_member<traits, input_layout::planar_422>(src, src_stride, dst_stride,       \
                                                           planes, width, height);            \
    }
