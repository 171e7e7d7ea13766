/*
 * Connects the encoder to rate control for one picture: inputs are gathered into small records,
 * rate control computes, and the results are written back to the encoder. Macroblock quantisers
 * are computed in parallel rows and then counted serially. Targets and complexity reports are
 * applied to the encoder's shared state.
 */
#include "encoder/rc_picture_steps.h"

#include <algorithm>

#include "bitstream/bit_writer.h"
#include "encoder/rc_inputs.h"
#include "encoder/video_encoder.h"
#include "platform/task_crew.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_quant.h"
#include "records/mb_info.h"

namespace {

rc_picture_input picture_input(const video_encoder* e)
{
    return {coding_view_of(e), e->pipeline.mb_records, writer_bit_count(e), motion_sums_of(e)};
}


}  // namespace

void rc_init_picture(video_encoder* e) { rc_init_picture(*e->rc, picture_input(e)); }

void rc_copy_picture(video_encoder* e) { rc_copy_picture(*e->rc, coding_view_of(e), writer_bit_count(e)); }

namespace {

struct mb_quant_job {
    const rc_state* rc;
    const rc_picture_input* in;
    mb_info* records;
    int32_t mb_width, mb_count;
};

// One crew task: it writes just its own row's records and reads the shared state through const
// pointers. The end is clipped to mb_count in case the last row is short.
void mb_quant_row(void* context, int32_t row)
{
    const mb_quant_job& job = *static_cast<const mb_quant_job*>(context);
    const int32_t first = row * job.mb_width, end = std::min(first + job.mb_width, job.mb_count);
    for (int32_t i = first; i < end; ++i)
        job.records[i].quantiser_scale = static_cast<uint16_t>(rc_mb_quant_of(*job.rc, *job.in, i));
}

}  // namespace

void rc_mb_quants(video_encoder* e, mb_info* records)
{
    const rc_picture_input in = picture_input(e);
    const encoder_geometry& g = e->geometry;
    mb_quant_job job{e->rc, &in, records, g.mb_width, g.mb_count};
    // Rounds up, so 100 macroblocks at width 45 make 3 rows, the last with 10.
    const int32_t rows = g.mb_width > 0 ? (g.mb_count + g.mb_width - 1) / g.mb_width : 0;
    // The job lives on this stack and the count below reads the records, so the rows must be
    // finished when this call returns.
    crew_run(&e->pipeline.crew, mb_quant_row, &job, rows);
    rc_quant_counts counts;
    for (int32_t i = 0; i < g.mb_count; ++i) counts.add(records[i].quantiser_scale);
    rc_count_quantisers(*e->rc, in, counts);
}

void rc_update_complexity(video_encoder* e)
{
    const rc_complexity_report report = rc_update_complexity(*e->rc, coding_view_of(e));
    // Entry 3 takes the report whatever the picture type, beside the type's own entry.
    for (int k : {picture_type_index(e->picture.picture_coding_type), 3}) {
        type_report_entry& r = e->pipeline.type_report[k];
        r.rc_count += 1;
        r.d_sum += report.d;
        r.complexity_sum += report.complexity;
        r.quantiser_count += 1;
        r.quantiser_sum += report.mean_quantiser;
    }
}

int32_t rc_picture_target(video_encoder* e, uint32_t frame, int32_t level)
{
    vbv_request_copy* requests = e->pipeline.vbv_requests;
    // The requests go in by value, and the returned pairs replace them below.
    const rc_target_input in{coding_view_of(e),
                             {{requests[0].count, requests[0].value}, {requests[1].count, requests[1].value}}};
    const rc_target_result r = rc_methods_of(e->rc).picture_target(*e->rc, in, frame, level);
    for (int i = 0; i < 2; ++i) {
        requests[i].count = r.vbv_requests[i].count;
        requests[i].value = r.vbv_requests[i].value;
    }
    // The flag is raised here but not cleared when abort is false.
    if (r.abort) e->abort_flag.store(1);
    if (r.skip_raised) e->numbering.local_skipped.store(r.skip_level);
    return r.target;
}
