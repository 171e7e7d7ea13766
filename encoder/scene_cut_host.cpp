// The host's own scene-cut analysis: its hint and its callback decide.
#include "encoder/scene_cut.h"
#include "encoder/source_queue.h"

void scene_cut_host(host_analysis* analysis, src_buffer* slot)
{
    analysis->value = analysis->hint;
    if ((analysis->hint & 1) && analysis->decision < 2) analysis->decision = 2;
    if (analysis->callback) analysis->callback(analysis, slot);
    slot->scene_cut_decision = analysis->decision;
    slot->scene_cut_value = analysis->value;
}
