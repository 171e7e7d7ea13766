// The driver's side of the header writers: it asks rate control once for the
// rate the headers announce, hands the writers the sequence's user data and
// keeps the unit marks they return.
#pragma once

#include <cstdint>

#include "bitstream/headers.h"

struct video_encoder;

header_context header_context_of(const video_encoder* encoder);

// put_seq_hdr into the active writer. Sequence user data given for the first
// sequence header only is forgotten once written.
void put_sequence_header(video_encoder* encoder);
void put_gop_header(video_encoder* encoder, int32_t frame, uint32_t closed_gop);
