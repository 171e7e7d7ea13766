// One horizontal band of macroblock rows of the motion search. A band's rows
// are coded in order (a macroblock looks at its left, upper and upper-right
// neighbours of the same band), but the rows run on the context's crew as a
// wavefront: a row's search follows the row above it two macroblocks behind,
// its stages run on whichever threads take them.
#pragma once

#include <atomic>
#include <cstdint>

struct me_context;
struct mb_info;

// Rows of one band that the wavefront follows; a band with more rows runs
// as one task.
inline constexpr int32_t ME_BAND_MAX_ROWS = 64;

// How far a stage of a row has come, a count that only rises while the
// picture's rows run; padded to a cache line (the record may live in the
// host's memory, which promises no more than ordinary alignment), so that
// neighbouring counts do not share one.
struct row_progress {
    std::atomic<int32_t> done;
    char pad[60];
};

struct me_band {
    const me_context* context;
    mb_info* records;   // the picture's first record
    int32_t ranges[4];  // full pels: forward h, forward v, backward h, backward v
    // Plane pointers into the motion group's plane sets.
    uint8_t* const* fwd_source;
    uint8_t* const* fwd_recon;
    uint8_t* const* bwd_source;
    uint8_t* const* bwd_recon;
    uint8_t* const* current;     // cur_pic's source planes
    uint8_t* const* prediction;  // pred_planes; entry 0 is the base of the prediction blocks
    uint32_t second_field;
    bool make_fronts;    // each macroblock's coding front is made after its prediction
    int32_t first_line;  // multiple of 16
    int32_t end_line;    // the band covers the rows whose top line is in [first_line, end_line)

    // Results of the band's last run, cleared when the band is filled; the
    // rows add theirs as they end (sums and maxima, so in any order).
    uint64_t intra_measure_sum;
    int32_t maxima[4];  // forward h, forward v, backward h, backward v
    uint64_t intra_activity;
    uint64_t bidir_activity;
    uint64_t other_activity;  // forward only, backward only, no motion compensation

    // Macroblocks searched and analysed in each of the band's rows, while the
    // rows run as a wavefront (the threads look at them; none sleeps on them).
    row_progress rows[ME_BAND_MAX_ROWS];
    row_progress analysed[ME_BAND_MAX_ROWS];
    // How long each row took in the last I, P and B picture (ns): the rows
    // of the next picture are handed out longest remaining work first.
    int64_t row_time[3][ME_BAND_MAX_ROWS];
};

// A plane of 16x8 box means to fill (the kernel_table's box_mean_16x8 on
// src's width x height at stride, into dst at the same stride).
struct box_mean_plane {
    uint8_t* dst;
    const uint8_t* src;
    int32_t stride;
    int32_t width;
    int32_t height;
};

// Fills the box-mean planes on the context's crew, in strips of rows: the
// same values as box_mean_16x8 over each whole plane.
void box_means_on_crew(const me_context& context, const box_mean_plane* planes, int32_t count);
