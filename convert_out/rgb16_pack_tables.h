// Pack tables of the 16-bit RGB outputs: an 8-bit channel value, rounded half
// up to 5 bits ((c + 4) >> 3) or, for the green of R565, to 6 bits
// ((c + 2) >> 2), limited to the field and moved to its place in the word.
#pragma once

#include <array>
#include <cstdint>

struct rgb16_pack_table {
    std::array<uint16_t, 256> blue;
    std::array<uint16_t, 256> green;
    std::array<uint16_t, 256> red;
};

namespace rgb16_pack_rule {

constexpr uint16_t field(int value, int bits, int shift)
{
    const int max = (1 << bits) - 1;
    const int rounded = (value + (1 << (7 - bits))) >> (8 - bits);
    return uint16_t((rounded < max ? rounded : max) << shift);
}

constexpr rgb16_pack_table build(int green_bits, int green_shift, int red_shift)
{
    rgb16_pack_table table{};
    for (int c = 0; c < 256; ++c) {
        table.blue[size_t(c)] = field(c, 5, 0);
        table.green[size_t(c)] = field(c, green_bits, green_shift);
        table.red[size_t(c)] = field(c, 5, red_shift);
    }
    return table;
}

}  // namespace rgb16_pack_rule

// R565: red 11-15, green 5-10, blue 0-4.
inline constexpr rgb16_pack_table rgb565_pack_tab = rgb16_pack_rule::build(6, 5, 11);
// R555: red 10-14, green 5-9, blue 0-4; bit 15 stays clear.
inline constexpr rgb16_pack_table rgb555_pack_tab = rgb16_pack_rule::build(5, 5, 10);
