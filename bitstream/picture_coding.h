// Coding of one picture into the main bit writer: the picture header and its
// user data, the macroblock quantisers, the slice groups coded in parallel on
// the encoder's crew, the re-encode rule, and the joining of the groups' bytes.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"
#include "kolvane.h"
#include "records/coding_view.h"

struct slice_thread_ctx;
struct picture_coding_state;
struct mb_info;
struct mb_P_info;
struct bit_writer;
struct plane_set;
struct kernel_table;
struct quant_tables;
struct task_crew;
struct unit_marks;

// Room reserved in a writer before every macroblock: more than the longest
// macroblock of 4:2:0 and 4:2:2 at the smallest quantiser (eight blocks of
// 64 escapes, a slice header, every header field and the escapes of the
// largest address increment).
inline constexpr uint32_t MB_RESERVE_BYTES = 2048;
// Room reserved before a picture header.
inline constexpr uint32_t PICTURE_HEADER_RESERVE_BYTES = 256;
// Room reserved before a macroblock of a skipped or copied picture.
inline constexpr uint32_t COPY_MB_RESERVE_BYTES = 1024;

// What picture coding asks of rate control, as hooks the driver installs:
// init_picture before the macroblock quantisers are asked, mb_quants for the
// quantiser_scale of every macroblock, copy_picture when the re-encode rule
// turns the picture into a copy of its reference. user goes to every call.
struct picture_rate_hooks {
    void* user;
    void (*init_picture)(void* user);
    // Sets the quantiser_scale of every macroblock record to rate
    // control's quantiser, before the picture type's cap.
    void (*mb_quants)(void* user, mb_info* records);
    void (*copy_picture)(void* user);
};

// What the driver hands picture coding for one coded (not copied) picture:
// the picture's own user data, the rate hooks and the VBV as rate control
// holds it before the picture.
struct picture_coding_request {
    const user_data_object* user_data;  // null when the picture has none
    picture_rate_hooks rate;
    int32_t vbv_fullness;       // bits the VBV holds for the picture
    int32_t vbv_limit;          // the VBV's highest planned level, bits
    uint64_t bits_at_last_end;  // the active writer's bit count when the previous picture ended
};

// What picture coding reads and where it writes besides its own state, as
// the driver hands them over for a picture.
struct picture_coding_context {
    coding_view view;
    bit_writer* writer;        // the active writer the picture goes into
    kernel_table* kernels;     // the block-coder slots are set for the picture
    transform_blocks_fn fdct_blocks;  // a macroblock's forward DCT in one call, or null: the table's fdct
    const quant_tables* quantiser_tables;
    mb_info* records;          // the picture's macroblock records
    mb_info* saved_records;    // room for a copy of them (the re-encode rule restores from it)
    mb_P_info* p_records;
    mb_P_info* saved_p_records;
    uint8_t* const* pred_planes;  // the prediction store
    const plane_set* current;     // source and reconstruction of the picture
    const plane_set* forward;     // the references
    const plane_set* backward;
    task_crew* crew;              // runs the slice groups
    int32_t slice_threads;
    int32_t me_level;             // effort level of the search
    host_malloc_fn malloc_fn;     // for the groups' streams
    host_free_fn free_fn;
};

// What picture coding hands back besides its unit marks.
struct picture_coding_result {
    int32_t slice_bits;         // of the joined slice data
    uint32_t turned_into_copy;  // the re-encode rule made the picture a copy: no reconstruction is needed
    int32_t skip_level;         // 0, or the skip level the copy sets (4 a P copy, 3 inside a long B run)
    int32_t copied_rows;        // the lowest macroblock rows written as copies of the reference (0: none)
};

// Codes the picture: header, user data, the macroblocks on the slice groups
// with the re-encode rule, the groups' data joined into the context's
// writer; the picture header's and data's marks and the user data's flags go
// to marks. 1 on success; 0 when the picture could not be written (its
// message has been reported), the caller then fails with status 2. *result
// is filled either way. A picture the driver decided to copy goes to
// put_skipped_picture instead.
int32_t code_picture(picture_coding_state& coding, const picture_coding_context& context,
                     const picture_coding_request& request, unit_marks& marks, picture_coding_result* result);

// Whether the pictures' rows are coded apart, each a task of the crew: where
// every row opens its slices with fresh predictors and the group carries
// nothing into a row but the quantiser above and the DC predictor its first
// choice reads (MPEG-2 frames of more than two macroblocks a row), and where
// crew threads can share them; not in the IMX mode, which re-codes its last
// group on its own. The rows then make their coding fronts themselves.
bool rows_coded_apart(const coding_view& view, const task_crew* crew);

// Creates group k's memory stream of size bytes and attaches its writer;
// false when the stream cannot be made. code_picture does this on first use.
bool slice_group_open(picture_coding_state& coding, int32_t k, uint32_t size, host_malloc_fn malloc_fn,
                      host_free_fn free_fn);
// The same for any coding unit's context.
bool slice_unit_open(slice_thread_ctx* unit, uint32_t size, host_malloc_fn malloc_fn, host_free_fn free_fn);
// Size of a slice group's memory stream for rows macroblock rows.
uint32_t slice_group_stream_size(const coding_view& view, int32_t rows);

// End of encoding: closes every group's stream and frees the prepared fronts.
void stop_slice_threads(picture_coding_state& coding, host_free_fn free_fn);

// The intra/inter choice of a macroblock that weighs its intra alternative:
// whether the alternative is cheaper in levels, the differences of its luma
// DC levels from the luma DC predictor luma_dc_pred included.
bool intra_alternative_wins(uint32_t inter_cost, uint32_t intra_ac_cost, const int16_t luma_dc[4],
                            int32_t luma_dc_pred);

// Codes the macroblock rows of one group into its writer (the slice data).
int32_t putpick(slice_thread_ctx* group);
// The same from the prepared fronts of the group's macroblocks.
int32_t putpick_prepared(slice_thread_ctx* group);

// A picture the driver decided to copy: every macroblock written as a copy
// with the vectors motion estimation recorded for it. Its reconstruction is
// their prediction, as every decoder builds it: the driver forms it before.
// 1 on success; 0 when the picture could not be written.
// The picture header's and data's marks go to marks.
int32_t put_skipped_picture(bit_writer* w, const coding_view& view, kernel_table& kernels, mb_info* records,
                            unit_marks& marks);
// The reconstruction of a copy of `reference` from macroblock row
// first_mb_row on (0: the whole picture); a B picture turned into a copy
// copies its backward reference when this answers true (from its place in
// its B run, and always for a B picture before a closed GOP's I picture),
// else its forward one.
void copy_reference(const coding_view& view, const plane_set& reference, uint8_t* const recon[3],
                    int32_t first_mb_row = 0);
bool b_copy_takes_backward(const coding_view& view);
// A macroblock of a coded picture written as a copy into its group's writer;
// at the start of a row it opens a slice where the row is the group's first,
// in MPEG-2, or where opens_slice asks for one (the first copied row after
// coded ones, whose predictors the copies must not inherit).
int32_t put_copy_mb(slice_thread_ctx* group, int32_t column, int32_t row, mb_info* mb, bool opens_slice);

// Writes a slice header for a macroblock row with the given quantiser_scale.
void put_slice_header(bit_writer* w, int32_t row, uint32_t quantiser_scale, int32_t q_scale_type, uint32_t mpeg2_flag,
                      int32_t vertical_size);
