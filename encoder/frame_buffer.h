// Planar picture stores: three planes in one block, each with a spare line
// above and below, placed at a rotating cache offset.
#pragma once

#include <cstdint>

#include "kolvane.h"
#include "records/frame_store.h"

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
