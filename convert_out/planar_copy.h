// The planar output layouts I420 and YV12: copies of rows, no arithmetic.
#pragma once

#include <cstdint>

#include "kolvane.h"

// Copies width x height luma samples and (width / 2) x (height / 2) samples
// of each chroma plane into the host picture's three planes: Cb into plane 1
// and Cr into plane 2 for I420, the other way round for YV12. A 4:2:2 source
// gives every other chroma row: rows 0, 2, 4, ... frame-wise, and rows
// 0, 1, 4, 5, ... (the first chroma row of each field pair) field-wise.
// The caller has checked the sizes, planes and strides.
void copy_planar_output(const host_picture& picture, bool chroma_swapped,
                        const uint8_t* const planes[3], uint32_t chroma_format,
                        bool field_wise, int32_t luma_stride, int32_t width, int32_t height);
