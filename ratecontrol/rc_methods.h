// The rate-control operation table: filled at each start by pass mode, called
// by the pipeline in slot order.
#pragma once

#include <cstdint>
#include <span>

#include "ratecontrol/rc_quant.h"

struct v_content;
struct rc_state;

// What the planning ring reads of a queued source picture: the driver hands
// add_frame the pictures queued from the added one on, up to the first empty
// position of the queue.
struct plan_slot {
    uint32_t frame;
    uint32_t pre_encoded;        // 1: the slot holds a pre-encoded picture
    uint32_t cut_decision;       // the scene analysis's decision, value and host flags
    uint32_t cut_value;
    uint32_t cut_extra;
    uint32_t pre_encoded_flags;  // pre-encoded picture: type, closed GOP, temporal_reference
};

// What store_stats reads besides rate control's record: the coding view and
// motion's sums over the picture (its arguments are their means per macroblock).
struct rc_stats_input {
    coding_view view;
    rc_motion_sums motion;
};

// What add_frame and picture_done read besides rate control's record: the
// coding view (the sequence, the picture's type and GOP, the numbering) and
// the host's multipass streams, where the first pass writes the picture's
// record and the second reads the plan.
struct rc_pass_view {
    coding_view view;
    buffstream* multipass;
};

// What add_frame keeps of the host's frame list: a new display offset (the
// first frame's entry asks for one).
struct plan_added {
    bool new_display_offset;
    int32_t display_offset;
};

// What next_picture reads besides rate control's record: the coding view and
// the length the GOPs before a listed frame are spread to (-1: none yet).
struct plan_input {
    coding_view view;
    int32_t spread_gop_length;
};

// What next_picture chose: the picture type and the ring index of its entry,
// and what the pipeline keeps of the choice.
struct plan_output {
    uint32_t type;   // picture_coding_type
    int32_t index;   // ring index of the chosen plan_entry
    int32_t spread_gop_length;     // the length to keep (as handed in when unchanged)
    bool new_display_offset;       // a cut asked for a new display offset
    int32_t display_offset;
};

// A VBV request of the host as the pipeline holds it: A asks for the buffer
// level value after count pictures, B for at least value bits of level after
// count pictures (count 0: none).
struct rc_vbv_request {
    uint32_t count;
    uint32_t value;
};

// What picture_target reads besides rate control's record: the coding view
// (settings, sequence, the picture and its numbering) and the host's VBV
// requests, A then B.
struct rc_target_input {
    coding_view view;
    rc_vbv_request vbv_requests[2];
};

// What picture_target produces for the pipeline: the picture's target bits,
// the requests as it left them (a request's count runs down with every
// picture it plans), a raised skip level for the numbering and a stop of the
// run (a skip the host does not allow).
struct rc_target_result {
    int32_t target;
    rc_vbv_request vbv_requests[2];
    bool skip_raised;    // the numbering's local_skipped becomes skip_level
    int32_t skip_level;
    bool abort;
};

// The seven rate-control operations, in slot order; filled by rc_reset.
struct rc_methods {
    plan_added (*add_frame)(rc_state& rc, const rc_pass_view& in, std::span<const plan_slot> queued);
    int32_t (*next_picture)(rc_state& rc, const plan_input& in, plan_output* out, int32_t count, uint32_t final);
    uint32_t (*cut_decision)(v_content* content, uint32_t frame);
    // 1: the P picture shows a scene change and becomes the I picture that
    // starts a new GOP (the pipeline codes it as one).
    uint32_t (*store_stats)(rc_state& rc, const rc_stats_input& in, uint32_t frame, uint32_t cut_allowed,
                            double intra_error, double intra, double one, double bi, uint32_t picture_coding_type);
    rc_target_result (*picture_target)(rc_state& rc, const rc_target_input& in, uint32_t frame, int32_t level);
    void (*picture_done)(rc_state& rc, const rc_pass_view& in, uint32_t frame);
    void (*release_old)(v_content* content, int32_t index);
};
