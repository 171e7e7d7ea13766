// Stuffing after a picture: the zero bytes rate control counts, to keep the
// VBV from overflowing and to bring the stream to its alignment.
#pragma once

#include <cstdint>

struct bit_writer;

// Aligns the writer to a byte, then writes `bytes` zero bytes (none when it is
// 0 or less). Returns the zero bytes written.
uint32_t put_stuffing(bit_writer* w, int32_t bytes);
