// Planar picture stores: three planes in one block, each with a spare line
// above and below, placed at a rotating cache offset.
#pragma once

#include <cstdint>

#include "kolvane.h"
#include "records/frame_store.h"

struct task_crew;

// Which process-wide offset counter a store draws its cache offset from.
enum class store_offset_counter { source_slots, other_stores };
// Whether a new store's planes are filled at once or left to
// frame_buffers_fill (which shares the first touch of the memory out).
enum class store_fill { at_alloc, later };

uint8_t* frame_buffer_alloc(frame_buffer* store, host_malloc_fn malloc_fn, int32_t width,
                            int32_t height, int32_t chroma_format,
                            store_offset_counter counter = store_offset_counter::other_stores,
                            store_fill fill = store_fill::at_alloc);
void frame_buffer_free(frame_buffer* store, host_free_fn free_fn);
// Fills the planes, spare lines included, as at allocation (luma 16, chroma 128).
void frame_buffer_refill(frame_buffer* store);
// Fills count stores as frame_buffer_refill does, in pieces shared out on
// the crew (a crew without threads fills them on the caller).
void frame_buffers_fill(task_crew* crew, frame_buffer* const* stores, int32_t count);

// Test support: sets both offset counters back to 0.
void frame_buffer_reset_offset_counters();
