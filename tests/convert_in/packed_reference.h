// A per-pixel model of the packed Y'CbCr and RGB conversions, written straight
// from the formulas, to check the library's kernels against.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert_in/picture_fixture.h"

namespace convert_test {

enum class packed_kind { yuv_groups, vuya, rgb };

struct packed_model {
    std::string name;
    uint32_t fourcc;
    packed_kind kind;
    int bytes_per_pixel;
    // yuv_groups: byte positions in the 4-byte group of Y0, Cb, Y1, Cr.
    int y0, cb, y1, cr;
    // rgb: the lookup table.
    const uint32_t* table;
};

// Every packed and RGB input code with its model.
const std::vector<packed_model>& packed_models();

// Source row r of the host picture, its first byte.
using row_reader = std::function<const uint8_t*(int32_t r)>;

struct convert_call {
    uint32_t src_width, src_height;
    uint32_t target; // 2 or 3
    bool progressive;
    bool one_field;
};

// Converts like convert_input_picture into dst (which holds the earlier
// content), one sample at a time.
void reference_convert(const packed_model& model, const row_reader& source, const convert_call& call,
                       destination& dst);

// The source rows and row bytes that the conversion reads, for guard().
byte_range readable_bytes(const packed_model& model, const convert_call& call, uint32_t dst_width,
                          uint32_t dst_height, int32_t row);

// First converted pixel of a row after centring (groups start on a pair).
uint32_t first_pixel(const packed_model& model, uint32_t src_width, uint32_t dst_width);

} // namespace convert_test
