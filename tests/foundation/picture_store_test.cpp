/*
 * Checks the memory that pictures pass through: frame_buffer, which lays three planes with spare
 * lines into one allocated block, and raw_fifo, a ring that hands out windows in one piece for
 * writing and reading. The frame tests look at addresses, strides and fill values, and the offset
 * counters are reset wherever a fixed offset is expected. The ring tests write runs of counting
 * bytes and read them back, so a lost, repeated or misplaced element shows at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "encoder/frame_buffer.h"
#include "encoder/raw_fifo.h"

namespace {
// Fits malloc to the allocator type the store takes. malloc promises no 4096-byte alignment, so
// the alignment seen in the tests is the work of frame_buffer_alloc.
void* plain_malloc(uint64_t n) { return std::malloc(n); }
void plain_free(void* p) { std::free(p); }
}  // namespace

TEST(FrameBuffer, PlanesSpareLinesAndFill)
{
    frame_buffer_reset_offset_counters();
    frame_buffer store;
    ASSERT_NE(frame_buffer_alloc(&store, plain_malloc, 64, 32, 1), nullptr);
    EXPECT_EQ(store.y.stride, 64u);
    EXPECT_EQ(store.y.height, 32u);
    EXPECT_EQ(store.cb.width, 32u);
    EXPECT_EQ(store.cb.height, 16u);
    // The picture starts one stride into the plane, behind a spare line. With another below it, 32
    // luma lines take 34 and 16 chroma lines take 18, the counts used in the loops.
    EXPECT_EQ(store.y.pointer, store.y_base + 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(store.y_base) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(store.cb_base) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(store.cr_base) % 32, 0u);
    // Spare lines included, luma is 16 and chroma 128.
    for (int i = 0; i < 64 * 34; ++i) ASSERT_EQ(store.y_base[i], 16);
    for (int i = 0; i < 32 * 18; ++i) ASSERT_EQ(store.cr_base[i], 128);
    // The last chroma byte lies inside the block.
    EXPECT_LE(store.cr_base + 32 * 18, store.memory + store.size);
    frame_buffer_free(&store, plain_free);
    EXPECT_EQ(store.memory, nullptr);
    EXPECT_EQ(store.y.pointer, nullptr);
}

// For 48 x 32 luma, format 1 halves chroma both ways to 24 x 16, format 2 halves only the width to
// 24 x 32, and format 3 keeps 48 x 32.
TEST(FrameBuffer, ChromaShapesByFormat)
{
    frame_buffer store;
    for (int format : {1, 2, 3}) {
        ASSERT_NE(frame_buffer_alloc(&store, plain_malloc, 48, 32, format), nullptr);
        EXPECT_EQ(store.cb.width, format == 3 ? 48u : 24u);
        EXPECT_EQ(store.cb.height, format == 1 ? 16u : 32u);
        // The last plane with its two spare lines must end inside the block, whatever the format
        // and the room spent on alignment.
        EXPECT_LE(store.cr_base + (store.cr.height + 2) * store.cr.stride, store.memory + store.size);
        frame_buffer_free(&store, plain_free);
    }
}

TEST(FrameBuffer, FifthStoreOfWidth352WrapsToOffsetZero)
{
    frame_buffer_reset_offset_counters();
    std::vector<uintptr_t> offsets;
    frame_buffer stores[5];
    for (auto& store : stores) {
        ASSERT_NE(frame_buffer_alloc(&store, plain_malloc, 352, 288, 1), nullptr);
        offsets.push_back(reinterpret_cast<uintptr_t>(store.y_base) % 4096);
    }
    // Each new store moves its luma start 96 bytes further into the page, and the fifth begins
    // again at 0. As 96 is a multiple of 32, the planes keep their 32-byte alignment.
    EXPECT_EQ(offsets, (std::vector<uintptr_t>{0, 96, 192, 288, 0}));
    // Source slots count on their own.
    frame_buffer slot;
    ASSERT_NE(frame_buffer_alloc(&slot, plain_malloc, 352, 288, 1, store_offset_counter::source_slots), nullptr);
    // The counter of the other stores has moved on by five, so a shared one would give 96 here
    // instead of 0.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot.y_base) % 4096, 0u);
    frame_buffer_free(&slot, plain_free);
    for (auto& store : stores) frame_buffer_free(&store, plain_free);
}

TEST(FrameBuffer, FailedAllocationLeavesAnEmptyRecord)
{
    frame_buffer store;
    auto failing = [](uint64_t) -> void* { return nullptr; };
    EXPECT_EQ(frame_buffer_alloc(&store, failing, 64, 64, 1), nullptr);
    EXPECT_EQ(store.size, 0u);
    EXPECT_EQ(store.y.pointer, nullptr);
}

namespace {

// Writes n counting bytes in the order the ring asks for: reserve a window, fill it, then commit.
// A failed ASSERT leaves only this helper, and the calling test runs on.
void put(raw_fifo* fifo, uint8_t first, uint32_t n)
{
    uint8_t* window = raw_fifo_reserve(fifo, n);
    ASSERT_NE(window, nullptr);
    for (uint32_t i = 0; i < n; ++i) window[i] = uint8_t(first + i);
    EXPECT_EQ(raw_fifo_commit(fifo, n), n);
}

// The reading side of put: the window is looked at first, and only consume gives its room back to
// the writer.
void take(raw_fifo* fifo, uint8_t first, uint32_t n)
{
    uint8_t* window = raw_fifo_read_window(fifo, n);
    ASSERT_NE(window, nullptr);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(window[i], uint8_t(first + i)) << i;
    EXPECT_EQ(raw_fifo_consume(fifo, n), n);
}

}  // namespace

TEST(RawFifo, CreateRefusesCapacityBelowChunk)
{
    EXPECT_EQ(raw_fifo_create(3, 4, 1), nullptr);
    raw_fifo* fifo = raw_fifo_create(4, 4, 1);
    ASSERT_NE(fifo, nullptr);
    // The mirror area in front of the ring is one element shorter than a chunk, 4 - 1 = 3, and the
    // ring ends at 3 + 4 = 7. A capacity equal to the chunk is the smallest one accepted.
    EXPECT_EQ(fifo->prefix, 3u);
    EXPECT_EQ(fifo->end, 7u);
    EXPECT_EQ(raw_fifo_free(fifo), 0);
    EXPECT_EQ(raw_fifo_free(nullptr), 0);
}

TEST(RawFifo, WrappingWriteAndReadWindowsStayInOrder)
{
    raw_fifo* fifo = raw_fifo_create(16, 8, 1);
    // With a chunk of 8 the ring runs from position 7 to 23. The two puts bring the write position
    // to 15 and then to 21.
    put(fifo, 0, 8);
    put(fifo, 8, 6);  // 2 elements left at the tail
    take(fifo, 0, 8);
    // 5 elements: 2 at the tail, 3 at the ring's start through the mirror area.
    put(fifo, 14, 5);
    take(fifo, 8, 6);
    // These five elements lie on both sides of the ring's end, yet the reader gets them as a
    // single window. Reading goes on from position 10.
    take(fifo, 14, 5);
    // Filling the ring up to its very end.
    put(fifo, 40, 7);
    take(fifo, 40, 3);
    // Write stands at 10 + 7 = 17, so six more elements end exactly at 23.
    put(fifo, 47, 6);
    take(fifo, 43, 10);
    raw_fifo_free(fifo);
}

TEST(RawFifo, AFullQueueIsNeverTakenForEmpty)
{
    raw_fifo* fifo = raw_fifo_create(16, 8, 1);
    put(fifo, 0, 8);
    put(fifo, 8, 8);  // write reaches the end
    take(fifo, 0, 6);
    put(fifo, 16, 5);  // nothing fits at the tail: the window starts at the ring's start
    // read - write is now 1; a window of exactly the free room is refused.
    EXPECT_EQ(raw_fifo_reserve(fifo, 1), nullptr);
    // Read goes from 13 to the end at 23, and the next take starts again at 7 and reaches the
    // write position, 12.
    take(fifo, 6, 10);
    take(fifo, 16, 5);
    EXPECT_EQ(raw_fifo_read_window(fifo, 1), nullptr) << "empty";
    raw_fifo_free(fifo);
}

TEST(RawFifo, ExactFitBeforeReadIsRefusedOneToSpareGranted)
{
    raw_fifo* fifo = raw_fifo_create(16, 8, 1);
    put(fifo, 0, 8);
    put(fifo, 8, 8);
    take(fifo, 0, 8);
    put(fifo, 16, 4);  // through the mirror: write < read now
    // write = 11, read = 15: room 4 in front of read.
    EXPECT_EQ(raw_fifo_reserve(fifo, 4), nullptr);
    // Three elements would bring write to 14, one short of read. Granting four would make the two
    // equal, which is how an empty queue looks.
    EXPECT_NE(raw_fifo_reserve(fifo, 3), nullptr);
    raw_fifo_free(fifo);
}
