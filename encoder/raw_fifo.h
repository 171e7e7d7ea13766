// A byte queue for pre-encoded picture data whose read and write windows are
// always contiguous: a mirror area in front of the ring takes the head of a
// window that wraps. Written by the host's thread, read by the coding side;
// the two positions are atomic words.
#pragma once

#include <atomic>
#include <cstdint>

struct raw_fifo {
    uint8_t* data;
    uint64_t data_size;
    uint64_t element_size;
    uint32_t prefix;
    std::atomic<uint32_t> read;
    std::atomic<uint32_t> write;
    uint32_t end;
    uint32_t reserved_position;
};

raw_fifo* raw_fifo_create(uint32_t capacity, uint32_t max_chunk, uint64_t element_size);
int32_t raw_fifo_free(raw_fifo* fifo);
uint8_t* raw_fifo_reserve(raw_fifo* fifo, uint32_t n);
uint32_t raw_fifo_commit(raw_fifo* fifo, uint32_t n);
uint8_t* raw_fifo_read_window(raw_fifo* fifo, uint32_t n);
uint32_t raw_fifo_consume(raw_fifo* fifo, uint32_t n);
