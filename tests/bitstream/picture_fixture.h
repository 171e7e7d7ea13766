// A small encoder for the picture-coding tests: a zeroed video_encoder with
// the settings, geometry, kernels, macroblock records and plane sets filled
// by hand, coding given pictures with given macroblock types and vectors into
// a memory output stream, and keeping every reconstruction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/picture_coding.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rc_state.h"
#include "recording_stream.h"

namespace bitstream_test {

struct coding_config {
    bool mpeg2 = true;
    int32_t chroma_format = 1;  // 1 4:2:0, 2 4:2:2
    int32_t width = 96;
    int32_t height = 64;
    int32_t frame_pred_frame_dct = 1;
    int32_t q_scale_type = 0;
    int32_t intra_vlc_format = 0;
    int32_t alternate_scan = 0;
    int32_t intra_dc_precision = 0;
    int32_t slice_groups = 1;
    int32_t quant_code = 4;      // constant quantiser_scale_code of every picture
    int32_t dct_mode = 0;        // 0 frame DCT, 1 chosen by analyse_mb, 2 alternating field and frame
    int32_t me_level = 0;
    uint32_t cpu_flags = 0x2000;  // SSE2 members
    int32_t f_code = 2;
    int32_t mpeg_type = MPEG_TYPE_MPEG2;
};

// One picture: planes Y, Cb, Cr, each tightly packed.
struct planes {
    int32_t width = 0, height = 0, chroma_height = 0;
    std::vector<uint8_t> data;
    uint8_t* y() { return data.data(); }
    uint8_t* cb() { return data.data() + static_cast<size_t>(width) * height; }
    uint8_t* cr() { return cb() + static_cast<size_t>(width / 2) * chroma_height; }
};

// A source picture of a moving pattern: the picture at time t is the pattern
// moved by t * (dx, dy) full pels, with a little noise on top (noise 0 for
// none); a smooth pattern has no fine texture.
planes make_source(const coding_config& c, int32_t t, int32_t dx, int32_t dy, int32_t noise, uint32_t seed,
                   bool smooth = false);
// Random samples over the whole range: the largest residuals there are.
planes make_noise(const coding_config& c, uint32_t seed);

// A motion vector in half pels.
struct vector_hp {
    int32_t x = 0, y = 0;
};

// How the macroblocks of a P or B picture are predicted.
struct picture_motion {
    uint32_t type = 8;  // macroblock_type bits of every macroblock: 8 forward, 4 backward, 12 both, 0 none
    vector_hp forward, backward;
    bool vary = false;  // vectors change per macroblock around the given ones
};

// The fixture's rate control, as the driver's hooks reach it: the constant
// quantiser code of the picture's type for every macroblock, the VBV state
// handed to picture coding, and what picture coding hands back.
struct fixture_rate {
    int32_t vbv_fullness = 1 << 30;
    int32_t vbv_limit = 1 << 30;
    uint64_t bits_at_last_end = 0;
    int32_t slice_bits = 0;       // of the last coded picture
    uint32_t init_calls = 0;      // pictures whose quantisers were asked for
    uint32_t copy_calls = 0;      // pictures coded as copies
    int32_t code_spread = 0;      // quantiser codes vary over this many steps around the constant one
};

class coding_fixture {
public:
    explicit coding_fixture(const coding_config& config, uint32_t chunk = 1u << 20);
    ~coding_fixture();
    coding_fixture(const coding_fixture&) = delete;
    coding_fixture& operator=(const coding_fixture&) = delete;

    void begin_sequence();
    // Codes a picture in coding order; the result of code_picture.
    int32_t code(int32_t type, const planes& source, int32_t display_number, const picture_motion& motion = {});
    // Codes a picture as a copy of a reference (copy direction 1 or 2).
    int32_t code_copy(int32_t type, int32_t display_number, int32_t copy_direction, const planes& source);
    // The sequence end code, then the whole stream.
    std::vector<uint8_t> finish();

    // Reconstructions by display number.
    const planes& recon(int32_t display_number) const { return recons_.at(static_cast<size_t>(display_number)); }
    video_encoder* e;
    recording_stream host;
    coding_config config;
    fixture_rate rate;
    bool backward_only_b = false;  // B pictures are coded as before a closed GOP's I picture
    picture_coding_result last{};  // what code_picture handed back for the last picture
    const user_data_object* user_data = nullptr;  // the next pictures' own, as their slot holds it

private:
    void set_picture(int32_t type, int32_t display_number);
    void fill_records(int32_t type, const picture_motion& motion);
    void predict(const picture_motion& motion);
    void keep_recon(int32_t display_number, uint8_t* const recon[3]);
    picture_coding_request request();
    picture_coding_context context();

    std::unique_ptr<video_encoder> owned_;
    std::unique_ptr<rc_state> rc_ = std::make_unique<rc_state>();
    std::vector<mb_info> records_, saved_;
    std::vector<mb_P_info> p_records_, saved_p_;
    std::vector<uint8_t> pred_store_;
    planes ref_[2], b_recon_, source_;
    int32_t newest_ref_ = -1;
    std::vector<planes> recons_;
};

double psnr(const planes& a, const std::vector<uint8_t>& b);
int32_t max_difference(const planes& a, const std::vector<uint8_t>& b);

}  // namespace bitstream_test
