// The rate-control record, private to ratecontrol/ (the encoder holds a
// pointer to it and reads it through rate_control.h): the operation table chosen
// at start, the planning record, the picture-level state of the macroblock
// quantiser, the VBV model and the statistics of the end-of-encoding report.
#pragma once

#include <cstdint>

#include "ratecontrol/rc_methods.h"
#include "ratecontrol/rc_statistics.h"

struct v_content;

// Rate model of one picture type (I, P, B).
struct type_model {
    double d0;      // ratio of spent to modelled bits, corrected after every picture
    double weight;  // share of the budget per unit of complexity
    double c0, c1, c2;  // complexity coefficients of the intra, one-direction and bidirectional inputs
    int32_t d0_from_picture;  // 1: no d0 given, the first picture of the type sets it; 2: set, its bits correct it whole
};

struct vbv_state {
    int32_t vbv_fullness;   // buffer level before the next picture is removed, bits
    int32_t vbv_limit;      // highest planned level, bits
    uint32_t current_rate;  // bit rate of the model, bit/s
    uint32_t vbv_frac;      // 16-bit fraction accumulator of vbv_fullness
    int32_t vbv_initial;    // level at the start
    int32_t picture_budget;  // bits arriving per picture period (16.16 with the fraction)
    uint32_t picture_budget_frac;
    int64_t bit_surplus;     // running budget minus bits written
    uint32_t surplus_frac;
    int32_t gop_surplus;     // bit_surplus taken at each I picture in CBR
    int32_t picture_bits;    // bits of the last picture from its rate-control set-up
    int32_t removal_bits;    // bits written since the end of the previous picture
    uint64_t bits_at_last_end;
    double decoding_time;    // 90 kHz ticks
    double anchor_duration;  // display duration kept from the last reference picture
    double last_time_step;   // the decoding-time step of the current picture
    uint64_t picture_start_pos;  // bit count at the previous picture's start, whole bytes
    uint32_t pictures_timed;     // pictures whose vbv_delay has been computed
    int32_t fullness_at_start;   // decoder-side levels of vbv_fullness_info
    int32_t fullness_at_end;
};

struct rc_picture_state {
    int32_t slice_bits;  // the picture's slice data as joined into the main writer
    int32_t coded_as_copy;  // the picture coder wrote the picture as a copy of its reference
    double target_bits;
    double base_activity_factor;
    double activity_factor;
    double type_factor;
    uint64_t bits_at_picture_start;
    double avg_act;
    double mq_base_bits;
    double mq_scale;
    double mq_num_a, mq_den_a, mq_num_b, mq_den_b;
    double picture_q_sum;
    type_model model[3];  // I, P, B
    int32_t reaction;
    int32_t picture_complexity;
    double rate_avg_num, rate_avg_den;
    uint32_t q_floor;
};

struct rc_state {
    vbv_state vbv;
    rc_picture_state picture;
    rc_statistics stats;
    int32_t rc_requested;  // pictures the look-ahead asked to skip
    rc_methods methods;
    v_content* content;
    uint32_t plan_exhausted;  // the second pass has put more pictures than the plan holds
};
