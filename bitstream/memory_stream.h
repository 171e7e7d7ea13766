// The library's own buffstream over memory. A writer attached to it fills an
// internal buffer of fixed size; confirmed bytes can be moved on into a
// caller's buffer. Every slice group codes into one of these.
#pragma once

#include <cstdint>

#include "kolvane.h"

// Receives a finished message text.
using membuf_printer = void (*)(const char* text);

// The private record behind a memory stream's buffstream.
struct memory_buffstream {
    uint8_t* user_buffer;  // the caller's buffer, may be null
    uint32_t user_capacity;
    uint32_t user_count;   // bytes moved into the user buffer so far
    uint8_t* internal_buffer;
    uint32_t fill;         // bytes confirmed in the internal buffer, not yet moved
    uint32_t internal_capacity;
    uint32_t chunk;        // chunk size reported to writers
    host_free_fn free_fn;  // releases this record and its buffer
};

// A new memory stream of size bytes, or null. Its records and buffer come
// from malloc_fn and go back to free_fn (an encoder's host pair); without
// them, from the standard heap.
buffstream* membuf_create(uint8_t* user_buffer, uint32_t size, membuf_printer printer,
                          host_malloc_fn malloc_fn = nullptr, host_free_fn free_fn = nullptr);
// Sets up stream as a memory stream; 0, or -1 when memory is short. Its
// free_stream releases the stream record with the standard free.
int32_t membuf_init(buffstream* stream, uint8_t* user_buffer, uint32_t size, membuf_printer printer,
                    host_malloc_fn malloc_fn = nullptr, host_free_fn free_fn = nullptr);

// done(abort) and free_stream of the held stream; the holder becomes null.
void buffstream_close(buffstream** holder, uint32_t abort);
