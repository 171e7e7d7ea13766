/*
 * Implements the queue as a ring of elements from prefix to end, with the mirror area below
 * prefix. The writer reserves a window, fills it and commits it; the reader asks for a window and
 * then consumes it. Each side stores its own position with release and loads the other's with
 * acquire, so the elements are in place before the position that exposes them. Equal positions
 * mean empty, and a write position below the read position means the data wraps.
 */
#include "encoder/raw_fifo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

uint8_t* element_at(raw_fifo* fifo, uint32_t position)
{
    return fifo->data + uint64_t(position) * fifo->element_size;
}

void move_elements(raw_fifo* fifo, uint32_t to, uint32_t from, uint32_t count)
{
    std::memmove(element_at(fifo, to), element_at(fifo, from), uint64_t(count) * fifo->element_size);
}

void* standard_malloc(uint64_t size)
{
    return std::malloc(size);
}

void standard_free(void* block)
{
    std::free(block);
}

}  // namespace

raw_fifo* raw_fifo_create(uint32_t capacity, uint32_t max_chunk, uint64_t element_size,
                          host_malloc_fn malloc_fn, host_free_fn free_fn)
{
    if (capacity < max_chunk) return nullptr;
    // If either function is missing both are replaced, so a block never goes back to a foreign
    // heap.
    if (!malloc_fn || !free_fn) {
        malloc_fn = standard_malloc;
        free_fn = standard_free;
    }
    auto* fifo = static_cast<raw_fifo*>(malloc_fn(sizeof(raw_fifo)));
    if (!fifo) return nullptr;
    // The allocator returns raw memory, so the record with its atomics is constructed in place and
    // destroyed explicitly before release.
    new (fifo) raw_fifo{};
    fifo->free_fn = free_fn;
    const uint32_t prefix = max_chunk ? max_chunk - 1 : 0;
    fifo->element_size = element_size;
    fifo->data_size = (uint64_t(capacity) + prefix) * element_size;
    fifo->data = static_cast<uint8_t*>(malloc_fn(fifo->data_size ? fifo->data_size : 1));
    if (!fifo->data) {
        fifo->~raw_fifo();
        free_fn(fifo);
        return nullptr;
    }
    fifo->prefix = prefix;
    fifo->read = prefix;
    fifo->write = prefix;
    fifo->end = capacity + prefix;
    fifo->reserved_position = 0;
    return fifo;
}

int32_t raw_fifo_free(raw_fifo* fifo)
{
    if (fifo) {
        // The function pointer lives in the record it releases, so it is copied out first.
        const host_free_fn free_fn = fifo->free_fn;
        free_fn(fifo->data);
        fifo->~raw_fifo();
        free_fn(fifo);
    }
    return 0;
}

uint8_t* raw_fifo_reserve(raw_fifo* fifo, uint32_t n)
{
    const uint32_t read = fifo->read.load(std::memory_order_acquire);
    const uint32_t write = fifo->write.load(std::memory_order_relaxed);
    uint32_t start = 0;
    bool granted = false;
    if (write < read) {
        // Strictly more room than n is needed: a write position that caught up with read would
        // look empty.
        if (read - write > n) {
            start = write;
            granted = true;
        }
    } else if (fifo->end - write >= n) {
        start = write;
        granted = true;
    } else {
        const uint32_t tail = fifo->end - write;
        const uint32_t head_room = read > fifo->prefix ? read - fifo->prefix : 0;
        // With prefix 3, end 11, write 9 and read 7, a request for 4 has tail 2 and head room 4,
        // so the window starts at 1: two elements in the mirror and two at the ring start.
        if (uint64_t(head_room) + tail > n && fifo->prefix > tail) {
            start = fifo->prefix - tail;
            granted = true;
        }
    }
    fifo->reserved_position = granted ? start : 0;
    return granted ? element_at(fifo, start) : nullptr;
}

// Follows a granted reserve, with n no larger than was reserved. In the example of reserve,
// committing 4 copies elements 1 and 2 to 9 and 10 and sets write to 5.
uint32_t raw_fifo_commit(raw_fifo* fifo, uint32_t n)
{
    const uint32_t write = fifo->write.load(std::memory_order_relaxed);
    const uint32_t reserved = fifo->reserved_position;
    uint32_t new_write;
    if (reserved == write) {
        new_write = write + n;
    } else if (reserved + n >= fifo->prefix) {
        // The window began in the mirror area: its head goes to the ring's tail.
        move_elements(fifo, write, reserved, fifo->prefix - reserved);
        new_write = reserved + n;
    } else {
        move_elements(fifo, write, reserved, n);
        new_write = write + n;
    }
    fifo->write.store(new_write, std::memory_order_release);
    return n;
}

uint8_t* raw_fifo_read_window(raw_fifo* fifo, uint32_t n)
{
    const uint32_t write = fifo->write.load(std::memory_order_acquire);
    uint32_t read = fifo->read.load(std::memory_order_relaxed);
    if (write < read) {
        const uint32_t tail = fifo->end - read;
        if (n <= tail) return element_at(fifo, read);
        // The mirror can't hold a longer tail.
        if (tail > fifo->prefix) return nullptr;
        // Bring the tail in front of the ring start so the window is contiguous.
        move_elements(fifo, fifo->prefix - tail, read, tail);
        read = fifo->prefix - tail;
        // Published after the copy, because it hands the old tail back to the writer.
        fifo->read.store(read, std::memory_order_release);
    }
    if (uint64_t(read) + n > write) return nullptr;
    return element_at(fifo, read);
}

uint32_t raw_fifo_consume(raw_fifo* fifo, uint32_t n)
{
    const uint32_t write = fifo->write.load(std::memory_order_acquire);
    const uint32_t read = fifo->read.load(std::memory_order_relaxed);
    uint32_t k;
    uint32_t new_read;
    if (write >= read) {
        k = std::min(write - read, n);
        new_read = read + k;
    } else {
        k = std::min(fifo->end - read - fifo->prefix + write, n);
        // With prefix 3, end 11, read 10 and write 5, consuming 2 takes one element from the tail
        // and one from the ring start, so read becomes 4.
        new_read = k > fifo->end - read ? fifo->prefix + k - (fifo->end - read) : read + k;
    }
    fifo->read.store(new_read, std::memory_order_release);
    return k;
}
