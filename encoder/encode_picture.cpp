// encode_picture: one picture through motion estimation, the scene-cut check,
// the headers of an I picture, the VBV preparation, picture coding, the VBV
// accounting, and the records, copies and callbacks for the host.
#include <cmath>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "convert_out/output_conversion.h"
#include "encoder/code_picture.h"
#include "encoder/encode_frame.h"
#include "encoder/stream_headers.h"
#include "encoder/pre_encoded.h"
#include "encoder/motion_driver.h"
#include "encoder/rc_inputs.h"
#include "encoder/video_encoder.h"
#include "records/mb_info.h"
#include "motion/motion_estimation.h"
#include "ratecontrol/rate_control.h"
#include "encoder/rc_picture_steps.h"
#include "encoder/vbv_steps.h"

namespace {

uint32_t output_field_mode(const video_encoder* e)
{
    return e->picture.pic_progressive_frame == 0 ? 1 : 0;
}

// Without an output stream the record is dropped silently. Callers pass records from their stack,
// so auxinfo must be finished with the data when it returns.
void aux(video_encoder* e, uint32_t position, uint32_t code, void* info, uint32_t size)
{
    buffstream* out = e->active_writer->stream;
    if (out) out->auxinfo(out, position, code, info, size);
}

void send_gop_start_info(video_encoder* e, uint32_t cut)
{
    uint32_t record[4];
    record[0] = (cut & 3) ? 1 : 0;
    record[1] = uint32_t(e->picture.gop_first_number + e->numbering.display_offset);
    record[2] = uint32_t(e->picture.gop_first_number + e->numbering.start_offset);
    record[3] = 0;
    aux(e, e->active_writer->byte_pos, AUX_GOP_START_INFO, record, sizeof record);
}

void send_vbv_fullness_info(video_encoder* e)
{
    const rc_picture_figures f = rc_picture_figures_of(e->rc);
    int32_t start = f.fullness_at_start;
    int32_t end = f.fullness_at_end;
    // With the top bit of initial_vbv_level clear the figures are sent as percentages, otherwise
    // unscaled. The buffer size counts units of 16384 bits: a vbv_size of 100 is 1,638,400 bits,
    // so a fullness of 819,200 becomes 50.
    if (!(uint32_t(e->settings.initial_vbv_level) & 0x80000000u)) {
        const double scale = 100.0 / (double(e->settings.vbv_size) * 16384.0);
        start = int32_t(start * scale);
        end = int32_t(end * scale);
    }
    uint8_t record[48] = {};
    std::memcpy(record, &start, 4);
    std::memcpy(record + 4, &end, 4);
    aux(e, 0, AUX_VBV_FULLNESS_INFO, record, sizeof record);
    e->dbg_printf(e, 4, "MPEG: beg fullness = %d, end fullness = %d", start, end);
}

// Fills a 68-byte record at fixed offsets, bytes not written staying zero. The figures come from
// rate control, so it has to run after the picture has been accounted for.
void call_stats_callback(video_encoder* e, const src_buffer* slot)
{
    const picture_params& pic = e->picture;
    const rc_picture_figures rp = rc_picture_figures_of(e->rc);
    const int32_t mbs = e->geometry.mb_count > 0 ? e->geometry.mb_count : 1;
    uint8_t record[68] = {};
    auto put32 = [&](int offset, uint32_t v) { std::memcpy(record + offset, &v, 4); };
    put32(0, 3);
    std::memcpy(record + 8, &slot->stats_context, 8);
    put32(16, slot->stats_value);
    // The space left in the buffer; the product is taken in 64 bits because a large vbv_size would
    // overflow 32.
    put32(20, uint32_t(int64_t(e->settings.vbv_size) * 16384 - rp.vbv_fullness));
    put32(24, uint32_t(rp.picture_bits));
    put32(28, uint32_t(rp.removal_bits));
    put32(32, uint32_t(pic.picture_coding_type));
    put32(36, uint32_t(pic.display_number - pic.gop_first_number));
    put32(40, uint32_t(pic.last_i_number - pic.gop_first_number));
    put32(44, uint32_t(pic.coded_index));
    put32(48, uint32_t(pic.gop_first_number));
    put32(52, uint32_t(int32_t(rp.picture_q_sum / mbs)));
    // The added 1.0 keeps the root at 1 or more for a measure that is not negative.
    const int32_t a = int32_t(std::sqrt(double(e->motion.me_stats[ME_STAT_INTRA_MEASURE]) / mbs + 1.0));
    put32(56, uint32_t(a));
    put32(60, uint32_t(rp.picture_complexity));
    // Held at 1 or above, so that the logarithm below stays finite.
    const double x = std::max(1.0, std::min(0.5 * rp.picture_q_sum / mbs,
                                            0.125 * std::sqrt(double(rp.picture_complexity) * a) / 1.41));
    const double aa = a > 0 ? 0.25 * a : 0.25;
    // With x = 2 and a = 16, aa is 4 and the value is int(0.5 + 6.02) = 6. The sign turns a larger
    // x into a smaller result.
    put32(64, uint32_t(int32_t(0.5 - 8.6858 * std::log(x / aa))));
    slot->stats_callback(record);
}

}  // namespace

uint32_t encode_picture(video_encoder* e, uint8_t** pred_planes, mb_info* records, int32_t fh, int32_t fv,
                        int32_t bh, int32_t bv, uint32_t second_field, uint32_t i_to_p, uint32_t pos,
                        uint32_t prev)
{
    const working_settings& s = e->settings;
    picture_params& pic = e->picture;
    source_queue* queue = &e->queue;
    src_buffer* slot = queue_slot_at(queue, int32_t(pos));
    const bool pre_encoded = slot->state.load() & SLOT_PRE_ENCODED;

    uint32_t cut_permission = 0;
    // A scene cut may replace just P pictures coded here. The host's flag inverts the setting for
    // one picture: setting on and flag given result in 0.
    if (pic.picture_coding_type == PICTURE_P && !pre_encoded) {
        cut_permission = (s.flags & SETTINGS_FLAG_SCENE_CUT_TO_I) ? 1 : 0;
        if (slot->flags & PUT_FRAME_INVERT_SCENE_CUT_I) cut_permission ^= 1;
    }
    if (e->numbering.copy_direction == 1) {
        const src_buffer* forward = queue_slot_at(queue, int32_t(prev));
        if (forward && (forward->state.load() & SLOT_BUILT_BY_FIELD_INSERTION)) pic.frame_pred_frame_dct = 1;
    } else if (e->numbering.copy_direction == 2) {
        // last_ref_position already names the later reference here, because encode_ref_and_b moves
        // it before coding the run.
        const src_buffer* backward = queue_slot_at(queue, int32_t(e->pipeline.last_ref_position));
        if (backward && (backward->state.load() & SLOT_BUILT_BY_FIELD_INSERTION)) pic.frame_pred_frame_dct = 1;
    }

    auto estimate = [&]() {
        const me_context motion = motion_context_of(e);
        if (motion_estimate_picture(e->motion, motion, pic.picture_f_codes, pred_planes, records, fh, fv, bh, bv,
                                    second_field, i_to_p) == 0) {
            e->error_code.store(ENCODER_STATUS_FAILED);
            return false;
        }
        return true;
    };
    bool motion_needed = true;
    // A pre-encoded picture may bring what estimation would find; the decoding step says through
    // motion_needed whether the search is still required.
    if (pre_encoded && !pre_encoded_decode(e, slot, &motion_needed)) return ENCODER_STATUS_FAILED;
    if (motion_needed && !estimate()) return ENCODER_STATUS_FAILED;

    // Copies are left out, so their statistics do not enter rate control's planning.
    if (s.motion_search_on && e->numbering.copy_direction == 0) {
        const double mbs = e->geometry.mb_count > 0 ? e->geometry.mb_count : 1;
        auto store_stats = [&](uint32_t permission) {
            const int64_t* m = e->motion.me_stats;
            const rc_stats_input in{coding_view_of(e), motion_sums_of(e)};
            return rc_methods_of(e->rc).store_stats(
                *e->rc, in, slot->frame, permission, double(m[ME_STAT_INTRA_MEASURE]) / mbs,
                double(m[ME_STAT_INTRA_ACTIVITY]) / mbs, double(m[ME_STAT_ONE_DIRECTION_ACTIVITY]) / mbs,
                double(m[ME_STAT_BIDIRECTIONAL_ACTIVITY]) / mbs, uint32_t(pic.picture_coding_type));
        };
        if (store_stats(cut_permission) != 0) {
            pic.picture_coding_type = PICTURE_I;
            set_picture_params(e, &fh, &fv, &bh, &bv);
            if (!estimate()) return ENCODER_STATUS_FAILED;
            store_stats(0);
        }
    }

    if (slot->source_picture) {
        bool written = false;
        if (slot->state.load() & SLOT_CONVERTED) {
            uint8_t* planes[3] = {slot->picture.y.pointer, slot->picture.cb.pointer, slot->picture.cr.pointer};
            written = dispatch_output_conversion(slot->source_picture, planes, uint32_t(s.chroma_format),
                                                 output_field_mode(e), int32_t(slot->picture.y.stride),
                                                 e->cpu_flags, e->geometry.coded_width, e->geometry.coded_height);
        }
        // The host gets its picture back even when nothing was converted, with written telling
        // which. Clearing the pointer prevents a second hand-back.
        host_picture_hand_back(slot->source_picture, written);
        slot->source_picture = nullptr;
    }

    picture_times(e);
    if (slot->flags & PUT_FRAME_PICTURE_TAG) {
        uint8_t record[24] = {};
        std::memcpy(record, slot->tag_values, 16);
        aux(e, 0, AUX_HOST_PICTURE_INFO, record, sizeof record);
    }

    if (pic.picture_coding_type == PICTURE_I) {
        const uint32_t cut = rc_methods_of(e->rc).cut_decision(rc_plan_of(e->rc), pic.gop_first_number);
        send_gop_start_info(e, cut);
        // The first picture of a stream always gets a sequence header.
        if (pic.timecode_number == 0 || s.write_seq_header || pic.frames_coded == 0)
            put_sequence_header(e);
        // Set before the GOP header is written, and read again for the B pictures that follow.
        pic.gop_is_closed = rc_plan_closed_gop(e->rc);
        put_gop_header(e, pic.gop_first_number + e->numbering.display_offset, pic.gop_is_closed);
        rc_start_gop_surplus(e->rc, s.rc_mode == RC_MODE_CBR);
    }
    // Comes after the last call of set_picture_params, which would overwrite the flag.
    if (slot->reconstructed_picture) pic.reconstruction_needed = 1;

    vbv_before_picture(e);

    if (pre_encoded) {
        if (pre_encoded_code(e, slot, pos) != 0) return ENCODER_STATUS_FAILED;
    } else {
        int32_t target =
            rc_picture_target(e, slot->frame, rc_target_level(e->rc, s.flags & SETTINGS_FLAG_IMX, s.picture_rate));
        if (s.flags & SETTINGS_FLAG_TIMECODE_USER_DATA) target -= 96;
        // User data is paid for out of the picture's own target: 100 bytes take 8 * 100 + 32 = 832
        // bits.
        if (slot->user_data) target -= int32_t(8 * slot->user_data->size + 32);
        rc_set_target_bits(e->rc, target);
        if (e->numbering.local_skipped == 4 && pic.picture_coding_type != PICTURE_I &&
            e->numbering.copy_direction == 0) {
            // A B picture predicted from its backward reference only (before a
            // closed GOP's I picture) copies that reference.
            e->numbering.copy_direction = pic.me_coding_type == PICTURE_B_BACKWARD_ONLY ? 2 : 1;
            // The vectors found earlier belong to ordinary coding, so the motion is estimated
            // again with the copy direction set.
            if (!estimate()) return ENCODER_STATUS_FAILED;
        }
        if (put_picture(e, pos) == 0) {
            e->error_code.store(ENCODER_STATUS_FAILED);
            return ENCODER_STATUS_FAILED;
        }
        // Accounting follows the written picture and precedes the fullness record, which reports
        // the figures at its start and end.
        vbv_after_picture(e);
        rc_update_complexity(e);
        // An abort raised while the picture was being coded or accounted for ends it as a failure
        // here; encode_reordering_buffer then reports it as aborted.
        if (e->abort_flag.load() != 0) return ENCODER_STATUS_FAILED;
    }

    send_vbv_fullness_info(e);

    if (slot->reconstructed_picture) {
        bool written = false;
        // Step 9 asked for the reconstruction; only the copies (asked for, or
        // made by picture coding when a picture does not fit) clear the flag,
        // and they leave in cur_pic what a decoder shows of them (with field
        // vectors, each field repeats one field of the reference).
        if (slot->state.load() & SLOT_CONVERTED) {
            const plane_set& source = e->motion.cur_pic;
            uint8_t* planes[3] = {source.recon[0], source.recon[1], source.recon[2]};
            // The reconstruction planes are as wide as the coded picture, so coded_width serves as
            // the stride, where the source conversion above passes the slot's own.
            written = dispatch_output_conversion(slot->reconstructed_picture, planes, uint32_t(s.chroma_format),
                                                 output_field_mode(e), e->geometry.coded_width, e->cpu_flags,
                                                 e->geometry.coded_width, e->geometry.coded_height);
        }
        host_picture_hand_back(slot->reconstructed_picture, written);
        slot->reconstructed_picture = nullptr;
    }
    if (pre_encoded) pre_encoded_release(e, slot);
    if (slot->stats_callback) call_stats_callback(e, slot);
    // Comes last, when the picture's figures are complete and the host's callback has read them.
    rc_methods_of(e->rc).picture_done(*e->rc, {coding_view_of(e), e->multipass_object}, slot->frame);
    return 0;
}
