// The records of two-pass encoding: the 48-byte pass record of the multipass
// streams and the per-picture allocation that the analysis fits to the VBV.
#pragma once

#include <cstdint>

// Twelve little-endian 32-bit words. Stream 0 holds them in coding order,
// stream 1 (the plan) in display order with planned_bits filled in.
struct pass_record {
    uint32_t type;             // picture_coding_type
    uint32_t closed;           // I pictures: closed_gop of the GOP they start
    uint32_t cut_decision;
    uint32_t cut_flags;
    uint32_t timecode_number;  // frame + display_offset
    uint32_t complexity;
    uint32_t bits_per_mb;      // slice bits / mb_count
    uint32_t root_stat;        // sqrt(stat), sqrt(x[0..2])
    uint32_t root_x0, root_x1, root_x2;
    uint32_t planned_bits;     // stream 1; in stream 0 the picture size (mb_width << 16 | mb_height)
};

struct pass_allocation {
    uint32_t type;
    int32_t bits;
    int32_t start_level;  // VBV level before the picture
    uint32_t fixed;       // part of a run scaled down to avoid an underflow
};

void pass_record_encode(const pass_record& record, uint8_t out[48]);
void pass_record_decode(const uint8_t in[48], pass_record& record);

// Fits the bits of n pictures to a VBV starting at L0 bits, filled by per
// bits a picture up to limit: runs that would take the level below an
// eighth of the limit are scaled down and the bits go to the others.
void pass_fit_budgets(pass_allocation* list, int32_t n, int32_t L0, int32_t limit, int32_t per);
