#include "kernels/block_measures.h"
#include "kernels/box_mean_work.h"

namespace {

using namespace box_mean;

// 16-pixel sums of one source row, as sums of pairs, of fours, of eights
// and of sixteens: each step is an independent loop the compiler can widen,
// and every sum fits 16 bits. Positions go in chunks to keep the partial
// sums on the stack.
void horizontal_sums(const uint8_t* row, int32_t positions, uint16_t* h)
{
    constexpr int32_t CHUNK = 256;
    uint16_t s2[CHUNK + 14], s4[CHUNK + 12], s8[CHUNK + 8];
    for (int32_t x0 = 0; x0 < positions; x0 += CHUNK) {
        const int32_t n = positions - x0 < CHUNK ? positions - x0 : CHUNK;
        const uint8_t* r = row + x0;
        for (int32_t i = 0; i < n + 14; ++i) s2[i] = static_cast<uint16_t>(r[i] + r[i + 1]);
        for (int32_t i = 0; i < n + 12; ++i) s4[i] = static_cast<uint16_t>(s2[i] + s2[i + 2]);
        for (int32_t i = 0; i < n + 8; ++i) s8[i] = static_cast<uint16_t>(s4[i] + s4[i + 4]);
        for (int32_t i = 0; i < n; ++i) h[x0 + i] = static_cast<uint16_t>(s8[i] + s8[i + 8]);
    }
}

// Without a work buffer: every box summed on its own.
void box_mean_direct(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width, int32_t height)
{
    for (int y = 0; y + BOX_HEIGHT <= height; ++y)
        for (int x = 0; x + BOX_WIDTH <= width; ++x) {
            uint32_t sum = 0;
            for (int j = 0; j < BOX_HEIGHT; ++j)
                for (int i = 0; i < BOX_WIDTH; ++i) sum += src[(y + j) * stride + x + i];
            dst[y * stride + x] = box_value(sum);
        }
}

}  // namespace

void box_mean_16x8_c(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width,
                     int32_t height, uint16_t* work)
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

    for (int x = 0; x < positions; ++x) vertical[x] = 0;
    for (int y = 0; y < BOX_HEIGHT; ++y) {
        uint16_t* h = ring_row(y);
        horizontal_sums(src + static_cast<int64_t>(y) * stride, positions, h);
        for (int x = 0; x < positions; ++x) vertical[x] = static_cast<uint16_t>(vertical[x] + h[x]);
    }
    for (int x = 0; x < positions; ++x) dst[x] = box_value(vertical[x]);

    for (int y = BOX_HEIGHT; y < height; ++y) {
        uint16_t* h_new = ring_row(y);
        const uint16_t* h_old = ring_row(y - BOX_HEIGHT);
        horizontal_sums(src + static_cast<int64_t>(y) * stride, positions, h_new);
        uint8_t* out = dst + static_cast<int64_t>(y - BOX_HEIGHT + 1) * stride;
        for (int x = 0; x < positions; ++x) {
            vertical[x] = static_cast<uint16_t>(vertical[x] + h_new[x] - h_old[x]);
            out[x] = box_value(vertical[x]);
        }
    }

    if (allocated) memory->free_fn(allocated);
}
