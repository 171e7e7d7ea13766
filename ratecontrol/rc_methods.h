// The rate-control operation table: filled at each start by pass mode, called
// by the pipeline in slot order.
#pragma once

#include <cstdint>

struct video_encoder;
struct v_content;

// What next_picture chose: the picture type and the ring index of its entry.
struct plan_output {
    uint32_t type;   // picture_coding_type
    int32_t index;   // ring index of the chosen plan_entry
};

// The seven rate-control operations, in slot order; filled by rc_reset.
struct rc_methods {
    void (*add_frame)(video_encoder* encoder, uint32_t queue_position, uint32_t unused);
    int32_t (*next_picture)(video_encoder* encoder, plan_output* out, int32_t count, uint32_t final);
    uint32_t (*cut_decision)(v_content* content, uint32_t frame);
    uint32_t (*store_stats)(video_encoder* encoder, uint32_t frame, uint32_t cut_allowed, double intra_error,
                            double intra, double one, double bi, uint32_t picture_coding_type);
    int32_t (*picture_target)(video_encoder* encoder, uint32_t frame, int32_t level);
    void (*picture_done)(video_encoder* encoder, uint32_t frame);
    void (*release_old)(v_content* content, int32_t index);
};
