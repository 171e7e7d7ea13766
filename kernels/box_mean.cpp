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

}  // namespace

namespace box_mean {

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

}  // namespace box_mean

void box_mean_16x8_c(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width,
                     int32_t height, uint16_t* work)
{
    const int32_t positions = width - BOX_WIDTH + 1;
    run_box_mean(memory, dst, src, stride, width, height, work,
                 [&](auto roll, const uint8_t* row, uint16_t* h, const uint16_t* old, uint16_t* vertical, uint8_t* out) {
                     horizontal_sums(row, positions, h);
                     if constexpr (!decltype(roll)::value) {
                         for (int32_t x = 0; x < positions; ++x) vertical[x] = static_cast<uint16_t>(vertical[x] + h[x]);
                     } else {
                         for (int32_t x = 0; x < positions; ++x) {
                             vertical[x] = static_cast<uint16_t>(vertical[x] + h[x] - old[x]);
                             out[x] = box_value(vertical[x]);
                         }
                     }
                 });
}
