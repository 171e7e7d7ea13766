/*
 * Declares the reordering steps: the encode functions return a status, the other two a picture
 * count.
 */
#pragma once

#include <cstdint>

struct video_encoder;

int32_t encode_reordering_buffer(video_encoder* encoder, uint32_t pos, uint32_t final);
int32_t encode_ref_and_b(video_encoder* encoder, uint32_t pos, uint32_t type);
int32_t refs_between(video_encoder* encoder, uint32_t pos);
int32_t filled_since_ref(video_encoder* encoder);
