// "YUY2", "YUYV" and their alias "YuYv": groups Y0, Cb, Y1, Cr.
#include "convert_in/input_members.h"
#include "convert_in/packed422_family.h"

namespace {
using yuy2_family = packed422_family<0, 1, 2, 3>;
}

KOLVANE_DEFINE_PACKED_FAMILY(in_yuy2, yuy2_family)
KOLVANE_DEFINE_PACKED_FAMILY(in_yuy2_alias, yuy2_family)
