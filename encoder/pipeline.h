// The coding side as the exported functions see it: the start of the
// pipeline inside vantorVideoInit, the body of the put calls, and the drain and
// close inside vantorVideoDone.
#pragma once

#include <cstdint>

#include "kolvane.h"

struct video_encoder;

// vantorVideoInit from the writer's attachment on: source queue, encode worker,
// encoder set-up and the segment start picture. Returns an encoder_status.
int32_t pipeline_start(video_encoder* encoder, buffstream* output);

// The body of vantorVideoPutFrame.
int32_t put_frame(video_encoder* encoder, const uint8_t* buffer, int32_t stride, uint32_t width,
                  uint32_t height, uint32_t fourcc, uint32_t put_frame_flags, void** option_ptrs);

// vantorVideoDone after the abort flag is stored: drains the source queue,
// ends the encoding and frees every allocation but the instance.
void pipeline_finish(video_encoder* encoder);

// rate_max of the rate control, or the average rate set at the end.
uint32_t pipeline_max_bitrate(const video_encoder* encoder);
