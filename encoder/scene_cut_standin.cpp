// Stand-in for the built-in scene-cut analysis: the contexts exist (so the
// analysis delay of the queue is kept) but no picture is judged a cut; the
// host's own analysis callback is still called and its decision kept.
#include "encoder/scene_cut.h"

#include "encoder/source_queue.h"

namespace {
struct standin_context {
    host_free_fn release;
};

void* make_context(host_malloc_fn alloc, host_free_fn release)
{
    auto* context = static_cast<standin_context*>(alloc(sizeof(standin_context)));
    if (context) context->release = release;
    return context;
}

void free_context(void* context)
{
    if (context) static_cast<standin_context*>(context)->release(context);
}
}  // namespace

void* scene_cut_diff_create(uint32_t, uint32_t, host_malloc_fn alloc, host_free_fn release)
{
    return make_context(alloc, release);
}

void scene_cut_diff_free(void* context) { free_context(context); }

void* scene_cut_hist_create(uint32_t, uint32_t, host_malloc_fn alloc, host_free_fn release)
{
    return make_context(alloc, release);
}

void scene_cut_hist_free(void* context) { free_context(context); }

void scene_cut_diff(void*, host_analysis* analysis, src_buffer* slot, uint32_t, uint32_t, uint32_t)
{
    if (analysis && slot) scene_cut_host(analysis, slot);
}

void scene_cut_hist(void*, src_buffer*, uint32_t, uint32_t, uint32_t) {}

void scene_cut_host(host_analysis* analysis, src_buffer* slot)
{
    if (!analysis->callback) return;
    analysis->callback(analysis);
    slot->scene_cut_decision = analysis->decision;
    slot->scene_cut_value = analysis->value;
}
