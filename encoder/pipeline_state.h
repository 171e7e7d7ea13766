// Pipeline records of the encoder instance: the requests that travel from the
// host's thread, the picture stores, the report statistics and the thread
// counts.
#pragma once

#include <cstdint>

#include "encoder/frame_buffer.h"
#include "encoder/picture_requests.h"
#include "platform/task_crew.h"

struct raw_fifo;
struct mb_info;
struct mb_P_info;

// One entry of the end-of-encoding report: I, P, B and all pictures.
struct type_report_entry {
    int64_t complexity_sum;
    double d_sum;
    uint32_t rc_count;
    uint32_t size_count;
    double size_sum;
    uint32_t quantiser_count;
    double quantiser_sum;
};

struct vbv_request_copy {
    uint32_t count;
    uint32_t value;
};

// The quantiser matrices as set-up settled them, restored for every put that
// brings no pre-encoded sequence header.
struct configured_matrices {
    int32_t load_intra;
    int32_t load_non_intra;
    uint16_t intra[64];
    uint16_t non_intra[64];
};

struct pipeline_state {
    // the running requests of the host's thread (only that thread touches them)
    picture_requests host_requests;
    // the requests in force on the coding side
    uint32_t abort_on_vbv_error;
    vbv_request_copy vbv_requests[2];
    uint32_t pending_bit_rates[3];  // coded, peak, floor
    configured_matrices matrices;
    // pre-encoded B pictures put one after the other (host's thread only)
    uint32_t raw_b_run;

    // picture stores: bwd_ref's and fwd_ref's reconstructions, the B picture
    // reconstruction, the prediction
    frame_buffer stores[4];
    uint8_t* b_recon_planes[3];
    uint8_t* pred_planes[3];
    raw_fifo* raw_fifo_ref;
    raw_fifo* raw_fifo_B;

    // macroblock arrays
    mb_info* mb_records;
    mb_P_info* mb_P_records;
    mb_info* sav_mb;
    mb_P_info* sav_mb_P;

    uint32_t last_ref_position;
    type_report_entry type_report[4];
    double last_psnr[3];
    double mse_sums[3];
    int32_t usable_processors;
    uint8_t me_threads;
    uint8_t slice_threads;
    // the threads besides the coding thread that motion estimation and
    // picture coding share out their work to
    task_crew crew;
    uint32_t start_time;
    uint32_t end_time;
};
