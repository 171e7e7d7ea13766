// The coding of one picture: picture header and user data, macroblock
// quantisers (asked of rate control through the driver's hooks), slice
// groups on the encoder's crew, the re-encode rule and the joining of the
// groups' data into the active writer.
//
// The groups are the tasks of one crew job. With crew threads to share the
// work, motion estimation has already made the fronts of all macroblocks
// (fetch and transform, on the crew with the search), and the first pass
// codes from them; an MPEG-2 picture's rows are then tasks of their own,
// entered with what their group would carry into them. The stream is the
// same as one group after the other on one thread.
#include "bitstream/picture_coding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "bitstream/bit_writer.h"
#include "bitstream/coding_state.h"
#include "bitstream/coefficients.h"
#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "bitstream/memory_stream.h"
#include "bitstream/qscale.h"
#include "kernels/kernel_table.h"
#include "platform/task_crew.h"
#include "records/mb_info.h"
#include "records/picture_params.h"
#include "records/plane_set.h"
#include "records/row_split.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"

// The room before a macroblock holds its longest form: eight blocks of
// escapes (MPEG-2 4:2:2; MPEG-1 has six longer ones), a slice header and the
// longest macroblock header (31 address escapes, two field vectors of the
// largest codes in both directions, the pattern).
static_assert(8 * MAX_BLOCK_BITS_MPEG2 + 600 < 8 * MB_RESERVE_BYTES, "room for a 4:2:2 macroblock");
static_assert(6 * MAX_BLOCK_BITS_MPEG1 + 600 < 8 * MB_RESERVE_BYTES, "room for an MPEG-1 macroblock");

namespace {

// One picture's coding: the coder's state, what it reads, what the driver
// asked for, and what it hands back. The reconstruction is made unless the
// picture has been turned into a copy.
struct picture_job {
    picture_coding_state& pc;
    const picture_coding_context& c;
    const picture_coding_request& r;
    unit_marks& marks;
    picture_coding_result& out;
    int32_t reconstruction_needed;
    // What the coding passes code: the slice groups, or every row on its own.
    slice_thread_ctx* units = nullptr;
    int32_t unit_count = 0;
};

int32_t group_count(const picture_job& j)
{
    int32_t n = j.c.slice_threads;
    n = std::clamp(n, 1, MAX_SLICE_GROUPS);
    return std::max(1, std::min(n, j.c.view.geometry->picture_mb_rows));
}

// Group k of n takes the rows of motion-estimation band k.
void fill_group(picture_job& j, slice_thread_ctx* g, int32_t k, int32_t n)
{
    const picture_params& p = *j.c.view.picture;
    const encoder_geometry& geo = *j.c.view.geometry;
    g->inputs = &j.pc.inputs;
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
    g->reconstruction_needed = j.reconstruction_needed;
    g->vertical_size = j.c.view.settings->vertical_size;
    g->padded_width = geo.coded_width;
    g->luma_stride = geo.picture_stride;
    g->chroma_width = geo.chroma_width;
    g->chroma_stride = geo.chroma_picture_stride;
    g->padded_height = geo.picture_height;
    g->mb_width = geo.mb_width;
    g->mpeg2_flag = static_cast<int32_t>(j.c.view.mpeg2_flag);
    g->intra_only_flag = static_cast<int32_t>(j.c.view.intra_only_flag);
    g->quant.tables = j.c.quantiser_tables;
    g->quant.block_count = geo.blocks_per_mb;
    g->quant.q_scale_type = static_cast<uint32_t>(p.q_scale_type);
    g->quant.intra_dc_precision = static_cast<uint32_t>(p.intra_dc_precision);
    g->quant.prefetch = nullptr;
    g->dropped_scan_positions = j.pc.dropped_scan_positions;
    g->more_dropped_scan_positions = j.pc.more_dropped_scan_positions;
    g->more_dropped_share = j.pc.more_dropped_share;
    g->current_quant = 0;
    g->entry_second_mb_quant = 128;
    g->entry_dc_pred = 0;
}

// Row units, one a row of group k of n: each holds the group's fields, its
// row, and the quantiser the group would carry into it from the row above
// (the one its second macroblock takes: a copy there leaves it as it was).
void fill_row_units(picture_job& j, int32_t k, int32_t n)
{
    const encoder_geometry& geo = *j.c.view.geometry;
    const int32_t q_scale_type = j.c.view.picture->q_scale_type;
    slice_thread_ctx* units = j.pc.row_units;
    int32_t first = 0, end = 0;
    split_rows(geo.picture_mb_rows, n, k, &first, &end);
    uint32_t carried = 128;
    for (int32_t row = first; row < end; ++row) {
        slice_thread_ctx* u = &units[row];
        fill_group(j, u, k, n);
        u->first_row = row;
        u->end_row = row + 1;
        u->entry_second_mb_quant = carried;
        u->entry_dc_pred = 0;  // settled after the pass (settle_row_entries)
        const uint32_t second = j.c.records[row * geo.mb_width + 1].quantiser_scale;
        if (second != copy_mb_quant) carried = legal_quantiser_scale(second, q_scale_type);
    }
}

// Closes a group's or row's stream, if it has one, and detaches its writer.
void close_unit_stream(slice_thread_ctx& u)
{
    if (u.stream) {
        u.own_writer.close(&u.own_writer);
        buffstream_close(&u.stream, 0);
    }
    bw_init(&u.own_writer);
    u.writer = nullptr;
}

// A unit whose writer lost data in an earlier picture.
bool unit_in_error(const slice_thread_ctx& u) { return u.stream && u.own_writer.error; }

void close_row_units(picture_coding_state& pc, host_free_fn free_fn)
{
    if (!pc.row_units) return;
    for (int32_t r = 0; r < pc.row_unit_count; ++r) close_unit_stream(pc.row_units[r]);
    free_fn(pc.row_units);
    pc.row_units = nullptr;
    pc.row_unit_count = 0;
}

// The row units with their streams, each of room for every macroblock of
// its row at its largest; false when they cannot be made.
bool open_row_units(picture_job& j)
{
    picture_coding_state& pc = j.pc;
    const encoder_geometry& geo = *j.c.view.geometry;
    if (pc.row_units) return pc.row_unit_count == geo.picture_mb_rows;
    const int32_t rows = geo.picture_mb_rows;
    void* memory = j.c.malloc_fn(sizeof(slice_thread_ctx) * static_cast<size_t>(rows));
    if (!memory) return false;
    pc.row_units = static_cast<slice_thread_ctx*>(memory);
    pc.row_unit_count = rows;
    for (int32_t r = 0; r < rows; ++r) new (&pc.row_units[r]) slice_thread_ctx{};
    const uint32_t size = (static_cast<uint32_t>(geo.mb_width) + 1) * MB_RESERVE_BYTES;
    for (int32_t r = 0; r < rows; ++r)
        if (!slice_unit_open(&pc.row_units[r], size, j.c.malloc_fn, j.c.free_fn)) {
            close_row_units(pc, j.c.free_fn);
            return false;
        }
    return true;
}

// The units of the picture's passes: its rows apart where they may be,
// else its n groups. False when the rows' streams cannot be made.
bool choose_units(picture_job& j, int32_t n)
{
    j.units = j.pc.groups;
    j.unit_count = n;
    if (!rows_coded_apart(j.c.view, j.c.crew)) return true;
    if (!open_row_units(j)) {
        j.c.view.sinks.err_printf("V007:Unable to write picture data to the output file");
        return false;
    }
    j.units = j.pc.row_units;
    j.unit_count = j.pc.row_unit_count;
    return true;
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

// What the groups read of the picture.
slice_picture_inputs picture_inputs(picture_job& j)
{
    return {j.c.kernels,
            j.c.fdct_blocks,
            j.c.records,
            j.c.current->source,
            j.c.current->recon,
            j.c.pred_planes,
            j.c.view.sequence->intra_quantiser_matrix,
            j.c.view.sequence->non_intra_quantiser_matrix,
            j.c.view.picture->alternate_scan,
            j.c.me_level,
            b_copy_takes_backward(j.c.view) ? 1u : 0u,
            &j.pc,
            j.c.view.sinks};
}

// Every row but a group's first was coded as if the row above had left the
// luma DC predictor at 0. Where it left another, only the row's first
// macroblock can differ, if its intra/inter choice turns with the
// predictor: that row is coded once more, from its records before the pass,
// entered as the group would have entered it. Rows in order, so that a row
// coded again hands its own end to the next.
void settle_row_entries(picture_job& j, int32_t n)
{
    const encoder_geometry& geo = *j.c.view.geometry;
    slice_thread_ctx* units = j.pc.row_units;
    for (int32_t k = 0; k < n; ++k) {
        int32_t first = 0, end = 0;
        split_rows(geo.picture_mb_rows, n, k, &first, &end);
        for (int32_t row = first + 1; row < end; ++row) {
            slice_thread_ctx* u = &units[row];
            const int32_t entry = units[row - 1].exit_dc_pred;
            if (entry == u->entry_dc_pred) continue;
            u->entry_dc_pred = entry;
            const auto& c = u->first_choice;
            if (!c.weighed || intra_alternative_wins(c.inter_cost, c.intra_ac_cost, c.luma_dc, entry) == (c.intra != 0))
                continue;
            // A row that weighs a choice at its first macroblock is not a
            // copied row: its records before the pass are the saved ones.
            const size_t at = static_cast<size_t>(row) * static_cast<size_t>(geo.mb_width);
            const size_t count = static_cast<size_t>(geo.mb_width);
            std::memcpy(j.c.records + at, j.c.saved_records + at, count * sizeof(mb_info));
            std::memcpy(j.c.p_records + at, j.c.saved_p_records + at, count * sizeof(mb_P_info));
            bw_rewind(u->writer);
            group_start(u);
            putpick(u);
        }
    }
}

// One coding pass over every unit (group or row). False when a unit could
// not write all its data.
bool coding_pass(picture_job& j, int32_t n, uint64_t* slice_bits)
{
    slice_thread_ctx* units = j.units;
    const int32_t count = j.unit_count;
    j.pc.inputs = picture_inputs(j);
    if (units == j.pc.groups) {
        for (int32_t k = 0; k < n; ++k) fill_group(j, &units[k], k, n);
        for (int32_t k = 0; k < n; ++k) {
            slice_thread_ctx* g = &units[k];
            if (!g->stream &&
                !slice_group_open(j.pc, k, slice_group_stream_size(j.c.view, g->end_row - g->first_row),
                                  j.c.malloc_fn, j.c.free_fn)) {
                j.c.view.sinks.err_printf("V007:Unable to write picture data to the output file");
                return false;
            }
        }
    } else {
        for (int32_t k = 0; k < n; ++k) fill_row_units(j, k, n);
    }
    for (int32_t k = 0; k < count; ++k) group_start(&units[k]);

    const bool fronts = j.pc.fronts_ready != 0;
    // The pass quantises the fronts in place: a later pass makes its own.
    j.pc.fronts_ready = 0;
    crew_run(j.c.crew, fronts ? run_group_from_fronts : run_group, units, count);
    if (units != j.pc.groups) settle_row_entries(j, n);

    bool ok = true;
    uint64_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (units[k].failed || units[k].writer->error) ok = false;
        total += group_bits(&units[k]);
    }
    *slice_bits = total;
    return ok;
}

bool constant_frame_size(const picture_job& j) { return (j.c.view.settings->flags & SETTINGS_FLAG_IMX) != 0; }

// Bits a picture may still use for its slices: what the VBV holds for it
// less the headers written for it since the previous picture ended.
int64_t constant_frame_room(const picture_job& j)
{
    const uint64_t written = j.c.writer ? j.c.writer->bit_count - j.r.bits_at_last_end : 0;
    return int64_t(j.r.vbv_fullness) - int64_t(written);
}

// Whether the picture, with the headers written since the previous picture
// ended, needs more bits than the VBV holds for it (for a constant-size
// picture, more than its frame).
bool too_large(const picture_job& j, uint64_t slice_bits)
{
    return static_cast<int64_t>(slice_bits) > constant_frame_room(j);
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
bool raise_saved_quantisers(picture_job& j, uint64_t slice_bits)
{
    const int32_t q_scale_type = j.c.view.picture->q_scale_type;
    const uint32_t limit = q_scale_type ? LARGEST_NON_LINEAR_QUANTISER : LARGEST_LINEAR_QUANTISER;
    const int64_t room = constant_frame_size(j) ? constant_frame_room(j) : 0;
    const double ratio = room > 0 ? double(slice_bits) / double(room) : 0.0;
    bool raised = false;
    mb_info* saved = j.c.saved_records;
    for (int32_t i = 0; i < j.c.view.geometry->mb_count; ++i) {
        const uint32_t q = saved[i].quantiser_scale;
        if (q >= limit) continue;
        uint32_t next = raised_quantiser_scale(q, q_scale_type);
        if (constant_frame_size(j))
            next = room > 0 ? quantiser_at_least(std::max(double(q) * ratio, double(q) + 1.0), q_scale_type) : next;
        saved[i].quantiser_scale = static_cast<uint16_t>(next);
        raised = true;
    }
    return raised;
}

bool any_raisable(const picture_job& j)
{
    const uint32_t limit = j.c.view.picture->q_scale_type ? LARGEST_NON_LINEAR_QUANTISER : LARGEST_LINEAR_QUANTISER;
    const mb_info* saved = j.c.saved_records;
    for (int32_t i = 0; i < j.c.view.geometry->mb_count; ++i)
        if (saved[i].quantiser_scale < limit) return true;
    return false;
}

void restore_records(picture_job& j)
{
    const size_t count = static_cast<size_t>(j.c.view.geometry->mb_count);
    std::memcpy(j.c.records, j.c.saved_records, count * sizeof(mb_info));
    std::memcpy(j.c.p_records, j.c.saved_p_records, count * sizeof(mb_P_info));
}

void save_records(picture_job& j)
{
    const size_t count = static_cast<size_t>(j.c.view.geometry->mb_count);
    std::memcpy(j.c.saved_records, j.c.records, count * sizeof(mb_info));
    std::memcpy(j.c.saved_p_records, j.c.p_records, count * sizeof(mb_P_info));
}

void rewind_groups(picture_job& j)
{
    for (int32_t k = 0; k < j.unit_count; ++k) bw_rewind(j.units[k].writer);
}

// The quantiser of every macroblock, capped by the picture type's largest code.
void choose_quantisers(picture_job& j)
{
    const picture_params& p = *j.c.view.picture;
    const int32_t type = std::clamp(p.picture_coding_type, 1, 3) - 1;
    uint32_t code = static_cast<uint32_t>(j.c.view.settings->max_qscale[type]);
    if (code < 1 || code > 31) code = 31;
    const uint32_t cap = quantiser_scale_of_code(code, p.q_scale_type);
    mb_info* records = j.c.records;
    j.r.rate.mb_quants(j.r.rate.user, records);
    for (int32_t i = 0; i < j.c.view.geometry->mb_count; ++i) {
        const int32_t q = records[i].quantiser_scale;
        const uint32_t capped = std::min(static_cast<uint32_t>(std::max(q, 1)), cap);
        records[i].quantiser_scale = static_cast<uint16_t>(legal_quantiser_scale(capped, p.q_scale_type));
    }
}

// The reference a copy of the picture takes: a P picture's forward one, a
// B picture's after its place in the B run.
const plane_set& copied_reference(const picture_job& j)
{
    return j.c.view.picture->me_coding_type == 2 || !b_copy_takes_backward(j.c.view) ? *j.c.forward
                                                                                      : *j.c.backward;
}

// A P or B picture that cannot fit at the largest quantisers becomes a copy
// of its reference, every macroblock written as a copy.
void turn_into_copy(picture_job& j)
{
    const picture_params& p = *j.c.view.picture;
    // A B picture is not a reference, but the host may ask for its reconstruction.
    copy_reference(j.c.view, copied_reference(j), j.c.current->recon);
    if (p.me_coding_type == 2) j.out.skip_level = 4;
    const int32_t M = j.c.view.sequence->p_frame_distance;
    if (M > 3 && (p.display_number - p.last_i_number) % M > 1) j.out.skip_level = 3;
    mb_info* records = j.c.records;
    for (int32_t i = 0; i < j.c.view.geometry->mb_count; ++i) records[i].quantiser_scale = copy_mb_quant;
    j.reconstruction_needed = 0;
    j.out.turned_into_copy = 1;
    j.r.rate.copy_picture(j.r.rate.user);
}

// Codes the last group once more on its own (IMX pictures that are too big).
void recode_last_group(picture_job& j, int32_t n)
{
    slice_thread_ctx* g = &j.pc.groups[n - 1];
    bw_rewind(g->writer);
    group_start(g);
    g->current_quant = 0;
    putpick(g);
}

bool any_group_in_error(const picture_job& j)
{
    for (const slice_thread_ctx& g : j.pc.groups)
        if (unit_in_error(g)) return true;
    for (int32_t r = 0; r < j.pc.row_unit_count; ++r)
        if (unit_in_error(j.pc.row_units[r])) return true;
    return false;
}

}  // namespace

bool rows_coded_apart(const coding_view& view, const task_crew* crew)
{
    const encoder_geometry& geo = *view.geometry;
    return view.mpeg2_flag && !(view.settings->flags & SETTINGS_FLAG_IMX) && geo.mb_width > 2 &&
           geo.picture_mb_rows > 1 && crew && crew->thread_count > 0;
}

uint32_t slice_group_stream_size(const coding_view& view, int32_t rows)
{
    const uint64_t vbv_bytes = static_cast<uint64_t>(std::max(view.settings->vbv_size, 0)) * 2048u;
    const uint64_t per_picture = static_cast<uint64_t>(std::max(view.geometry->mb_count, 0)) * 1048576u / 1620u;
    // Every macroblock of the group's rows at its largest, so that a group
    // never runs out of room before the re-encode rule can act.
    const uint64_t worst = (static_cast<uint64_t>(std::max(rows, 0)) * std::max(view.geometry->mb_width, 0) + 1) *
                           MB_RESERVE_BYTES;
    const uint64_t size = std::max({vbv_bytes, per_picture, worst});
    return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFF000u));
}

bool slice_group_open(picture_coding_state& pc, int32_t k, uint32_t size, host_malloc_fn malloc_fn,
                      host_free_fn free_fn)
{
    return slice_unit_open(&pc.groups[k], size, malloc_fn, free_fn);
}

bool slice_unit_open(slice_thread_ctx* g, uint32_t size, host_malloc_fn malloc_fn, host_free_fn free_fn)
{
    g->stream = membuf_create(nullptr, size, nullptr, malloc_fn, free_fn);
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
bool mix_last_drop_step(picture_job& j, int32_t n, uint64_t bits_before, uint64_t* slice_bits)
{
    picture_coding_state& pc = j.pc;
    const int64_t room = constant_frame_room(j);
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
        rewind_groups(j);
        restore_records(j);
        pc.dropped_scan_positions = fewer;
        pc.more_dropped_scan_positions = step;
        pc.more_dropped_share = uint32_t(std::ceil(share * 65536.0));
        uint64_t mixed = 0;
        if (!coding_pass(j, n, &mixed)) return false;
        if (!too_large(j, mixed)) {
            *slice_bits = mixed;
            return true;
        }
        share += double(int64_t(mixed) - room) / span;
    }
    // Not quite: the whole step, which fitted.
    rewind_groups(j);
    restore_records(j);
    pc.dropped_scan_positions = step;
    pc.more_dropped_scan_positions = pc.more_dropped_share = 0;
    return coding_pass(j, n, slice_bits);
}

namespace {

// Whether a P or B picture that does not fit with its DC levels alone may
// keep its upper rows coded and copy only its lowest ones (which open a
// slice of their own, so that they start with fresh predictors): where the
// picture is a frame and its size is not fixed.
bool may_copy_lowest_rows(const picture_job& j)
{
    return j.c.view.picture->picture_structure == 3 && !constant_frame_size(j) &&
           !(j.c.view.settings->flags & SETTINGS_FLAG_IMX) && j.c.view.geometry->picture_mb_rows > 1;
}

// The lowest rows to copy after a pass of slice_bits that did not fit, more
// than the copied rows before: the share of the rows that the missing bits
// are of the pass's bits, and at least an eighth more rows each time.
int32_t more_copied_rows(int32_t copied, uint64_t slice_bits, int64_t room, int32_t rows)
{
    const double missing = double(int64_t(slice_bits) - room) / double(std::max<uint64_t>(slice_bits, 1));
    const int32_t needed = static_cast<int32_t>(std::ceil(missing * double(rows))) + 1;
    return std::min(rows, std::max({needed, copied + 1, copied + (rows + 7) / 8}));
}

// Marks every macroblock of the lowest `copied` rows as a copy.
void copy_lowest_rows(picture_job& j, int32_t copied)
{
    const encoder_geometry& g = *j.c.view.geometry;
    mb_info* records = j.c.records;
    for (int32_t i = (g.picture_mb_rows - copied) * g.mb_width; i < g.mb_count; ++i)
        records[i].quantiser_scale = copy_mb_quant;
}

int32_t code_picture(picture_job& j)
{
    const picture_params& p = *j.c.view.picture;
    const user_data_object* picture_user_data = j.r.user_data;
    if (any_group_in_error(j)) {
        // A group lost its data in an earlier picture: nothing more can be coded.
        j.c.view.sinks.err_printf("V007:Unable to write picture data to the output file");
        return 0;
    }

    bit_writer* w = j.c.writer;
    if (bw_reserve(w, PICTURE_HEADER_RESERVE_BYTES)) {
        j.c.view.sinks.err_printf("V006:Unable to write a picture header to the output file");
        return 0;
    }
    select_block_coders(*j.c.kernels, j.c.view.mpeg2_flag, p);
    j.marks.picture_header_mark = put_pict_hdr(w, j.c.view);
    bw_align(w);
    if (j.c.view.settings->flags & SETTINGS_FLAG_TIMECODE_USER_DATA) put_time_code_user_data(w, j.c.view);
    j.marks.picture_data_mark = static_cast<uint32_t>(w->bit_count / 8);
    if (j.c.view.settings->mpeg_type == MPEG_TYPE_SVCD && p.picture_coding_type == 1 &&
        put_user_data(w, svcd_user_data, sizeof svcd_user_data))
        j.marks.headers_flags |= UNIT_FIXED_USER_DATA;
    if (picture_user_data && put_user_data(w, picture_user_data->data, picture_user_data->size))
        j.marks.headers_flags |= UNIT_PICTURE_USER_DATA;

    j.r.rate.init_picture(j.r.rate.user);
    choose_quantisers(j);
    const int32_t n = group_count(j);
    j.pc.imx_split_flag = n > 1 ? 1 : 0;
    if (!choose_units(j, n)) return 0;
    save_records(j);

    // Too large for the VBV: coarser quantisers first; at the largest ones
    // the highest frequencies are dropped, which keeps the picture's motion
    // and its coarse detail; a P or B picture whose DC levels alone do not
    // fit then copies its lowest rows from its reference, more of them until
    // it fits, and becomes a copy of its reference only where it cannot
    // keep a row.
    uint64_t slice_bits = 0;
    j.pc.dropped_scan_positions = 0;
    j.pc.more_dropped_scan_positions = j.pc.more_dropped_share = 0;
    if (!coding_pass(j, n, &slice_bits)) return 0;
    bool copied = false;
    int32_t copied_rows = 0;
    const int32_t rows = j.c.view.geometry->picture_mb_rows;
    uint64_t bits_before_drop = 0;  // the pass before the last drop step, which did not fit
    while (too_large(j, slice_bits) && !copied) {
        bits_before_drop = slice_bits;
        if (any_raisable(j)) {
            rewind_groups(j);
            raise_saved_quantisers(j, slice_bits);
            restore_records(j);
        } else if (j.pc.dropped_scan_positions < 63) {
            rewind_groups(j);
            j.pc.dropped_scan_positions = more_dropped_scan_positions(j.pc.dropped_scan_positions);
            restore_records(j);
        } else if (p.picture_coding_type == 1) {
            break;  // nothing smaller is legal for an I picture
        } else {
            const int32_t more = may_copy_lowest_rows(j)
                                     ? more_copied_rows(copied_rows, slice_bits, constant_frame_room(j), rows)
                                     : rows;
            rewind_groups(j);
            restore_records(j);
            if (more < rows) {
                copied_rows = more;
                copy_lowest_rows(j, copied_rows);
            } else {
                turn_into_copy(j);
                copied = true;
                copied_rows = 0;
            }
        }
        if (!coding_pass(j, n, &slice_bits)) return 0;
    }
    if (copied_rows > 0) {
        if (j.reconstruction_needed)
            copy_reference(j.c.view, copied_reference(j), j.c.current->recon, rows - copied_rows);
        j.out.copied_rows = copied_rows;
    } else if (!copied && j.pc.dropped_scan_positions != 0 && !constant_frame_size(j) &&
               !mix_last_drop_step(j, n, bits_before_drop, &slice_bits)) {
        return 0;
    }

    if (!copied && (j.c.view.settings->flags & SETTINGS_FLAG_IMX) && n > 1 && j.pc.imx_split_flag &&
        static_cast<int64_t>(slice_bits) > j.r.vbv_limit) {
        j.pc.imx_split_flag = 0;
        recode_last_group(j, n);
        slice_thread_ctx* last = &j.pc.groups[n - 1];
        if (last->failed || last->writer->error) return 0;
        slice_bits = 0;
        for (int32_t k = 0; k < n; ++k) slice_bits += group_bits(&j.pc.groups[k]);
    }

    const uint64_t before = w->bit_count;
    for (int32_t k = 0; k < j.unit_count; ++k) {
        slice_thread_ctx* g = &j.units[k];
        bw_align(w);
        const uint64_t bytes = std::min<uint64_t>(group_bits(g) / 8, g->writer->byte_pos);
        bw_put_bytes(w, static_cast<int32_t>(bytes), g->writer->buffer);
        bw_rewind(g->writer);
    }
    j.out.slice_bits = static_cast<int32_t>(w->bit_count - before);
    return 1;
}

}  // namespace

int32_t code_picture(picture_coding_state& coding, const picture_coding_context& context,
                     const picture_coding_request& request, unit_marks& marks, picture_coding_result* result)
{
    *result = {};
    picture_job j{coding, context, request, marks, *result, context.view.picture->reconstruction_needed};
    return code_picture(j);
}

void stop_slice_threads(picture_coding_state& pc, host_free_fn free_fn)
{
    for (slice_thread_ctx& g : pc.groups) close_unit_stream(g);
    close_row_units(pc, free_fn);
    free_picture_fronts(pc, free_fn);
}
