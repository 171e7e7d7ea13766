// "UYVY" and its alias "UyVy": groups Cb, Y0, Cr, Y1.
#include "convert_in/input_members.h"
#include "convert_in/packed422_family.h"

namespace {
using uyvy_family = packed422_family<1, 0, 3, 2>;
}

KOLVANE_DEFINE_PACKED_FAMILY(in_uyvy, uyvy_family)
KOLVANE_DEFINE_PACKED_FAMILY(in_uyvy_alias, uyvy_family)
