// Planar picture stores: three planes in one block, each with a spare line
// above and below, placed at a rotating cache offset.
#pragma once

#include <cstdint>

#include "kolvane.h"

struct plane_desc {
    uint8_t* pointer;  // first picture line
    uint32_t stride;
    uint32_t width;
    uint32_t height;
};

struct frame_buffer {
    uint8_t* memory;
    uint64_t size;
    uint8_t* y_base;
    uint8_t* cb_base;
    uint8_t* cr_base;
    plane_desc y;
    plane_desc cb;
    plane_desc cr;
};

// Which process-wide offset counter a store draws its cache offset from.
enum class store_offset_counter { source_slots, other_stores };

uint8_t* frame_buffer_alloc(frame_buffer* store, host_malloc_fn malloc_fn, int32_t width,
                            int32_t height, int32_t chroma_format,
                            store_offset_counter counter = store_offset_counter::other_stores);
void frame_buffer_free(frame_buffer* store, host_free_fn free_fn);
// Fills the planes, spare lines included, as at allocation (luma 16, chroma 128).
void frame_buffer_refill(frame_buffer* store);

// Test support: sets both offset counters back to 0.
void frame_buffer_reset_offset_counters();
