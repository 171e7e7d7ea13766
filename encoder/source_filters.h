#pragma once

#include <cstdint>

struct video_encoder;

// Prepares the source picture at a queue position before it is coded.
void prepare_source(video_encoder* encoder, uint32_t pos);
