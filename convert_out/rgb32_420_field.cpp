// 32-bit RGB from 4:2:0 pictures with field-wise chroma: rows 4m + f and 4m + f + 2 share
// chroma row 2m + f, one field after the other.
#include "convert_out/kernel_walk.h"
#include "convert_out/rgb32_family.h"

KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgrx32_studio_420i, bgrx32_studio, output_layout::field_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgrx32_420i, bgrx32_full, output_layout::field_420)
