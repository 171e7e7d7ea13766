// The driver's call of rate control's start: it gathers from the encoder what
// the start reads and keeps the pass mode the start settles.
#pragma once

#include <cstdint>

struct video_encoder;

// ENCODER_STATUS_OK, or ENCODER_STATUS_FAILED after a message.
int32_t rc_reset(video_encoder* encoder, uint32_t segment_start);
