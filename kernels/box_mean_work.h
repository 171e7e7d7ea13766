// What the box-mean members share: the 16x8 box, its rounding and the layout
// of the work buffer (row 0 the running vertical sums, rows 1 to 9 the ring
// of horizontal sums, source row j in ring row j % 9 + 1), and where that
// buffer comes from when the caller gives none.
#pragma once

#include <cstdint>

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

}  // namespace box_mean
