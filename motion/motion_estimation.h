// Motion estimation of one picture: the row passes on the worker crew, the
// copy path, the field scales and the f_codes chosen from the vectors found.
#pragma once

#include <cstdint>

struct coding_view;
struct encoder_geometry;
struct mb_info;
struct me_band;
struct me_context;
struct mb_P_info;
struct motion_state;
struct task_crew;

// Fills every macroblock record of the picture (analysis, mode, vectors),
// writes the prediction of every non-intra macroblock into the prediction
// store pred_planes, keeps the P summaries, leaves me_stats and, for P and
// B pictures, field_scale in motion and the picture's f_codes in
// picture_f_codes (forward h, v, backward h, v; the backward pair for B
// pictures only). The ranges count full pels. Returns 1.
int32_t motion_estimate_picture(motion_state& motion, const me_context& context, int32_t picture_f_codes[4],
                                uint8_t* const* pred_planes, mb_info* records, int32_t fwd_h, int32_t fwd_v,
                                int32_t bwd_h, int32_t bwd_v, uint32_t second_field, uint32_t first_field_intra);

// The copy path (copy_direction 1 or 2): zero motion from the reference
// copied, with its prediction for P pictures; f_codes 1. Returns 1.
int32_t me_zero_motion(motion_state& motion, const me_context& context, int32_t picture_f_codes[4],
                       uint8_t* const* pred_planes, mb_info* records, int32_t fwd_h, int32_t fwd_v, int32_t bwd_h,
                       int32_t bwd_v, uint32_t second_field, uint32_t first_field_intra);

// The banded search; adds the picture's sums to me_stats and stores its
// vector maxima (forward h, v, backward h, v) into maxima.
void me_run_bands(motion_state& motion, const me_context& context, uint8_t* const* pred_planes, mb_info* records,
                  int32_t fwd_h, int32_t fwd_v, int32_t bwd_h, int32_t bwd_v, uint32_t second_field,
                  uint32_t first_field_intra, int32_t* maxima[4]);

// The row pass of one band on the calling thread. Returns 0.
uint32_t me_band_run(me_band* band);

// Copies a P picture macroblock's decision into its summary.
void me_keep_p_summary(mb_P_info* summary, const mb_info* record);

// Ends the worker crew the bands run on.
void me_stop_band_threads(task_crew* crew);

// Field scales of the current P or B picture from b_run_length,
// b_run_index and topfirst, into motion's field_scale.
void me_field_scales(motion_state& motion, const coding_view& view);

// Smallest f_code 1 to 9 whose range holds a vector measure (v for v >= 0,
// -v - 1 below): the measure is below 8 << f.
int32_t f_code_from_range(int32_t measure);

// A P picture coded as a copy is reconstructed as the prediction of its
// records: every macroblock's prediction-store entry (luma 16x16 at stride
// 16, chroma 8 wide at stride 8) copied into the picture planes recon.
void me_copy_predictions(const encoder_geometry& geometry, uint8_t* const* pred_planes, uint8_t* const recon[3]);
