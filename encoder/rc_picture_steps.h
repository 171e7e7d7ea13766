// The driver's calls of rate control's picture set-up and macroblock
// quantiser as the picture coder makes them today, and the model correction
// after the picture: each gathers from the encoder what rate control reads
// and applies what it returns.
#pragma once

#include <cstdint>

struct mb_info;
struct video_encoder;

void rc_init_picture(video_encoder* encoder);
void rc_copy_picture(video_encoder* encoder);
// Rate control's quantiser of every macroblock of the picture into the
// records' quantiser_scale (the macroblock rows shared out on the crew),
// counted into its statistics.
void rc_mb_quants(video_encoder* encoder, mb_info* records);
// The picture's target bits from the picture_target member in force; the
// host's VBV requests, a raised skip level and a stop of the run it returns
// are applied to the encoder.
int32_t rc_picture_target(video_encoder* encoder, uint32_t frame, int32_t level);
// The type's d0 corrected from the bits spent, and the type report.
void rc_update_complexity(video_encoder* encoder);
