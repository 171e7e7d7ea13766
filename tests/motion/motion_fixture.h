// Test support for motion estimation and prediction: planar pictures with
// spare lines, textured content, the zeroed records the motion stage reads
// and the motion group, and a prediction written straight from the MPEG-2
// prediction rules (ISO/IEC 13818-2, 7.6) to compare with.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kernels/kernel_table.h"
#include "kolvane.h"
#include "motion/me_context.h"
#include "motion/motion_state.h"
#include "platform/task_crew.h"
#include "records/mb_info.h"
#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"

namespace motion_test {

// What the pipeline keeps of an encoder that motion estimation reads or
// owns, under the names the encoder instance gives them.
struct motion_records {
    uint32_t cpu_flags;
    host_printf_fn err_printf;
    host_printf_fn wrn_printf;
    host_printf_fn inf_printf;
    host_malloc_fn malloc_fn;
    host_free_fn free_fn;
    working_settings settings;
    encoder_geometry geometry;
    sequence_state sequence;
    uint32_t mpeg2_flag;
    uint32_t intra_only_flag;
    picture_params picture;
    picture_numbering numbering;
    kernel_table kernels;
    motion_state motion;
    struct {
        uint8_t me_threads;
        mb_info* mb_records;
        mb_P_info* mb_P_records;
        task_crew crew;
    } pipeline;
};

// The const views of the records, as the pipeline hands them down.
coding_view coding_view_of(const motion_records* records);

// Y, Cb and Cr planes in one block, Cb right after Y, each with spare lines
// above and below.
struct picture {
    int32_t width = 0, height = 0, chroma_width = 0, chroma_height = 0;
    std::vector<uint8_t> storage;
    uint8_t* planes[3] = {};

    picture() = default;
    picture(int32_t w, int32_t h, int32_t chroma_format);
    picture(const picture&) = delete;
    picture& operator=(const picture&) = delete;
    picture(picture&&) = default;
    picture& operator=(picture&&) = default;

    uint8_t& at(int c, int32_t x, int32_t y)
    {
        return planes[c][static_cast<int64_t>(y) * (c ? chroma_width : width) + x];
    }
    int32_t stride(int c) const { return c ? chroma_width : width; }
};

// Smooth random texture (busy enough never to be flat).
void fill_texture(picture& p, uint32_t seed);
// cur(x, y) = the MPEG half-pel sample of ref at (x + dx/2, y + dy/2), dx and
// dy in half pels, luma and chroma (with the chroma vector of 4:2:0),
// clamped to the plane at its edges.
void fill_translated(picture& cur, const picture& ref, int32_t dx, int32_t dy);

// Zeroed records (as vantorVideoNew leaves them) with the geometry, the
// kernels, the strategy and the predictor of a small picture, the record
// arrays and the prediction store, and three pictures: forward reference,
// backward reference and current.
struct fixture {
    struct free_records {
        void operator()(motion_records* e) const;
    };
    std::unique_ptr<motion_records, free_records> encoder;
    picture fwd, fwd_rec, bwd, bwd_rec, cur;
    std::vector<mb_info> records;
    std::vector<mb_P_info> p_records;
    std::vector<uint8_t> prediction;
    uint8_t* pred_planes[3] = {};

    // performance: (level << 1) | half-pel bit.
    fixture(int32_t width, int32_t height, int32_t performance, bool sse2 = true, int32_t threads = 1,
            int32_t chroma_format = 1);
    ~fixture();

    motion_records* e() const { return encoder.get(); }
    // The motion context of the records as they stand, without coding fronts.
    me_context context() const;
    // Fills the kernel table and the strategy anew for a processor feature
    // word (KERNEL_CPU_SSE2, KERNEL_CPU_AVX2).
    void use_cpu(uint32_t cpu_flags);
    int32_t mb_width() const;
    int32_t mb_count() const;

    // Picture parameters: type (1, 2, 3 or 5 for a B picture from the
    // backward reference only), frame_pred_frame_dct, settings f_code of
    // every direction (search windows (4 << f) - 1).
    void set_picture(int32_t me_coding_type, int32_t frame_pred_frame_dct, int32_t f_code = 3);
    // Runs motion_estimate_picture with the given ranges.
    int32_t estimate(int32_t fwd_h, int32_t fwd_v, int32_t bwd_h = 1, int32_t bwd_v = 1);

    uint8_t* prediction_of(int32_t k) const;
    // Fills the references' mean planes again after their sources changed.
    void refresh_mean_planes();
};

// The prediction of macroblock record r at (x, y) from the reference
// pictures, by the MPEG-2 rules: luma 16x16 then Cb and Cr (8 wide, 8 or 16
// rows), in the prediction store's layout.
std::vector<uint8_t> reference_prediction(const picture& fwd, const picture& bwd, const mb_info& r, int32_t x,
                                          int32_t y, int32_t me_coding_type, int32_t top_field_first,
                                          int32_t chroma_format);

// Sum of squared differences between the luma of an entry and the source.
int64_t luma_sse(const uint8_t* entry, const picture& source, int32_t x, int32_t y);

}  // namespace motion_test
