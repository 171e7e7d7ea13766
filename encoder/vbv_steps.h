// The pipeline's steps of the VBV model around each picture: it hands rate
// control the view of the picture and the bits written, and applies what rate
// control returns (the vbv_delay, the stuffing, a stop of the run, the size
// report).
#pragma once

struct video_encoder;

// The sequence set-up of the VBV model, at the start and when the host's new
// rates take effect at an I picture.
void vbv_start_sequence(video_encoder* encoder);
// Before the picture's headers: its vbv_delay and the decoder-side level.
void vbv_before_picture(video_encoder* encoder);
// After the picture's data: the buffer level, the stuffing written and the
// bit statistics.
void vbv_after_picture(video_encoder* encoder);
