// Test stand-in for the macroblock quantiser of rate control: every macroblock
// of a picture gets the constant quantiser code of its picture type
// (constant_qscale), on the picture's q_scale_type.
#include "encoder/rc_picture_steps.h"

#include <algorithm>

#include "encoder/video_encoder.h"
#include "kernels/quant_tables.h"

void rc_init_picture(video_encoder*) {}

void rc_copy_picture(video_encoder*) {}

int32_t rc_mb_quant(video_encoder* encoder, int32_t)
{
    const int32_t type = std::clamp(encoder->picture.picture_coding_type, 1, 3) - 1;
    const int32_t code = std::clamp(encoder->settings.constant_qscale[type], 1, 31);
    return encoder->picture.q_scale_type ? nonlinear_qscale_tab[code] : 2 * code;
}
