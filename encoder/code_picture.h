// The driver of one picture's coding: it hands picture coding the slot's
// user data, rate control's hooks and the VBV's state, and passes the slice
// bits back to rate control.
#pragma once

#include <cstdint>

#include "bitstream/picture_coding.h"

struct video_encoder;

// What picture coding reads of the instance and where it writes.
picture_coding_context picture_coding_context_of(video_encoder* encoder);

// Codes the picture whose source slot lies at position of the source queue,
// or its copy when numbering.copy_direction says so. 1 on success; 0 when
// the picture could not be written (its message has been reported), the
// caller then fails with status 2.
int32_t put_picture(video_encoder* encoder, uint32_t position);
