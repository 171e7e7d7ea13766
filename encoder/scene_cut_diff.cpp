// Scene cuts by differences of 1/16-scale luma pictures. Each picture is
// reduced to one byte per 16 x 16 block and compared with the one before it;
// a picture is decided only once the second picture after it has been seen,
// so that a single bright flash (unlike the picture before and after it,
// while those two are alike) is told apart from a cut.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/scene_cut.h"
#include "encoder/source_queue.h"

namespace {

constexpr uint32_t RING_ENTRIES = 4;
constexpr int32_t COMPARE_LIMIT = 5;
constexpr int32_t CUT_THRESHOLD = 128;
constexpr uint32_t VALUE_CUT = 1;
constexpr uint32_t VALUE_FLASH = 2;

uint32_t ring_back(uint32_t index, uint32_t steps) { return (index + RING_ENTRIES - steps) % RING_ENTRIES; }

uint64_t plane_sum(const uint8_t* picture, int32_t stride, uint32_t bw, uint32_t bh)
{
    uint64_t sum = 0;
    for (uint32_t y = 0; y < bh; ++y)
        for (uint32_t x = 0; x < bw; ++x) sum += picture[int64_t(y) * stride + x];
    return sum;
}

// The smallest distance of block (x, y) of `a` to the blocks of `b` within
// four block positions, after the offset of the two picture means.
int32_t nearest_distance(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t bw, uint32_t bh, uint32_t x,
                         uint32_t y, int32_t mean_offset)
{
    const int32_t centre = a[int64_t(y) * stride + x];
    const uint32_t u0 = x >= 4 ? x - 4 : 0, u1 = std::min(x + 5, bw);
    const uint32_t v0 = y >= 4 ? y - 4 : 0, v1 = std::min(y + 5, bh);
    int32_t best = 65535;
    for (uint32_t v = v0; v < v1; ++v)
        for (uint32_t u = u0; u < u1; ++u)
            best = std::min(best, std::abs(centre - b[int64_t(v) * stride + u] - mean_offset));
    return best;
}

}  // namespace

struct scene_cut_diff_ctx {
    host_malloc_fn alloc;
    host_free_fn release;
    uint32_t write_counter;
    uint32_t read_counter;
    uint32_t current;
    uint32_t bw, bh;
    uint32_t stride;
    uint32_t dst_stride;
    struct entry {
        uint8_t* picture;
        src_buffer* slot;
        // The host's record as the analysis saw it, with the results written
        // into it; 80 bytes, of which the host's 60 are copied.
        union {
            host_analysis record;
            uint8_t bytes[80];
        } copy;
    } ring[RING_ENTRIES];
};

void scene_cut_downsample(uint8_t* dst, int32_t dst_stride, const uint8_t* luma, int32_t luma_stride, uint32_t width,
                          uint32_t height)
{
    for (uint32_t by = 0; by < (height >> 4); ++by) {
        for (uint32_t bx = 0; bx < (width >> 4); ++bx) {
            const uint8_t* block = luma + int64_t(by) * 16 * luma_stride + bx * 16;
            uint32_t sum = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) sum += block[int64_t(y) * luma_stride + x];
            dst[int64_t(by) * dst_stride + bx] = uint8_t((sum + 128) >> 8);
        }
    }
}

int32_t scene_cut_diff_compare(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t bw, uint32_t bh,
                               int32_t lim)
{
    if (bw < 5 || bh < 5) return 0;
    const uint64_t n = uint64_t(bw) * bh;
    const int32_t ma = int32_t((plane_sum(a, stride, bw, bh) + 2 * n) / (4 * n));
    const int32_t mb = int32_t((plane_sum(b, stride, bw, bh) + 2 * n) / (4 * n));
    int64_t sum = 0;
    for (uint32_t y = 2; y < bh - 2; ++y) {
        for (uint32_t x = 2; x < bw - 2; ++x) {
            const int32_t m1 = nearest_distance(a, b, stride, bw, bh, x, y, ma - mb);
            const int32_t m2 = nearest_distance(b, a, stride, bw, bh, x, y, mb - ma);
            sum += std::min(std::max(m1, m2), 2 * lim);
        }
    }
    const int64_t c = int64_t(bw - 4) * (bh - 4);
    return int32_t(std::min<int64_t>(255, (c * lim / 2 + 256 * sum) / (c * lim)));
}

int32_t scene_cut_confidence(int32_t score, int32_t threshold)
{
    const int32_t d = score - threshold;
    const int32_t magnitude = std::abs(d) + 1;
    return d > 0 ? magnitude * 255 / (256 - threshold) : magnitude * 255 / (threshold + 1);
}

void* scene_cut_diff_create(uint32_t width, uint32_t height, host_malloc_fn alloc, host_free_fn release)
{
    auto* ctx = static_cast<scene_cut_diff_ctx*>(alloc(sizeof(scene_cut_diff_ctx)));
    if (!ctx) return nullptr;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->alloc = alloc;
    ctx->release = release;
    ctx->bw = (width + 15) / 16;
    ctx->bh = (height + 15) / 16;
    ctx->stride = ctx->dst_stride = ctx->bw;
    const size_t bytes = size_t(ctx->bw) * ctx->bh;
    for (auto& entry : ctx->ring) {
        entry.picture = static_cast<uint8_t*>(alloc(bytes ? bytes : 1));
        if (!entry.picture) {
            scene_cut_diff_free(ctx);
            return nullptr;
        }
        std::memset(entry.picture, 0, bytes);
    }
    return ctx;
}

void scene_cut_diff_free(void* context)
{
    auto* ctx = static_cast<scene_cut_diff_ctx*>(context);
    if (!ctx) return;
    for (auto& entry : ctx->ring)
        if (entry.picture) ctx->release(entry.picture);
    ctx->release(ctx);
}

namespace {

uint32_t undecided(const scene_cut_diff_ctx* ctx)
{
    return (ctx->write_counter + RING_ENTRIES - ctx->read_counter) % RING_ENTRIES;
}

int32_t compare_back(const scene_cut_diff_ctx* ctx, uint32_t c, uint32_t steps)
{
    return scene_cut_diff_compare(ctx->ring[c].picture, ctx->ring[ring_back(c, steps)].picture,
                                  int32_t(ctx->stride), ctx->bw, ctx->bh, COMPARE_LIMIT);
}

// Enters the picture into ring entry c: the host's record, the slot and the
// downsampled luma (a picture without content of its own repeats the last).
void enter_picture(scene_cut_diff_ctx* ctx, uint32_t c, const host_analysis* host, src_buffer* slot, uint32_t width,
                   uint32_t height, uint32_t has_picture)
{
    auto& entry = ctx->ring[c];
    std::memset(entry.copy.bytes, 0, sizeof entry.copy.bytes);
    if (host) {
        std::memcpy(&entry.copy.record, host, sizeof(host_analysis));
        std::memset(entry.copy.record.unused0, 0, 4);
    }
    entry.slot = slot;
    if (slot && has_picture) {
        scene_cut_downsample(entry.picture, int32_t(ctx->dst_stride), slot->picture.y.pointer,
                             int32_t(slot->picture.y.stride), std::min(width, 16 * ctx->bw),
                             std::min(height, 16 * ctx->bh));
    } else {
        std::memcpy(entry.picture, ctx->ring[ring_back(c, 1)].picture, size_t(ctx->bw) * ctx->bh);
    }
}

// Judges picture c against the one before it, and the one before it as a
// flash when c is again like the picture two back.
void judge_picture(scene_cut_diff_ctx* ctx, uint32_t c, bool has_slot)
{
    host_analysis& record = ctx->ring[c].copy.record;
    const int32_t score = has_slot ? compare_back(ctx, c, 1) : 0;
    record.value = 0;
    record.host_value56 = uint32_t(scene_cut_confidence(score, CUT_THRESHOLD));
    if (score <= CUT_THRESHOLD) return;
    record.value = VALUE_CUT;
    if (undecided(ctx) >= 3 && compare_back(ctx, c, 2) <= CUT_THRESHOLD) {
        host_analysis& flash = ctx->ring[ring_back(c, 1)].copy.record;
        flash.value = (flash.value & ~VALUE_CUT) | VALUE_FLASH;
        record.value &= ~VALUE_CUT;
    }
}

void decide_oldest(scene_cut_diff_ctx* ctx)
{
    const uint32_t r = ctx->read_counter;
    auto& entry = ctx->ring[r];
    host_analysis& record = entry.copy.record;
    if ((record.value & VALUE_CUT) && record.decision < 2) record.decision = 2;
    if (record.callback) record.callback(&record, nullptr);
    if (entry.slot) {
        entry.slot->scene_cut_decision = record.decision;
        entry.slot->scene_cut_value = record.value;
        entry.slot->scene_cut_extra = record.host_value48;
    }
    ctx->read_counter = (r + 1) % RING_ENTRIES;
}

}  // namespace

void scene_cut_diff(void* context, host_analysis* host, src_buffer* slot, uint32_t width, uint32_t height,
                    uint32_t has_picture)
{
    auto* ctx = static_cast<scene_cut_diff_ctx*>(context);
    const uint32_t c = ctx->write_counter;
    ctx->write_counter = (c + 1) % RING_ENTRIES;
    ctx->current = c;
    enter_picture(ctx, c, host, slot, width, height, has_picture);
    if (undecided(ctx) >= 2) judge_picture(ctx, c, slot != nullptr);
    if (undecided(ctx) > 2) decide_oldest(ctx);
}
