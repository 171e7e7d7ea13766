// The macroblock quantiser of rate control, as picture coding calls it.
#pragma once

#include <cstdint>

struct video_encoder;

// Prepares the picture's macroblock formula; before any rc_mb_quant call.
void rc_init_picture(video_encoder* encoder);
// A picture written as a copy of its reference, decided before coding (the
// copy starts here) or by the re-encode rule (after rc_init_picture): its
// bits are counted from here, and it does not correct the type's model.
void rc_copy_picture(video_encoder* encoder);
// quantiser_scale of macroblock mb_index of the current picture.
int32_t rc_mb_quant(video_encoder* encoder, int32_t mb_index);
