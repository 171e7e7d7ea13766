// Stand-in for the source pre-filters: no denoising, smoothing or (1, 6, 1)
// filtering yet. A picture the host asked to repeat is built whole from the
// picture before it, so that it never codes an empty store.
#include <cstring>

#include "encoder/source_filters.h"
#include "encoder/video_encoder.h"

namespace {
void copy_plane(plane_desc& to, const plane_desc& from)
{
    for (uint32_t y = 0; y < to.height && y < from.height; ++y)
        std::memcpy(to.pointer + uint64_t(y) * to.stride, from.pointer + uint64_t(y) * from.stride,
                    std::min(to.width, from.width));
}
}  // namespace

void prepare_source(video_encoder* e, uint32_t pos)
{
    src_buffer* slot = queue_slot_at(&e->queue, int32_t(pos));
    if (!slot || !(slot->state.load() & SLOT_FIELD_INSERTION)) return;
    const src_buffer* previous = queue_slot_at(&e->queue, int32_t((pos + SOURCE_RING_SIZE - 1) % SOURCE_RING_SIZE));
    if (!previous) return;
    copy_plane(slot->picture.y, previous->picture.y);
    copy_plane(slot->picture.cb, previous->picture.cb);
    copy_plane(slot->picture.cr, previous->picture.cr);
    slot->state.fetch_or(SLOT_BUILT_BY_FIELD_INSERTION | SLOT_CONVERTED);
}
