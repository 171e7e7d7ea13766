#pragma once

#include <cstdint>

struct video_encoder;
struct bit_writer;

// Prepares the coding side; 0, or 2 after an allocation failure (with its message).
int32_t encoder_init(video_encoder* encoder, bit_writer* main_writer);
// Settles the two quantiser matrices and their load flags.
void check_quant_matrices(video_encoder* encoder);
// Frees every allocation of the coding side but the instance, stops the band
// and slice threads and frees the source queue; prints the report.
void end_encoding(video_encoder* encoder);
