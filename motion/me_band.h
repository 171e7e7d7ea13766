// One horizontal band of macroblock rows of the motion search, run by the
// coding thread (band 0) or by its own worker thread.
#pragma once

#include <atomic>
#include <cstdint>

struct video_encoder;
struct mb_info;
struct os_semaphore;
struct os_thread;

// run_flag values
enum : uint32_t {
    ME_BAND_NO_THREAD = 0,
    ME_BAND_WAITING = 1,
    ME_BAND_ENDING = 2,
};

struct me_band {
    video_encoder* encoder;
    mb_info* records;   // the picture's first record
    int32_t ranges[4];  // full pels: forward h, forward v, backward h, backward v
    // Plane pointers into the encoder's plane sets.
    uint8_t* const* fwd_source;
    uint8_t* const* fwd_recon;
    uint8_t* const* bwd_source;
    uint8_t* const* bwd_recon;
    uint8_t* const* current;     // cur_pic's source planes
    uint8_t* const* prediction;  // pred_planes; entry 0 is the base of the prediction blocks
    uint32_t second_field;
    int32_t first_line;  // multiple of 16
    int32_t end_line;    // the band covers the rows whose top line is in [first_line, end_line)
    os_thread* thread;

    // Results of the band's last run, cleared when the band is filled.
    uint64_t intra_measure_sum;
    int32_t maxima[4];  // forward h, forward v, backward h, backward v
    uint64_t intra_activity;
    uint64_t bidir_activity;
    uint64_t other_activity;  // forward only, backward only, no motion compensation

    std::atomic<uint32_t> run_flag;
    os_semaphore* start;
    os_semaphore* done;
};
