// The picture coding driver: picture header and user data, macroblock
// quantisers, slice groups on the encoder's crew, the re-encode rule and the
// joining of the groups' data into the main writer.
//
// The groups are the tasks of one crew job. With crew threads to share the
// work, motion estimation has already made the fronts of all macroblocks
// (fetch and transform, on the crew with the search), and the first pass
// codes from them. The stream is the same as one group after the other on
// one thread.
#include "bitstream/picture_coding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/coding_state.h"
#include "bitstream/coefficients.h"
#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "bitstream/memory_stream.h"
#include "bitstream/qscale.h"
#include "records/row_split.h"
#include "encoder/video_encoder.h"
#include "records/mb_info.h"
#include "encoder/rc_picture_steps.h"
#include "ratecontrol/rate_control.h"

// The room before a macroblock holds its longest form: eight blocks of
// escapes (MPEG-2 4:2:2; MPEG-1 has six longer ones), a slice header and the
// longest macroblock header (31 address escapes, two field vectors of the
// largest codes in both directions, the pattern).
static_assert(8 * MAX_BLOCK_BITS_MPEG2 + 600 < 8 * MB_RESERVE_BYTES, "room for a 4:2:2 macroblock");
static_assert(6 * MAX_BLOCK_BITS_MPEG1 + 600 < 8 * MB_RESERVE_BYTES, "room for an MPEG-1 macroblock");

namespace {

int32_t group_count(const video_encoder* e)
{
    int32_t n = e->pipeline.slice_threads;
    n = std::clamp(n, 1, MAX_SLICE_GROUPS);
    return std::max(1, std::min(n, e->geometry.picture_mb_rows));
}

// Group k of n takes the rows of motion-estimation band k.
void fill_group(video_encoder* e, slice_thread_ctx* g, int32_t k, int32_t n)
{
    const picture_params& p = e->picture;
    const encoder_geometry& geo = e->geometry;
    g->owner = e;
    split_rows(geo.picture_mb_rows, n, k, &g->first_row, &g->end_row);
    g->picture_coding_type = p.picture_coding_type;
    g->picture_structure = p.picture_structure;
    g->frame_pred_frame_dct = p.frame_pred_frame_dct;
    g->blocks_per_mb = geo.blocks_per_mb;
    g->q_scale_type = p.q_scale_type;
    g->f_code[0][0] = p.picture_f_codes[0];
    g->f_code[0][1] = p.picture_f_codes[1];
    g->f_code[1][0] = p.picture_f_codes[2];
    g->f_code[1][1] = p.picture_f_codes[3];
    g->intra_dc_precision = p.intra_dc_precision;
    g->reconstruction_needed = p.reconstruction_needed;
    g->vertical_size = e->settings.vertical_size;
    g->padded_width = geo.coded_width;
    g->luma_stride = geo.picture_stride;
    g->chroma_width = geo.chroma_width;
    g->chroma_stride = geo.chroma_picture_stride;
    g->padded_height = geo.picture_height;
    g->mb_width = geo.mb_width;
    g->mpeg2_flag = static_cast<int32_t>(e->mpeg2_flag);
    g->intra_only_flag = static_cast<int32_t>(e->intra_only_flag);
    g->quant.tables = &e->quantiser_tables;
    g->quant.block_count = geo.blocks_per_mb;
    g->quant.q_scale_type = static_cast<uint32_t>(p.q_scale_type);
    g->quant.intra_dc_precision = static_cast<uint32_t>(p.intra_dc_precision);
    g->quant.prefetch = nullptr;
    g->dropped_scan_positions = e->coding.dropped_scan_positions;
    g->more_dropped_scan_positions = e->coding.more_dropped_scan_positions;
    g->more_dropped_share = e->coding.more_dropped_share;
    g->current_quant = 0;
}

void group_start(slice_thread_ctx* g)
{
    g->start_bit_count = g->writer->bit_count;
    g->failed = 0;
    g->address_increment = 1;
}

// Group bits of the pass; the writer is aligned first.
uint64_t group_bits(slice_thread_ctx* g)
{
    bw_align(g->writer);
    return g->writer->bit_count - g->start_bit_count;
}

// Crew tasks: context is the array of groups, k the group.
void run_group_from_fronts(void* context, int32_t k)
{
    putpick_prepared(&static_cast<slice_thread_ctx*>(context)[k]);
}

void run_group(void* context, int32_t k)
{
    putpick(&static_cast<slice_thread_ctx*>(context)[k]);
}

// One coding pass over every group. False when a group could not write all
// its data.
bool coding_pass(video_encoder* e, int32_t n, uint64_t* slice_bits)
{
    slice_thread_ctx* groups = e->coding.groups;
    for (int32_t k = 0; k < n; ++k) fill_group(e, &groups[k], k, n);
    for (int32_t k = 0; k < n; ++k) {
        slice_thread_ctx* g = &groups[k];
        if (!g->stream &&
            !slice_group_open(e, k, slice_group_stream_size(e, g->end_row - g->first_row))) {
            e->err_printf("V007:Unable to write picture data to the output file");
            return false;
        }
    }
    for (int32_t k = 0; k < n; ++k) group_start(&groups[k]);

    const bool fronts = e->coding.fronts_ready != 0;
    // The pass quantises the fronts in place: a later pass makes its own.
    e->coding.fronts_ready = 0;
    crew_run(&e->pipeline.crew, fronts ? run_group_from_fronts : run_group, groups, n);

    bool ok = true;
    uint64_t total = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (groups[k].failed || groups[k].writer->error) ok = false;
        total += group_bits(&groups[k]);
    }
    *slice_bits = total;
    return ok;
}

bool constant_frame_size(const video_encoder* e) { return (e->settings.flags & SETTINGS_FLAG_IMX) != 0; }

// Bits a picture may still use for its slices: what the VBV holds for it
// less the headers written for it since the previous picture ended.
int64_t constant_frame_room(const video_encoder* e)
{
    const uint64_t written = e->active_writer ? e->active_writer->bit_count - rc_bits_at_last_end(e->rc) : 0;
    return int64_t(rc_vbv_fullness(e->rc)) - int64_t(written);
}

// Whether the picture, with the headers written since the previous picture
// ended, needs more bits than the VBV holds for it (for a constant-size
// picture, more than its frame).
bool too_large(const video_encoder* e, uint64_t slice_bits)
{
    return static_cast<int64_t>(slice_bits) > constant_frame_room(e);
}

// The scan positions to clear next when the largest quantisers do not fit:
// about a quarter of those still kept each time, down to the DC level alone.
uint32_t more_dropped_scan_positions(uint32_t dropped)
{
    const uint32_t kept = 64 - dropped;
    return 64 - kept * 3 / 4;
}

// The step before `dropped` in the sequence above (0 before the first).
uint32_t previous_dropped_scan_positions(uint32_t dropped)
{
    uint32_t before = 0;
    for (uint32_t d = more_dropped_scan_positions(0); d < dropped; d = more_dropped_scan_positions(d)) before = d;
    return before;
}

// The smallest legal quantiser_scale of the scale at least `wanted`.
uint32_t quantiser_at_least(double wanted, int32_t q_scale_type)
{
    const uint32_t limit = q_scale_type ? LARGEST_NON_LINEAR_QUANTISER : LARGEST_LINEAR_QUANTISER;
    for (uint32_t code = 1; code < 32; ++code) {
        const uint32_t q = quantiser_scale_of_code(code, q_scale_type);
        if (double(q) >= wanted) return q;
    }
    return limit;
}

// Raises every saved quantiser below the scale's limit by one re-encode step;
// false when none could be raised. A constant-size picture is raised by the
// ratio of its size to its room (the bits of an intra picture fall about as
// its quantiser rises), at least to the next value of the scale, so that it
// lands just inside its frame instead of a coarse step below it.
bool raise_saved_quantisers(video_encoder* e, uint64_t slice_bits)
{
    const int32_t q_scale_type = e->picture.q_scale_type;
    const uint32_t limit = q_scale_type ? LARGEST_NON_LINEAR_QUANTISER : LARGEST_LINEAR_QUANTISER;
    const int64_t room = constant_frame_size(e) ? constant_frame_room(e) : 0;
    const double ratio = room > 0 ? double(slice_bits) / double(room) : 0.0;
    bool raised = false;
    mb_info* saved = e->pipeline.sav_mb;
    for (int32_t i = 0; i < e->geometry.mb_count; ++i) {
        const uint32_t q = saved[i].quantiser_scale;
        if (q >= limit) continue;
        uint32_t next = raised_quantiser_scale(q, q_scale_type);
        if (constant_frame_size(e))
            next = room > 0 ? quantiser_at_least(std::max(double(q) * ratio, double(q) + 1.0), q_scale_type) : next;
        saved[i].quantiser_scale = static_cast<uint16_t>(next);
        raised = true;
    }
    return raised;
}

bool any_raisable(const video_encoder* e)
{
    const uint32_t limit = e->picture.q_scale_type ? LARGEST_NON_LINEAR_QUANTISER : LARGEST_LINEAR_QUANTISER;
    const mb_info* saved = e->pipeline.sav_mb;
    for (int32_t i = 0; i < e->geometry.mb_count; ++i)
        if (saved[i].quantiser_scale < limit) return true;
    return false;
}

void restore_records(video_encoder* e)
{
    const size_t count = static_cast<size_t>(e->geometry.mb_count);
    std::memcpy(e->pipeline.mb_records, e->pipeline.sav_mb, count * sizeof(mb_info));
    std::memcpy(e->pipeline.mb_P_records, e->pipeline.sav_mb_P, count * sizeof(mb_P_info));
}

void save_records(video_encoder* e)
{
    const size_t count = static_cast<size_t>(e->geometry.mb_count);
    std::memcpy(e->pipeline.sav_mb, e->pipeline.mb_records, count * sizeof(mb_info));
    std::memcpy(e->pipeline.sav_mb_P, e->pipeline.mb_P_records, count * sizeof(mb_P_info));
}

void rewind_groups(video_encoder* e, int32_t n)
{
    for (int32_t k = 0; k < n; ++k) bw_rewind(e->coding.groups[k].writer);
}

// The quantiser of every macroblock, capped by the picture type's largest code.
void choose_quantisers(video_encoder* e)
{
    const picture_params& p = e->picture;
    const int32_t type = std::clamp(p.picture_coding_type, 1, 3) - 1;
    uint32_t code = static_cast<uint32_t>(e->settings.max_qscale[type]);
    if (code < 1 || code > 31) code = 31;
    const uint32_t cap = quantiser_scale_of_code(code, p.q_scale_type);
    mb_info* records = e->pipeline.mb_records;
    for (int32_t i = 0; i < e->geometry.mb_count; ++i) {
        const int32_t q = rc_mb_quant(e, i);
        const uint32_t capped = std::min(static_cast<uint32_t>(std::max(q, 1)), cap);
        records[i].quantiser_scale = static_cast<uint16_t>(legal_quantiser_scale(capped, p.q_scale_type));
    }
}

// A P or B picture that cannot fit at the largest quantisers becomes a copy
// of its reference, every macroblock written as a copy.
void turn_into_copy(video_encoder* e)
{
    picture_params& p = e->picture;
    if (p.me_coding_type == 2) {
        copy_forward_reference(e, e->motion.cur_pic.recon);
        e->numbering.local_skipped = 4;
    } else {
        // Not a reference, but the host may ask for its reconstruction.
        copy_reference(e, b_copy_takes_backward(e) ? e->motion.bwd_ref : e->motion.fwd_ref, e->motion.cur_pic.recon);
    }
    const int32_t M = e->sequence.p_frame_distance;
    if (M > 3 && (p.display_number - p.last_i_number) % M > 1) e->numbering.local_skipped = 3;
    mb_info* records = e->pipeline.mb_records;
    for (int32_t i = 0; i < e->geometry.mb_count; ++i) records[i].quantiser_scale = copy_mb_quant;
    p.reconstruction_needed = 0;
    rc_copy_picture(e);
}

// Codes the last group once more on its own (IMX pictures that are too big).
void recode_last_group(video_encoder* e, int32_t n)
{
    slice_thread_ctx* g = &e->coding.groups[n - 1];
    bw_rewind(g->writer);
    group_start(g);
    g->current_quant = 0;
    putpick(g);
}

bool any_group_in_error(const video_encoder* e)
{
    for (const slice_thread_ctx& g : e->coding.groups)
        if (g.stream && g.own_writer.error) return true;
    return false;
}

}  // namespace

uint32_t slice_group_stream_size(const video_encoder* e, int32_t rows)
{
    const uint64_t vbv_bytes = static_cast<uint64_t>(std::max(e->settings.vbv_size, 0)) * 2048u;
    const uint64_t per_picture = static_cast<uint64_t>(std::max(e->geometry.mb_count, 0)) * 1048576u / 1620u;
    // Every macroblock of the group's rows at its largest, so that a group
    // never runs out of room before the re-encode rule can act.
    const uint64_t worst = (static_cast<uint64_t>(std::max(rows, 0)) * std::max(e->geometry.mb_width, 0) + 1) *
                           MB_RESERVE_BYTES;
    const uint64_t size = std::max({vbv_bytes, per_picture, worst});
    return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFF000u));
}

bool slice_group_open(video_encoder* e, int32_t k, uint32_t size)
{
    slice_thread_ctx* g = &e->coding.groups[k];
    g->stream = membuf_create(nullptr, size, nullptr, e->malloc_fn, e->free_fn);
    if (!g->stream) return false;
    g->stream_size = size;
    bw_attach_units(&g->own_writer, g->stream);
    g->writer = &g->own_writer;
    return true;
}

// The drop step that made the picture fit clears every block's positions,
// though the VBV may lack far fewer bits than the step saves (at the
// largest quantisers most bits sit in the few lowest frequencies). Code the
// picture once more with the step taken only in the share of macroblocks
// that the missing bits need, and keep that when it fits.
bool mix_last_drop_step(video_encoder* e, int32_t n, uint64_t bits_before, uint64_t* slice_bits)
{
    picture_coding_state& pc = e->coding;
    const int64_t room = constant_frame_room(e);
    const int64_t before = int64_t(bits_before), after = int64_t(*slice_bits);
    if (before <= after || room >= before) return true;
    const double span = double(before - after);
    double share = double(before - room) / span;
    const uint32_t fewer = previous_dropped_scan_positions(pc.dropped_scan_positions);
    const uint32_t step = pc.dropped_scan_positions;
    // The bits follow the share only about linearly: a few tries, each
    // taking the share on by what the last one still missed.
    constexpr int TRIES = 3;
    constexpr double MARGIN = 0.02;
    for (int i = 0; i < TRIES; ++i) {
        share = std::min(share + MARGIN, 1.0);
        if (share > 0.9) break;
        rewind_groups(e, n);
        restore_records(e);
        pc.dropped_scan_positions = fewer;
        pc.more_dropped_scan_positions = step;
        pc.more_dropped_share = uint32_t(std::ceil(share * 65536.0));
        uint64_t mixed = 0;
        if (!coding_pass(e, n, &mixed)) return false;
        if (!too_large(e, mixed)) {
            *slice_bits = mixed;
            return true;
        }
        share += double(int64_t(mixed) - room) / span;
    }
    // Not quite: the whole step, which fitted.
    rewind_groups(e, n);
    restore_records(e);
    pc.dropped_scan_positions = step;
    pc.more_dropped_scan_positions = pc.more_dropped_share = 0;
    return coding_pass(e, n, slice_bits);
}

int32_t code_picture(video_encoder* e, const user_data_object* picture_user_data)
{
    picture_params& p = e->picture;
    if (e->numbering.copy_direction != 0) {
        rc_count_skipped_picture(e->rc);
        p.reconstruction_needed = 0;
        rc_copy_picture(e);
        return put_skipped_picture(e, e->motion.cur_pic.source, e->motion.cur_pic.recon, e->pipeline.pred_planes);
    }
    if (any_group_in_error(e)) {
        // A group lost its data in an earlier picture: nothing more can be coded.
        e->err_printf("V007:Unable to write picture data to the output file");
        return 0;
    }

    bit_writer* w = e->active_writer;
    if (bw_reserve(w, PICTURE_HEADER_RESERVE_BYTES)) {
        e->err_printf("V006:Unable to write a picture header to the output file");
        return 0;
    }
    select_block_coders(e);
    put_pict_hdr(e);
    bw_align(w);
    if (e->settings.flags & SETTINGS_FLAG_TIMECODE_USER_DATA) put_time_code_user_data(e);
    e->units.picture_data_mark = static_cast<uint32_t>(w->bit_count / 8);
    if (e->settings.mpeg_type == MPEG_TYPE_SVCD && p.picture_coding_type == 1 &&
        put_user_data(e, svcd_user_data, sizeof svcd_user_data))
        e->units.headers_flags |= UNIT_FIXED_USER_DATA;
    if (picture_user_data && put_user_data(e, picture_user_data->data, picture_user_data->size))
        e->units.headers_flags |= UNIT_PICTURE_USER_DATA;

    rc_init_picture(e);
    choose_quantisers(e);
    const int32_t n = group_count(e);
    e->coding.imx_split_flag = n > 1 ? 1 : 0;
    save_records(e);

    // Too large for the VBV: coarser quantisers first; at the largest ones
    // the highest frequencies are dropped, which keeps the picture's motion
    // and its coarse detail; only a P or B picture whose DC levels alone do
    // not fit becomes a copy of its reference.
    uint64_t slice_bits = 0;
    e->coding.dropped_scan_positions = 0;
    e->coding.more_dropped_scan_positions = e->coding.more_dropped_share = 0;
    if (!coding_pass(e, n, &slice_bits)) return 0;
    bool copied = false;
    uint64_t bits_before_drop = 0;  // the pass before the last drop step, which did not fit
    while (too_large(e, slice_bits) && !copied) {
        bits_before_drop = slice_bits;
        if (any_raisable(e)) {
            rewind_groups(e, n);
            raise_saved_quantisers(e, slice_bits);
            restore_records(e);
        } else if (e->coding.dropped_scan_positions < 63) {
            rewind_groups(e, n);
            e->coding.dropped_scan_positions = more_dropped_scan_positions(e->coding.dropped_scan_positions);
            restore_records(e);
        } else if (p.picture_coding_type == 1) {
            break;  // nothing smaller is legal for an I picture
        } else {
            rewind_groups(e, n);
            restore_records(e);
            turn_into_copy(e);
            copied = true;
        }
        if (!coding_pass(e, n, &slice_bits)) return 0;
    }
    if (!copied && e->coding.dropped_scan_positions != 0 && !constant_frame_size(e) &&
        !mix_last_drop_step(e, n, bits_before_drop, &slice_bits))
        return 0;

    if (!copied && (e->settings.flags & SETTINGS_FLAG_IMX) && n > 1 && e->coding.imx_split_flag &&
        static_cast<int64_t>(slice_bits) > rc_vbv_limit(e->rc)) {
        e->coding.imx_split_flag = 0;
        recode_last_group(e, n);
        slice_thread_ctx* last = &e->coding.groups[n - 1];
        if (last->failed || last->writer->error) return 0;
        slice_bits = 0;
        for (int32_t k = 0; k < n; ++k) slice_bits += group_bits(&e->coding.groups[k]);
    }

    const uint64_t before = w->bit_count;
    for (int32_t k = 0; k < n; ++k) {
        slice_thread_ctx* g = &e->coding.groups[k];
        bw_align(w);
        const uint64_t bytes = std::min<uint64_t>(group_bits(g) / 8, g->writer->byte_pos);
        bw_put_bytes(w, static_cast<int32_t>(bytes), g->writer->buffer);
        bw_rewind(g->writer);
    }
    rc_set_slice_bits(e->rc, static_cast<int32_t>(w->bit_count - before));
    return 1;
}

void stop_slice_threads(video_encoder* e)
{
    for (slice_thread_ctx& g : e->coding.groups) {
        if (g.stream) {
            g.own_writer.close(&g.own_writer);
            buffstream_close(&g.stream, 0);
        }
        bw_init(&g.own_writer);
        g.writer = nullptr;
    }
    free_picture_fronts(e);
}
