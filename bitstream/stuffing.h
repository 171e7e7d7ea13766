// Stuffing after a picture: the zero bytes rate control asks for to keep the
// VBV from overflowing, and those that bring the stream to its alignment.
#pragma once

#include <cstdint>

struct bit_writer;

// Aligns the writer, writes `bytes` zero bytes (none when it is 0 or less),
// then as many more as make the stream's byte count a multiple of
// `alignment` (no more when it is 1 or less). Returns the zero bytes written.
uint32_t put_stuffing(bit_writer* w, int32_t bytes, int32_t alignment);
