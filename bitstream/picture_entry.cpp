// put_picture as the per-picture driver calls it: the picture's own user data
// comes with its source slot.
#include "bitstream/picture_coding.h"
#include "encoder/source_queue.h"
#include "encoder/video_encoder.h"

int32_t put_picture(video_encoder* encoder, uint32_t position)
{
    const src_buffer* slot = queue_slot_at(&encoder->queue, static_cast<int32_t>(position));
    return code_picture(encoder, slot ? slot->user_data : nullptr);
}
