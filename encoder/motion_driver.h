// What the pipeline hands motion estimation: its context, filled from the
// instance, with the slice coder's fronts installed as its hooks.
#pragma once

#include "motion/me_context.h"

struct video_encoder;

// The motion context of the encoder as it stands: the coding view, the
// kernels, the motion group, the P summaries, the crew, the band count, the
// host's memory and, when the encoder makes coding fronts, the hooks that
// make them.
me_context motion_context_of(video_encoder* encoder);
