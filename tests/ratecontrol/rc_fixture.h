// A hand-built encoder for the rate-control tests: working settings of a
// small PAL picture, captured message sinks, a source queue ring whose slots
// the test fills, macroblock records and a main writer over memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "encoder/video_encoder.h"
#include "records/mb_info.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"

namespace rc_test {

struct captured {
    std::vector<std::string> errors, warnings, infos;
    void clear();
    bool has(const std::vector<std::string>& list, const std::string& part) const;
    int count(const std::vector<std::string>& list, const std::string& part) const;
};
captured& messages();

// A buffstream that keeps every confirmed byte.
struct memory_stream {
    buffstream stream{};
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk;
    memory_stream();
};

struct rc_fixture {
    std::unique_ptr<video_encoder> owner;
    std::unique_ptr<rc_state> rc_record = std::make_unique<rc_state>();
    video_encoder* e;
    std::unique_ptr<src_buffer[]> slots;
    std::vector<mb_info> mbs;
    memory_stream out;

    // 352x288 at 25 pictures per second (396 macroblocks), CBR at 1.15 Mbit/s,
    // VBV 20 units, N 12, M 3, linear quantiser scale.
    explicit rc_fixture(int32_t mb_count = 396);
    ~rc_fixture();

    // Allocates the planning record and runs the sequence set-up and reset.
    void start(uint32_t segment_start = 0);
    // Writes n bits of payload into the main writer.
    void write_bits(uint64_t n);
    uint64_t bit_count() const { return e->active_writer->bit_count; }

    // The VBV model's steps as the pipeline takes them: the inputs from the
    // encoder, the results applied to it (vbv_delay, stuffing, abort).
    rc_motion_sums motion_sums() const;
    // What the pipeline hands the planning ring: the pictures of the queue
    // ring from position on, up to the first empty position.
    std::vector<plan_slot> queued_from(uint32_t position) const;
    void add_frame(uint32_t position);
    // The planner's choice, with what the pipeline keeps of it applied.
    int32_t next_picture(plan_output* out, int32_t count, uint32_t final);
    // What the pipeline hands picture_target: the coding view and the host's
    // VBV requests as the encoder holds them.
    rc_target_input target_input() const;
    double vbv_time_step();
    void calc_vbv_delay();
    void vbv_target();
    void vbv_end_picture();
    void bit_statistics();

    // The picture set-up, macroblock quantiser and model correction as the
    // pipeline calls them (the correction's report goes to the type report).
    rc_picture_input picture_input() const;
    void init_picture();
    void copy_picture();
    int32_t mb_quant(int32_t mb_index);
    void update_complexity();
};

// The coding-order loop of the pipeline in its own words: positions of the
// source queue ring, held pictures, the reference slot, the final flush.
struct coded_picture {
    uint32_t frame;
    uint32_t type;
    uint32_t closed_gop;  // for I pictures: plan_closed_gop when it was coded
};

struct order_driver {
    rc_fixture& f;
    // The position before the first picture: no picture counts as the
    // previous reference at the start.
    uint32_t last_ref = SOURCE_RING_SIZE - 1;
    uint32_t newest = 0;
    std::vector<coded_picture> coded;
    explicit order_driver(rc_fixture& fixture) : f(fixture) {}
    void put(uint32_t frame, uint32_t slot_state = SLOT_CONVERTED, uint32_t raw_flags = 0, uint32_t cut = 0,
             uint32_t cut_extra = 0);
    void finish();
    // Display-order letters of the coded pictures ("IBBP...").
    std::string display_types() const;
    // Frames at which a GOP starts (the first frame of each GOP in display order).
    std::vector<uint32_t> gop_starts() const;

  private:
    void reorder(uint32_t pos, uint32_t final);
    void code_ref_and_b(uint32_t q, uint32_t type);
    int32_t filled_since_ref() const;
    void code(uint32_t pos, uint32_t type);
    std::vector<uint32_t> gop_first_frames;
};

}  // namespace rc_test
