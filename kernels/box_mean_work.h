// What the box-mean members share: the 16x8 box, its rounding and the layout
// of the work buffer (row 0 the running vertical sums, rows 1 to 9 the ring
// of horizontal sums, source row j in ring row j % 9 + 1), and where that
// buffer comes from when the caller gives none, and the driver of the
// vector members' rows over it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernels/block_measures.h"

namespace box_mean {

inline constexpr int32_t BOX_WIDTH = 16;
inline constexpr int32_t BOX_HEIGHT = 8;
inline constexpr int32_t RING_ROWS = BOX_HEIGHT + 1;

inline uint8_t box_value(uint32_t box_sum) { return static_cast<uint8_t>((box_sum + 63) >> 7); }

// The work buffer for planes of this width from the host's allocator, or null
// when there is no allocator or it has no memory.
inline uint16_t* allocate_work(const kernel_memory* memory, int32_t width)
{
    if (!memory || !memory->malloc_fn || !memory->free_fn) return nullptr;
    return static_cast<uint16_t*>(memory->malloc_fn(static_cast<uint64_t>(width) * (RING_ROWS + 1) * sizeof(uint16_t)));
}

// Every box summed on its own, without a work buffer.
void box_mean_direct(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width, int32_t height);

// Runs a member's rows over the work buffer, the caller's or one from the
// host's allocator (without either, every box is summed alone): row(std::false_type, source row, its ring row, nullptr, vertical,
// nullptr) for the box's first rows, then the means of the first line of
// boxes, then row(std::true_type, source row, its ring row, the ring row
// eight above, vertical, the output line) for every later row.
template <class Row>
void run_box_mean(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width,
                  int32_t height, uint16_t* work, Row&& row)
{
    if (width < BOX_WIDTH || height < BOX_HEIGHT) return;
    uint16_t* allocated = nullptr;
    if (!work) {
        allocated = allocate_work(memory, width);
        if (!allocated) {
            box_mean_direct(dst, src, stride, width, height);
            return;
        }
        work = allocated;
    }
    const int32_t positions = width - BOX_WIDTH + 1;
    uint16_t* vertical = work;
    const auto ring_row = [&](int32_t j) { return work + static_cast<int64_t>(width) * (j % RING_ROWS + 1); };

    for (int32_t x = 0; x < positions; ++x) vertical[x] = 0;
    for (int32_t y = 0; y < BOX_HEIGHT; ++y)
        row(std::false_type{}, src + static_cast<int64_t>(y) * stride, ring_row(y), nullptr, vertical, nullptr);
    for (int32_t x = 0; x < positions; ++x) dst[x] = box_value(vertical[x]);

    for (int32_t y = BOX_HEIGHT; y < height; ++y)
        row(std::true_type{}, src + static_cast<int64_t>(y) * stride, ring_row(y), ring_row(y - BOX_HEIGHT), vertical,
            dst + static_cast<int64_t>(y - BOX_HEIGHT + 1) * stride);

    if (allocated) memory->free_fn(allocated);
}

}  // namespace box_mean
