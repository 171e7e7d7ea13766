// What every stage reads of the sequence and the picture being coded, as
// const views the pipeline hands down: the working settings and geometry as
// set-up left them, what of the sequence has changed since, the current
// picture's parameters and numbering, the syntax, and the host's message
// sinks. A stage changes only its own state; it reads the rest through this.
#pragma once

#include <cstdint>

#include "kolvane.h"

struct working_settings;
struct encoder_geometry;
struct sequence_state;
struct picture_params;
struct picture_numbering;

struct message_sinks {
    host_printf_fn err_printf;
    host_printf_fn wrn_printf;
    host_printf_fn inf_printf;
};

struct coding_view {
    const working_settings* settings;
    const encoder_geometry* geometry;
    const sequence_state* sequence;
    const picture_params* picture;
    const picture_numbering* numbering;
    uint32_t mpeg2_flag;
    uint32_t intra_only_flag;
    uint32_t cpu_flags;
    message_sinks sinks;
};
