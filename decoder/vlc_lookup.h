// The decoder's lookup tables, built at compile time from the code tables
// that the encoder's coders use (bitstream/vlc_tables.h), so both sides read
// one copy of the standards' codes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "bitstream/vlc_tables.h"

// One entry of a lookup on the next `BITS` bits: the decoded value and the
// code's length; length 0 marks a bit pattern that starts no code.
struct dec_vlc_entry {
    int16_t value;
    uint8_t length;
};

template <int BITS>
using dec_vlc_table = std::array<dec_vlc_entry, std::size_t(1) << BITS>;

template <int BITS>
constexpr void dec_vlc_put(dec_vlc_table<BITS>& table, vlc_code code, int32_t value)
{
    if (code.length == 0) return;
    if (int(code.length) > BITS) throw "dec_vlc_put: code longer than the lookup";
    const uint32_t first = code.code << (BITS - code.length);
    const uint32_t count = 1u << (BITS - code.length);
    for (uint32_t i = 0; i < count; ++i) {
        if (table[first + i].length != 0) throw "dec_vlc_put: overlapping codes";
        table[first + i] = {static_cast<int16_t>(value), static_cast<uint8_t>(code.length)};
    }
}

// macroblock_address_increment 1..33 on the next 11 bits (escape and
// stuffing are looked at by the reader itself).
inline constexpr dec_vlc_table<11> dec_mb_increment_table = [] {
    dec_vlc_table<11> t{};
    for (int32_t i = 1; i <= 33; ++i) dec_vlc_put<11>(t, macroblock_address_increment_vlc[i], i);
    return t;
}();

// macroblock_type flags on the next 6 bits, for P (index 0) and B (index 1).
inline constexpr std::array<dec_vlc_table<6>, 2> dec_mb_type_tables = [] {
    std::array<dec_vlc_table<6>, 2> t{};
    for (const auto& e : macroblock_type_codes)
        if (e.picture_coding_type >= 2) dec_vlc_put<6>(t[e.picture_coding_type - 2], e.code, int32_t(e.bits));
    return t;
}();

// coded_block_pattern on the next 9 bits.
inline constexpr dec_vlc_table<9> dec_cbp_table = [] {
    dec_vlc_table<9> t{};
    for (int32_t i = 0; i < 64; ++i) dec_vlc_put<9>(t, coded_block_pattern_vlc[i], i);
    return t;
}();

// motion_code magnitude on the next 10 bits (the sign bit follows).
inline constexpr dec_vlc_table<10> dec_motion_code_table = [] {
    dec_vlc_table<10> t{};
    for (int32_t i = 0; i <= 16; ++i) dec_vlc_put<10>(t, motion_code_magnitude_vlc[i], i);
    return t;
}();

// dct_dc_size on the next 10 bits: luminance (index 0), chrominance (1).
inline constexpr std::array<dec_vlc_table<10>, 2> dec_dc_size_tables = [] {
    std::array<dec_vlc_table<10>, 2> t{};
    for (int32_t i = 0; i < 12; ++i) {
        dec_vlc_put<10>(t[0], dct_dc_size_luminance_vlc[i], i);
        dec_vlc_put<10>(t[1], dct_dc_size_chrominance_vlc[i], i);
    }
    return t;
}();

// DCT coefficients on a 16-bit look-ahead. The look-ahead's leading zeros
// (0 to 11) pick a class; the bits after its leading one, as many as the
// class's longest code needs, index the class's entries.
inline constexpr uint8_t DCT_RUN_EOB = 64;
inline constexpr uint8_t DCT_RUN_ESCAPE = 65;

struct dct_lookup_entry {
    uint8_t run;     // 0..31, DCT_RUN_EOB or DCT_RUN_ESCAPE; 0 with length 0: no code
    uint8_t level;   // magnitude
    uint8_t length;  // without the sign bit
};

struct dct_lookup_table {
    std::array<uint16_t, 12> offset;  // first entry of each class
    std::array<uint8_t, 12> index_bits;
    std::array<dct_lookup_entry, 1024> entries;
};

template <std::size_t N>
constexpr dct_lookup_table make_dct_lookup(const dct_vlc_entry (&codes)[N], vlc_code eob)
{
    struct item {
        vlc_code code;
        uint8_t run;
        uint8_t level;
    };
    std::array<item, N + 2> all{};
    for (std::size_t i = 0; i < N; ++i) all[i] = {codes[i].code, codes[i].run, codes[i].level};
    all[N] = {eob, DCT_RUN_EOB, 0};
    all[N + 1] = {dct_escape_vlc, DCT_RUN_ESCAPE, 0};

    auto zeros_of = [](vlc_code c) { return int(c.length) - std::bit_width(c.code); };
    dct_lookup_table t{};
    std::array<int, 12> longest{};
    for (const auto& it : all) {
        const int z = zeros_of(it.code);
        if (z > 11) throw "dct lookup: code with more than 11 leading zeros";
        if (int(it.code.length) > longest[z]) longest[z] = int(it.code.length);
    }
    uint32_t next = 0;
    for (int z = 0; z < 12; ++z) {
        t.offset[z] = static_cast<uint16_t>(next);
        t.index_bits[z] = static_cast<uint8_t>(longest[z] > z + 1 ? longest[z] - z - 1 : 0);
        next += 1u << t.index_bits[z];
    }
    if (next > t.entries.size()) throw "dct lookup: too many entries";
    for (const auto& it : all) {
        const int z = zeros_of(it.code);
        const int after = int(it.code.length) - z - 1;  // bits after the leading one
        const uint32_t bits = it.code.code & ((1u << after) - 1u);
        const int spare = t.index_bits[z] - after;
        for (uint32_t i = 0; i < (1u << spare); ++i) {
            auto& e = t.entries[t.offset[z] + (bits << spare) + i];
            if (e.length != 0) throw "dct lookup: overlapping codes";
            e = {it.run, it.level, static_cast<uint8_t>(it.code.length)};
        }
    }
    return t;
}

inline constexpr dct_lookup_table dct_lookup_zero = make_dct_lookup(dct_table_zero, dct_eob_table_zero_vlc);
inline constexpr dct_lookup_table dct_lookup_one = make_dct_lookup(dct_table_one, dct_eob_table_one_vlc);

// The entry for a 16-bit look-ahead of 16 or more.
inline const dct_lookup_entry& dct_lookup(const dct_lookup_table& t, uint32_t lookahead)
{
    const int z = std::countl_zero(lookahead) - 16;
    const uint32_t after = (lookahead << (z + 1)) & 0xFFFFu;
    return t.entries[t.offset[z] + (after >> (16 - t.index_bits[z]))];
}
