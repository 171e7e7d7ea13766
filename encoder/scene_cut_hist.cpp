// Scene cuts by luma histograms: a picture is a cut when the change of its
// histogram from the last picture's is large in absolute terms, large against
// the running average of such changes, and a jump against the running average
// of the relative changes themselves.
#include <cstdlib>
#include <cstring>

#include "encoder/scene_cut.h"
#include "encoder/source_queue.h"

namespace {

constexpr uint32_t BINS = 256;
constexpr uint32_t FIRST_COUNTED_BIN = 10;
constexpr uint32_t LAST_COUNTED_BIN = 245;
constexpr uint32_t SAMPLE_STEP = 8;

}  // namespace

struct scene_cut_hist_ctx {
    host_malloc_fn alloc;
    host_free_fn release;
    uint32_t histogram[2][BINS];
    uint32_t current;
    int64_t relative_threshold;
    int64_t second_order_threshold;
    int64_t absolute_threshold;
    int64_t average_difference;
    int64_t average_relative;
};

void* scene_cut_hist_create(uint32_t width, uint32_t height, host_malloc_fn alloc, host_free_fn release)
{
    auto* ctx = static_cast<scene_cut_hist_ctx*>(alloc(sizeof(scene_cut_hist_ctx)));
    if (!ctx) return nullptr;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->alloc = alloc;
    ctx->release = release;
    ctx->relative_threshold = 256;
    ctx->second_order_threshold = 2560;
    ctx->absolute_threshold = (int64_t(width) * height) >> 8;
    ctx->average_difference = ctx->absolute_threshold / 2;
    ctx->average_relative = 256;
    return ctx;
}

void scene_cut_hist_free(void* context)
{
    auto* ctx = static_cast<scene_cut_hist_ctx*>(context);
    if (ctx) ctx->release(ctx);
}

namespace {

// |value - average| * 1024 / average, or `missing` when the average is 0 and
// the value differs from it.
int64_t relative_change(int64_t value, int64_t average, int64_t missing)
{
    if (average != 0) return std::llabs(value - average) * 1024 / average;
    return value != average ? missing : 0;
}

}  // namespace

void scene_cut_hist(void* context, src_buffer* slot, uint32_t width, uint32_t height, uint32_t has_picture)
{
    // A slot without a converted picture of its own (a repeat, a pre-encoded
    // picture, or one fed again at the end of encoding, already judged when it
    // was put) holds stale samples: it is neither judged nor counted.
    if (!slot || !has_picture) return;
    auto* ctx = static_cast<scene_cut_hist_ctx*>(context);
    uint32_t* current = ctx->histogram[ctx->current];
    const uint32_t* other = ctx->histogram[ctx->current ^ 1];
    std::memset(current, 0, BINS * sizeof current[0]);
    const plane_desc& luma = slot->picture.y;
    for (uint32_t y = 0; y < height; y += SAMPLE_STEP)
        for (uint32_t x = 0; x < width; x += SAMPLE_STEP) ++current[luma.pointer[int64_t(y) * luma.stride + x]];

    int64_t difference = 0;
    for (uint32_t bin = FIRST_COUNTED_BIN; bin <= LAST_COUNTED_BIN; ++bin)
        difference += std::llabs(int64_t(current[bin]) - int64_t(other[bin]));
    const int64_t r1 = relative_change(difference, ctx->average_difference, ctx->relative_threshold);
    const int64_t r2 = relative_change(r1, ctx->average_relative, ctx->second_order_threshold);

    const bool cut = difference > ctx->absolute_threshold && r1 >= ctx->relative_threshold &&
                     r2 >= ctx->second_order_threshold;
    slot->scene_cut_decision = cut ? 2 : 0;

    ctx->average_difference = (difference + 3 * ctx->average_difference) / 4;
    ctx->average_relative = (r1 + 3 * ctx->average_relative) / 4;
    ctx->current ^= 1;
}
