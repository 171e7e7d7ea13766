// A small MPEG-2 stream of field pictures written by the test itself (no
// Debian encoder makes field pictures): an I frame, a P frame and a B frame,
// each as a field pair, whose macroblocks use field, 16x8 and dual-prime
// prediction with both field selects, skipped macroblocks in P and B fields,
// quantiser changes, coded residuals and concealment vectors in the I
// frame. 64x64, 4:2:0 or 4:2:2.
#pragma once

#include <cstdint>
#include <vector>

namespace dec_test {

std::vector<uint8_t> field_picture_stream(int chroma_format);

}  // namespace dec_test
