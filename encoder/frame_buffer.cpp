/*
 * Allocates, fills and frees planar picture stores, with the luma and two chroma planes in one
 * host block. Each plane starts one line past its base, which leaves a spare line on either side
 * that callers may write. Two process-wide counters move the start of successive stores by 96
 * bytes, so that equal rows of different pictures do not all land on the same cache sets. Filling
 * is done either on the calling thread at allocation or afterwards in pieces on a task crew, and
 * both ways write the same values.
 */
#include "encoder/frame_buffer.h"

#include <atomic>
#include <cstring>

#include "platform/task_crew.h"

namespace {

std::atomic<uint32_t> source_slot_offset{0};
std::atomic<uint32_t> other_store_offset{0};

// Works by division, so the multiple need not be a power of two. A value already on a multiple
// stays: 4096 gives 4096, and 4097 gives 8192.
uintptr_t round_up(uintptr_t value, uintptr_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

// Returns the block, or null with the store left zeroed. The store is cleared without freeing what
// it held, so an old block must be freed first. Negative dimensions count as 0.
uint8_t* frame_buffer_alloc(frame_buffer* store, host_malloc_fn malloc_fn, int32_t width,
                            int32_t height, int32_t chroma_format, store_offset_counter which, store_fill fill)
{
    std::memset(store, 0, sizeof *store);
    const uint64_t w = width > 0 ? uint64_t(width) : 0;
    const uint64_t h = height > 0 ? uint64_t(height) : 0;
    const uint64_t cw = chroma_format == 3 ? w : w / 2;
    const uint64_t ch = chroma_format == 1 ? h / 2 : h;
    const uint64_t y_size = (h + 2) * w;
    const uint64_t c_size = (ch + 2) * cw;
    // The extra w and 4160 bytes go to the cache offset, which is kept below the width, and to the
    // rounding of the plane bases. For 720x576 with chroma format 1 the planes take 416160 and
    // twice 104400 bytes, and the size becomes 629824.
    const uint64_t size = (w + y_size + 2 * c_size + 4160) & ~uint64_t(31);

    std::atomic<uint32_t>& counter =
        which == store_offset_counter::source_slots ? source_slot_offset : other_store_offset;
    uint32_t offset = counter.load(std::memory_order_relaxed);
    // The offset wraps at the picture width: at 720 it runs 0, 96, up to 672, and the next value,
    // 768, goes back to 0. It advances only after a successful allocation.
    if (offset >= w) offset = 0;
    counter.store(offset, std::memory_order_relaxed);

    auto* block = static_cast<uint8_t*>(malloc_fn(size));
    if (!block) return nullptr;

    const uintptr_t y_base = round_up(reinterpret_cast<uintptr_t>(block), 4096) + offset;
    const uintptr_t cb_base = round_up(y_base + y_size, 32);
    const uintptr_t cr_base = round_up(cb_base + c_size, 32);
    store->memory = block;
    store->size = size;
    store->y_base = block + (y_base - reinterpret_cast<uintptr_t>(block));
    store->cb_base = block + (cb_base - reinterpret_cast<uintptr_t>(block));
    store->cr_base = block + (cr_base - reinterpret_cast<uintptr_t>(block));
    store->y = {store->y_base + w, uint32_t(w), uint32_t(w), uint32_t(h)};
    store->cb = {store->cb_base + cw, uint32_t(cw), uint32_t(cw), uint32_t(ch)};
    store->cr = {store->cr_base + cw, uint32_t(cw), uint32_t(cw), uint32_t(ch)};
    if (fill == store_fill::at_alloc) frame_buffer_refill(store);

    counter.store(offset + 96, std::memory_order_relaxed);
    return block;
}

// Clearing the memory pointer makes a second call do nothing.
void frame_buffer_free(frame_buffer* store, host_free_fn free_fn)
{
    if (store->memory) free_fn(store->memory);
    store->memory = nullptr;
    store->size = 0;
    store->y.pointer = nullptr;
    store->cb.pointer = nullptr;
    store->cr.pointer = nullptr;
}

void frame_buffer_reset_offset_counters()
{
    source_slot_offset.store(0);
    other_store_offset.store(0);
}

void frame_buffer_refill(frame_buffer* store)
{
    if (!store->memory) return;
    // The base lies one line above the plane's pointer, so height + 2 lines take in both spare
    // lines.
    std::memset(store->y_base, 16, uint64_t(store->y.height + 2) * store->y.width);
    std::memset(store->cb_base, 128, uint64_t(store->cb.height + 2) * store->cb.width);
    std::memset(store->cr_base, 128, uint64_t(store->cr.height + 2) * store->cr.width);
}

namespace {

// Each store's luma plane in LUMA_PIECES pieces and each chroma plane in
// CHROMA_PIECES: the first touch of a new picture's memory costs a page
// fault per page, which threads take side by side.
constexpr int32_t LUMA_PIECES = 8, CHROMA_PIECES = 2;
constexpr int32_t PIECES_PER_STORE = LUMA_PIECES + 2 * CHROMA_PIECES;

// The job lives on the stack of frame_buffers_fill, so all pieces must be finished before that
// function returns.
struct fill_job {
    frame_buffer* const* stores;
};

// Task numbers run through the stores, 12 to each: 0 to 7 luma, 8 and 9 cb, 10 and 11 cr. Task 21
// is store 1, piece 9, which is the second half of cb. There is no check for missing memory, so
// the stores must be allocated.
void fill_piece(void* context, int32_t task)
{
    const fill_job& job = *static_cast<const fill_job*>(context);
    frame_buffer& store = *job.stores[task / PIECES_PER_STORE];
    int32_t piece = task % PIECES_PER_STORE;
    uint8_t* base = store.y_base;
    const plane_desc* plane = &store.y;
    uint8_t value = 16;
    int32_t pieces = LUMA_PIECES;
    if (piece >= LUMA_PIECES) {
        piece -= LUMA_PIECES;
        const bool cr = piece >= CHROMA_PIECES;
        if (cr) piece -= CHROMA_PIECES;
        base = cr ? store.cr_base : store.cb_base;
        plane = cr ? &store.cr : &store.cb;
        value = 128;
        pieces = CHROMA_PIECES;
    }
    const uint64_t bytes = uint64_t(plane->height + 2) * plane->width;
    // Multiplying before dividing makes each piece end where the next begins, even when the size
    // does not divide evenly: 100 bytes in 8 pieces start 0-12, 12-25.
    const uint64_t first = bytes * uint64_t(piece) / uint64_t(pieces);
    const uint64_t end = bytes * uint64_t(piece + 1) / uint64_t(pieces);
    std::memset(base + first, value, end - first);
}

}  // namespace

void frame_buffers_fill(task_crew* crew, frame_buffer* const* stores, int32_t count)
{
    fill_job job{stores};
    crew_run(crew, fill_piece, &job, count * PIECES_PER_STORE);
}
