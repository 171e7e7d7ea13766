// The bitstream tests code pictures without a source queue: no slot holds
// picture user data.
#include "encoder/source_queue.h"

src_buffer* queue_slot_at(source_queue*, int32_t)
{
    return nullptr;
}
