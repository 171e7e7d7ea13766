// The planning record of rate control: the GOP counters and a ring of 512
// entries, one for every input frame from its announcement until it has been
// coded and has fallen out of the statistics window.
#pragma once

#include <cstdint>

#include "kolvane.h"
#include "ratecontrol/rc_methods.h"
#include "ratecontrol/vobu_verifier.h"

struct sequence_state;
struct rc_state;

inline constexpr int32_t PLAN_RING_SIZE = 512;
inline constexpr int32_t PLAN_RING_MASK = PLAN_RING_SIZE - 1;

inline int32_t ring_step(int32_t index, int32_t by) { return (index + by) & PLAN_RING_MASK; }

// plan_entry state bits
enum : uint32_t {
    PLAN_MEASURED = 0x1,          // statistics measured by store_stats
    PLAN_FIXED = 0x10,            // seeded statistics that are never re-seeded
    PLAN_SEEDED = 0x20,           // statistics seeded from averages
    PLAN_RAW_FLAGS_COPIED = 0x10000,
    PLAN_IN_USE = 0x1000000,
    PLAN_CODED = 0x2000000,
};

// cut_decision values
enum : uint32_t {
    CUT_NONE = 0,
    CUT_ANALYSIS = 2,
    CUT_FRAME_LIST = 3,
};

// cut_extra bits (the host frame list flags)
enum : uint32_t {
    CUT_KEEP_GOP_OPEN = 0x1,
    CUT_START_GOP_AT_ONCE = 0x2,
    CUT_NEW_DISPLAY_OFFSET = 0x4,
    CUT_SPREAD_GOPS = 0x10,
};

struct plan_entry {
    uint32_t frame;
    uint32_t pre_encoded;  // 1: the source slot held a pre-encoded picture when the frame was added
    uint32_t state;
    uint32_t cut_decision;
    uint32_t cut_flags;   // bit 0 scene change (ends every statistics window), bit 2 strong change
    uint32_t cut_extra;
    uint32_t pass1_closed;
    uint32_t raw_flags;   // pre-encoded picture: bits 0..2 type, bit 4 closed GOP, bits 8..17 temporal_reference
    uint32_t stat;
    uint32_t p_intra, p_one;
    uint32_t b_intra, b_one, b_bi;
    uint32_t type;        // planned or final picture_coding_type, 0 not planned
    double x[3];          // model inputs: intra, one-direction, bidirectional per macroblock
    int32_t target;       // planned bits
    int32_t vbv_level;    // planned VBV level before the picture
    double complexity;
    double overhead;      // bits per macroblock that do not depend on the quantiser
};

struct v_content {
    host_malloc_fn malloc_fn;
    host_free_fn free_fn;
    int32_t depth;   // entries behind the current one that count for statistics
    int32_t window;  // entries ahead of the current one that are planned
    int32_t head;    // ring index of the newest announced frame
    uint32_t gop_start_frame;
    int32_t anchor_count;  // anchors coded since the GOP's I picture, modulo refs_per_gop
    uint32_t start_gop_at_once;
    uint32_t first_gop;
    int32_t closed_countdown;
    uint32_t closed_gop;
    uint32_t cut_flag;  // scene-change bit of the last coded anchor
    VOBU_Verifier vobu;
    plan_entry ring[PLAN_RING_SIZE];
};

// Default statistics, used when no entry of a type exists.
inline constexpr uint32_t DEFAULT_STAT = 90000;
inline constexpr uint32_t DEFAULT_P_INTRA = 900, DEFAULT_P_ONE = 13456;
inline constexpr uint32_t DEFAULT_B_INTRA = 256, DEFAULT_B_ONE = 900, DEFAULT_B_BI = 5476;

v_content* v_content_new(host_malloc_fn malloc_fn, host_free_fn free_fn);
void v_content_free(v_content* content);

int32_t plan_find_frame(const v_content* content, uint32_t frame);
uint32_t plan_cut_decision(v_content* content, uint32_t frame);
uint32_t plan_closed_gop(const v_content* content);
void plan_release_old(v_content* content, int32_t index);
plan_added plan_add_frame(rc_state& rc, const rc_pass_view& in, std::span<const plan_slot> queued);
void rc_picture_done(rc_state& rc, const rc_pass_view& in, uint32_t frame);
void plan_seed_stats(v_content* content);

// A null-terminated list of at most depth entries (list holds PLAN_RING_SIZE + 1).
void plan_collect_coded(v_content* content, plan_entry** list, int32_t index, uint32_t include_first);
void plan_type_averages(v_content* content, uint32_t counts[3], double x_avg[6], uint32_t stat_avg[6],
                        int32_t index, uint32_t include_first);
// Lists up to window entries in coding order; returns how many were listed
// (one fewer than window when no anchor fills the last reserved position).
int32_t plan_coding_order(v_content* content, plan_entry** list, int32_t index, uint32_t frame, int32_t extra);
// Frames from the entry to the next frame of the host's frame list (null: no
// list), -1 without one; flag gets the listed frame's spread-GOPs bit.
int32_t frame_list_distance(const host_frame_list* list, const plan_entry* entry, uint32_t* flag);

int32_t plan_next_picture(rc_state& rc, const plan_input& in, plan_output* out, int32_t count, uint32_t final);
// Plans the types of a GOP that starts leading_b pictures before the current
// entry, with the sequence's N and M; returns closed_gop.
uint32_t plan_start_gop(v_content* content, const sequence_state& sequence, int32_t leading_b);
