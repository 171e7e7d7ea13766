// 32-bit RGB from 4:2:2 pictures: row r takes chroma row r.
#include "convert_out/kernel_walk.h"
#include "convert_out/rgb32_family.h"

KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgrx32_studio_422, bgrx32_studio, output_layout::chroma_422)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgrx32_422, bgrx32_full, output_layout::chroma_422)
