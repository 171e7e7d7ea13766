// encoder_init: everything the coding side needs, once per encoder, inside
// vantorVideoInit after the source queue exists.
#include <cstring>
#include <ctime>

#include "bitstream/bit_writer.h"
#include "bitstream/macroblock.h"
#include "bitstream/picture_coding.h"
#include "encoder/encoder_setup.h"
#include "encoder/host_services.h"
#include "encoder/raw_fifo.h"
#include "encoder/motion_driver.h"
#include "encoder/video_encoder.h"
#include "kernels/kernel_table.h"
#include "records/mb_info.h"
#include "motion/halfpel_pred.h"
#include "motion/me_strategy.h"
#include "motion/prediction.h"
#include "ratecontrol/rate_control.h"
#include "encoder/rc_run_steps.h"
#include "encoder/vbv_steps.h"

namespace {

// Compared with the configured matrix index by index, so both must hold their entries in the same
// order.
constexpr uint8_t default_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Allocates one zeroed record per macroblock. T must be valid as all zero bytes, since no
// constructor runs. Arrays allocated earlier are not freed on failure.
template <typename T>
bool allocate_records(video_encoder* e, T** array, const char* message)
{
    // At least one record is requested even when the count is zero or negative, so a null result
    // means failure and not an empty request.
    const uint64_t bytes = uint64_t(e->geometry.mb_count > 0 ? e->geometry.mb_count : 1) * sizeof(T);
    *array = static_cast<T*>(e->malloc_fn(bytes));
    if (!*array) {
        // The message goes through "%s" so that a percent sign in it is not read as a format.
        e->err_printf("%s", message);
        return false;
    }
    std::memset(static_cast<void*>(*array), 0, bytes);
    return true;
}

// Copies pointers only; the frame buffer keeps ownership and must outlive the planes.
void set_planes(uint8_t* planes[3], const frame_buffer& store)
{
    planes[0] = store.y.pointer;
    planes[1] = store.cb.pointer;
    planes[2] = store.cr.pointer;
}

// The settings are as set-up leaves them: what changes while the sequence is
// coded starts from them.
void sequence_state_init(sequence_state* q, const working_settings& s)
{
    q->bit_rate_in_use = s.bit_rate_in_use;
    q->max_rate = s.max_rate;
    q->min_rate = s.min_rate;
    q->i_frame_distance = s.i_frame_distance;
    q->p_frame_distance = s.p_frame_distance;
    q->fieldpic = s.fieldpic;
    q->load_intra_quantiser_matrix = s.load_intra_quantiser_matrix;
    q->load_non_intra_quantiser_matrix = s.load_non_intra_quantiser_matrix;
    std::memcpy(q->intra_quantiser_matrix, s.intra_quantiser_matrix, sizeof q->intra_quantiser_matrix);
    std::memcpy(q->non_intra_quantiser_matrix, s.non_intra_quantiser_matrix, sizeof q->non_intra_quantiser_matrix);
}

}  // namespace

// Leaves both matrices filled with the values in use, and each load flag at 1 only when its matrix
// differs from the default. A host that asks to load a non-intra matrix of all 16s ends up with
// the flag at 0, because a decoder assumes those values anyway.
void check_quant_matrices(video_encoder* e)
{
    working_settings& s = e->settings;
    if (s.load_intra_quantiser_matrix) {
        bool differs = false;
        for (int i = 0; i < 64; ++i) differs |= s.intra_quantiser_matrix[i] != default_intra_matrix[i];
        s.load_intra_quantiser_matrix = differs ? 1 : 0;
    } else {
        for (int i = 0; i < 64; ++i) s.intra_quantiser_matrix[i] = default_intra_matrix[i];
    }
    if (s.load_non_intra_quantiser_matrix) {
        bool differs = false;
        for (int i = 0; i < 64; ++i) differs |= s.non_intra_quantiser_matrix[i] != 16;
        s.load_non_intra_quantiser_matrix = differs ? 1 : 0;
    } else {
        for (int i = 0; i < 64; ++i) s.non_intra_quantiser_matrix[i] = 16;
    }
}

namespace {

// The picture stores and the source slots whose planes were left unfilled,
// filled together on the crew: the first touch of their memory.
void fill_new_pictures(video_encoder* e)
{
    pipeline_state& p = e->pipeline;
    // Room for the four picture stores plus the largest source queue. More stores, or a slot count
    // above SOURCE_QUEUE_MAX_SLOTS, would write past the end.
    frame_buffer* stores[4 + SOURCE_QUEUE_MAX_SLOTS];
    int32_t count = 0;
    for (frame_buffer& store : p.stores) stores[count++] = &store;
    // With six slots waiting to be filled the list holds ten pictures; otherwise it holds just the
    // stores.
    if (e->queue.slot_fill == store_fill::later)
        for (int32_t i = 0; i < e->queue.slot_count; ++i) stores[count++] = &e->queue.slots[i].picture;
    frame_buffers_fill(&p.crew, stores, count);
}

}  // namespace

// Stops at the first failure and frees nothing itself. What was already allocated stays reachable
// from the encoder, and vantorVideoDone still runs pipeline_finish after a failed set-up. The
// order of the steps matters, as several read what earlier ones settled.
int32_t encoder_init(video_encoder* e, bit_writer* main_writer)
{
    working_settings& s = e->settings;
    encoder_geometry& g = e->geometry;
    pipeline_state& p = e->pipeline;
    e->inf_printf("Initializing video encoder");
    // The later rate-control steps need this record. vantorVideoFree releases it, not the failure
    // paths here.
    e->rc = rc_state_new(e->malloc_fn);
    if (!e->rc) {
        e->err_printf("Cannot allocate memory for the rate-control record");
        return ENCODER_STATUS_FAILED;
    }

    // The order is rate in use, maximum, minimum; the host's request record below is filled by the
    // same indexes.
    p.pending_bit_rates[0] = s.bit_rate_in_use;
    p.pending_bit_rates[1] = s.max_rate;
    p.pending_bit_rates[2] = s.min_rate;
    e->numbering.start_offset = int32_t(s.start_offset);
    e->numbering.display_offset = s.timecode_offset;
    std::memset(p.last_psnr, 0, sizeof p.last_psnr);
    std::memset(p.mse_sums, 0, sizeof p.mse_sums);
    p.abort_on_vbv_error = 0;
    // Starts halfway through the period, rounded down: a period of 30 gives 15 and one of 5 gives
    // 2.
    e->picture.frame_drop_counter = s.frame_drop_period >> 1;
    // Cleared before the allocations, so that a failure partway leaves null in the arrays not
    // reached.
    p.mb_records = nullptr;
    p.mb_P_records = nullptr;
    p.sav_mb = nullptr;
    p.sav_mb_P = nullptr;
    e->units = {};
    e->numbering.local_skipped = 0;

    // Must come before the sequence state, the pipeline's matrices and the quantiser tables, which
    // all take the flags or values it settles.
    check_quant_matrices(e);
    sequence_state_init(&e->sequence, s);

    e->picture.pic_top_field_first = s.topfirst;
    e->picture.pic_repeat_first_field = s.repeatfirst;
    e->picture.pic_progressive_frame = s.progressive_frame;
    e->picture.intra_dc_precision = s.intra_dc_precision;
    e->active_writer = main_writer;
    e->picture.frames_coded = 0;
    // First line of the last macroblock row: 36 rows give 16 * 36 - 16 = 560.
    g.last_mb_row_line = 16 * g.picture_mb_rows - 16;

    // The chain stops at the first array that fails, so one message is printed.
    if (!allocate_records(e, &p.mb_records, "V014:Cannot allocate memory for mb info") ||
        !allocate_records(e, &p.mb_P_records, "V015:Cannot allocate memory for mb_P info") ||
        !allocate_records(e, &p.sav_mb, "V014:Cannot allocate memory for sav_mb info") ||
        !allocate_records(e, &p.sav_mb_P, "V015:Cannot allocate memory for sav_mb_P info"))
        return ENCODER_STATUS_FAILED;

    // Raw FIFOs for pre-encoded pictures.
    const uint64_t vbv_bytes = uint64_t(s.vbv_size > 0 ? s.vbv_size : 0) * 2048;
    // Outside CBR the buffers are sized for the peak, so the maximum rate counts.
    const uint64_t rate = s.rc_mode == RC_MODE_CBR ? s.bit_rate_in_use : s.max_rate;
    const uint64_t rate_bytes = uint32_t((rate + 7) / 8);
    const uint64_t chunk = vbv_bytes < rate_bytes ? vbv_bytes : rate_bytes;
    // The fallback keeps the division below away from a zero or negative picture rate.
    const double picture_rate = s.picture_rate > 0 ? s.picture_rate : 25.0;
    // Room for the bytes that arrive while the queue's pictures pass, plus one VBV buffer. At
    // 8,000,000 bit/s, 25 pictures a second, 10 slots and a vbv_size of 112, that is 400,000 +
    // 229,376 = 629,376 bytes. The chunk is 229,376, and as four chunks (917,504) are more than
    // the sum, they are added, giving 1,546,880.
    uint64_t capacity = uint64_t(double(rate_bytes) * e->queue.slot_count / picture_rate) + vbv_bytes;
    if (capacity < 4 * chunk) capacity += 4 * chunk;
    // Clamped just below the 32-bit limit, since a plain cast would wrap a huge capacity round to
    // a small one.
    const uint32_t capacity32 = capacity > 0xFFFFFFF0ull ? 0xFFFFFFF0u : uint32_t(capacity);
    p.raw_fifo_ref = raw_fifo_create(capacity32, uint32_t(chunk), 1, e->malloc_fn, e->free_fn);
    if (!p.raw_fifo_ref) {
        e->err_printf("Cannot allocate memory for raw_fifo_ref");
        return ENCODER_STATUS_FAILED;
    }
    p.raw_fifo_B = raw_fifo_create(capacity32, uint32_t(chunk), 1, e->malloc_fn, e->free_fn);
    if (!p.raw_fifo_B) {
        e->err_printf("Cannot allocate memory for raw_fifo_B");
        return ENCODER_STATUS_FAILED;
    }
    // The decoder of pre-encoded pictures is built when the first one is decoded.
    decoder_destroy(&e->decoder, &e->decoder_state);

    p.matrices.load_intra = s.load_intra_quantiser_matrix;
    p.matrices.load_non_intra = s.load_non_intra_quantiser_matrix;
    std::memcpy(p.matrices.intra, s.intra_quantiser_matrix, sizeof p.matrices.intra);
    std::memcpy(p.matrices.non_intra, s.non_intra_quantiser_matrix, sizeof p.matrices.non_intra);

    picture_requests& host = p.host_requests;
    // The host's requests start equal to the pipeline's own rates and matrices, so before the host
    // changes anything the two agree.
    host = {};
    for (int i = 0; i < 3; ++i) host.pending_bit_rates[i] = p.pending_bit_rates[i];
    host.load_intra = p.matrices.load_intra;
    host.load_non_intra = p.matrices.load_non_intra;
    std::memcpy(host.intra, p.matrices.intra, sizeof host.intra);
    std::memcpy(host.non_intra, p.matrices.non_intra, sizeof host.non_intra);

    // Filling is put off until the crew runs, so the planes hold no defined picture before
    // fill_new_pictures.
    for (frame_buffer& store : p.stores)
        if (!frame_buffer_alloc(&store, e->malloc_fn, g.coded_width, g.coded_height, s.chroma_format,
                                store_offset_counter::other_stores, store_fill::later)) {
            e->err_printf("Cannot allocate memory for picture store");
            return ENCODER_STATUS_FAILED;
        }
    // The four stores have fixed roles: backward reference, forward reference, B reconstruction
    // and prediction. The assignments need the allocations above, since they take the plane
    // pointers.
    set_recon_planes(&e->motion.bwd_ref, p.stores[0]);
    set_recon_planes(&e->motion.fwd_ref, p.stores[1]);
    set_planes(p.b_recon_planes, p.stores[2]);
    set_planes(p.pred_planes, p.stores[3]);

    int32_t usable = cpu_count(1);
    const int32_t rows = g.picture_height / 16;
    // No more processors than whole 16-line rows are used, and at least one. A height of 576 gives
    // 36 rows, so 64 processors are cut to 36.
    if (usable > rows) usable = rows > 1 ? rows : 1;
    p.usable_processors = usable;
    // The thread count is held to 1 to 8, but the crew is sized from usable: with 12 processors
    // and enough rows, threads is 8 and the crew has 11. The single-threaded flag brings threads
    // to 1, and no crew is started.
    uint8_t threads = uint8_t(usable < 8 ? (usable < 1 ? 1 : usable) : 8);
    if (s.flags & SETTINGS_FLAG_SINGLE_THREADED) threads = 1;
    p.me_threads = p.slice_threads = threads;
    // The bands' and groups' work goes to a crew of every other usable
    // processor; how it is shared out does not change the stream.
    if (threads > 1) {
        const os_memory memory{e->malloc_fn, e->free_fn};
        // The calling thread makes up the last one, hence usable - 1. A crew that starts only in
        // part counts as a failure.
        if (crew_start(&p.crew, usable - 1, &memory) != usable - 1) {
            e->err_printf("Cannot start the coding threads");
            return ENCODER_STATUS_FAILED;
        }
    }
    // Must follow both the store allocation and crew_start, since the crew shares the filling.
    fill_new_pictures(e);
    // With threads to share it, motion estimation makes the coding fronts,
    // unless the rows are coded apart: each row then makes its own, in the
    // cache, instead of the search writing them all out for the groups.
    if (p.crew.thread_count > 0 && !rows_coded_apart(coding_view_of(e), &p.crew) &&
        !alloc_picture_fronts(e->coding, e->geometry.mb_count, e->geometry.blocks_per_mb, e->malloc_fn)) {
        e->err_printf("Cannot allocate memory for the coding fronts");
        return ENCODER_STATUS_FAILED;
    }
    e->inf_printf("Number of CPU: %d, available: %d, using: %d", cpu_count(0), usable, int(threads));

    e->picture.b_run_length = 0;
    e->picture.b_run_index = 0;
    p.start_time = uint32_t(std::time(nullptr));

    kernel_table_init(&e->kernels, e->cpu_flags, e->mpeg2_flag, e->inf_printf);
    e->fdct_blocks = select_fdct_blocks(e->cpu_flags);
    search_sads_init(&e->motion.strategy.sads, e->cpu_flags);
    if (me_select_strategy(e->motion, motion_context_of(e)) != 0) return ENCODER_STATUS_FAILED;
    select_mb_predictor(&e->motion.mb_predictor, s.chroma_format);
    e->motion.halfpel_preds = halfpel_pred_select(e->cpu_flags);
    vbv_start_sequence(e);
    // Both matrices are valid here even when no load flag is set, because check_quant_matrices
    // wrote the defaults into them.
    init_quant_tables(&e->quantiser_tables, s.intra_quantiser_matrix, s.non_intra_quantiser_matrix);

    e->picture.coded_index = 0;
    e->picture.last_i_number = 0;
    std::memset(p.type_report, 0, sizeof p.type_report);

    // Builds on the rate-control record allocated at the start of this function.
    if (!rc_plan_new(e->rc, e->malloc_fn, e->free_fn)) {
        e->err_printf("V000:Cannot allocate memory for v_content");
        return ENCODER_STATUS_FAILED;
    }
    // Takes the whole encoder, so it comes after the plan, the quantiser tables and the picture
    // counters have been set up.
    if (rc_reset(e, 0) != ENCODER_STATUS_OK) return ENCODER_STATUS_FAILED;
    p.last_ref_position = 0;
    e->inf_printf(" Video encoder initialized");
    return ENCODER_STATUS_OK;
}
