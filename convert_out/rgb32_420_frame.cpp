// 32-bit RGB from 4:2:0 pictures with frame-wise chroma: row pairs 2j, 2j + 1 share chroma row j.
#include "convert_out/kernel_walk.h"
#include "convert_out/rgb32_family.h"

KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgrx32_studio_420p, bgrx32_studio, output_layout::frame_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgrx32_420p, bgrx32_full, output_layout::frame_420)
