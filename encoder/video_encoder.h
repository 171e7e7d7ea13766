// The encoder instance: one zeroed block from the host's allocator. Each
// group below is owned by the subsystem named beside it; a stage changes only
// the groups of its own subsystem.
#pragma once

#include <atomic>
#include <cstdint>

#include "kolvane.h"
#include "records/coding_view.h"
#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "encoder/pipeline_state.h"
#include "encoder/source_queue.h"
#include "settings/working_settings.h"
#include "bitstream/coding_state.h"
#include "decoder/video_decoder.h"
#include "kernels/kernel_table.h"
#include "kernels/quant_tables.h"
#include "motion/motion_state.h"

struct rc_state;

// Where an encoder stands in its calling order. set_up_failed: Init began the
// set-up and it failed; the puts and Done return the failure, Done and Free
// release what the set-up made.
enum class encoder_lifecycle : uint32_t { created, initialised, set_up_failed, done };

// Sequence user data kept by the encoder (init options 0x10000 / 0x20000).
struct user_data_buffer {
    uint8_t* data;
    uint32_t size;
    int32_t capacity;
    uint32_t mode;  // 0, 0x10000 (first sequence header only) or 0x20000 (every one)
};

struct video_encoder {
    // processor
    uint32_t cpu_flags;

    // host sinks, never null after vantorVideoNew
    host_printf_fn err_printf;
    host_printf_fn wrn_printf;
    host_printf_fn inf_printf;
    host_printf_fn prg_printf;
    host_dbg_printf_fn dbg_printf;

    // memory functions, never null
    host_malloc_fn malloc_fn;
    host_free_fn free_fn;

    // working settings and geometry (settings/): as set-up leaves them
    working_settings settings;
    encoder_geometry geometry;
    // what of the sequence changes while it is coded, set from the settings
    // at the end of set-up's adjustments (pipeline)
    sequence_state sequence;

    // syntax and modes (vantorVideoNew / vantorVideoInit)
    uint32_t mpeg2_flag;
    uint32_t intra_only_flag;
    uint32_t extra_argument;
    encoder_lifecycle lifecycle;
    uint32_t pass_through_only;
    int32_t spread_gop_length;
    uint32_t pass_mode;        // 0 single pass, 1 first pass, 2 second pass
    uint32_t multipass_field;  // init_options & 0xF00 in multipass mode
    buffstream* multipass_object;
    buffstream* own_multipass_stream;  // the library's own file stream, when made
    const segment_start* segment;
    user_data_buffer sequence_user_data;

    // Groups of the other subsystems. Each subsystem adds its member(s) after
    // its own marker line only.
    // -- kernels --
    kernel_table kernels;
    transform_blocks_fn fdct_blocks;  // a macroblock's forward DCT in one call, or null (see select_fdct_blocks)
    quant_tables quantiser_tables;  // the forward quantiser's reciprocal tables
    // -- bitstream --
    bit_writer* active_writer;  // the writer headers and picture coding write to
    picture_coding_state coding;
    // -- ratecontrol --
    rc_state* rc;  // private to rate control; made at set-up from the host's allocator
    // -- motion --
    motion_state motion;
    // -- decoder --
    video_decoder decoder;  // built at the first pre-encoded picture that is decoded
    decoder_parse_state decoder_state;
    // -- pipeline --
    picture_numbering numbering;
    picture_params picture;
    unit_marks units;
    picture_time_stamps times;
    pipeline_state pipeline;
    source_queue queue;

    // sticky state shared between the host's thread and the coding side
    std::atomic<uint32_t> error_code;
    std::atomic<uint32_t> abort_flag;
};

// The const views of the encoder that its stages read.
inline coding_view coding_view_of(const video_encoder* e)
{
    return {&e->settings,  &e->geometry,      &e->sequence, &e->picture, &e->numbering,
            e->mpeg2_flag, e->intra_only_flag, e->cpu_flags, {e->err_printf, e->wrn_printf, e->inf_printf}};
}
