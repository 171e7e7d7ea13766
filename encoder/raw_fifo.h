// A byte queue for pre-encoded picture data whose read and write windows are
// always contiguous: a mirror area in front of the ring takes the head of a
// window that wraps. Written by the host's thread, read by the coding side;
// the two positions are atomic words.
#pragma once

#include <atomic>
#include <cstdint>

#include "kolvane.h"

struct raw_fifo {
    uint8_t* data;
    uint64_t data_size;
    uint64_t element_size;
    uint32_t prefix;
    std::atomic<uint32_t> read;
    std::atomic<uint32_t> write;
    uint32_t end;
    uint32_t reserved_position;
    host_free_fn free_fn;  // releases the record and its data
};

// The record and its data come from malloc_fn and go back to free_fn (an
// encoder's host pair); without them, from the standard heap.
raw_fifo* raw_fifo_create(uint32_t capacity, uint32_t max_chunk, uint64_t element_size,
                          host_malloc_fn malloc_fn = nullptr, host_free_fn free_fn = nullptr);
int32_t raw_fifo_free(raw_fifo* fifo);
uint8_t* raw_fifo_reserve(raw_fifo* fifo, uint32_t n);
uint32_t raw_fifo_commit(raw_fifo* fifo, uint32_t n);
uint8_t* raw_fifo_read_window(raw_fifo* fifo, uint32_t n);
uint32_t raw_fifo_consume(raw_fifo* fifo, uint32_t n);
