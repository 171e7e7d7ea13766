// Variable-length code tables and scans of MPEG-1 and MPEG-2 video, written
// once as data in the bit patterns of the standards, for the encoder's coders
// and the decoder alike. A code is held right-aligned with its length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The number alone loses a code's leading zeros, so code and length mean something only together:
// "011" and "0011" are both stored as 3, with lengths 3 and 4. The longest code in these tables is
// 16 bits plus a sign bit, so 17 of the 32 bits are the most in use.
struct vlc_code {
    uint32_t code;
    uint32_t length;  // 0: no code
};

// A code from its bit pattern, spaces ignored: vlc("0000 0011 000").
consteval vlc_code vlc(const char* bits)
{
    vlc_code c{0, 0};
    for (const char* p = bits; *p; ++p) {
        if (*p == ' ') continue;
        // The function is consteval, so reaching this throw is a compile error rather than a
        // run-time exception: a mistyped digit in a table stops the build.
        if (*p != '0' && *p != '1') throw "vlc: not a bit pattern";
        // The first character ends up as the most significant bit. "0101" passes through 0, 1, 2
        // and 5, with a final length of 4.
        c.code = (c.code << 1) | static_cast<uint32_t>(*p - '0');
        ++c.length;
    }
    return c;
}

// ---------------------------------------------------------------------------
// macroblock_address_increment (ISO/IEC 13818-2 Table B.1), index 1 to 33.

inline constexpr vlc_code macroblock_escape_vlc = vlc("0000 0001 000");

// The index is the increment itself. Slot 0 is a filler of length 0, as an increment of 0 does not
// exist. Larger increments put macroblock_escape_vlc, worth 33 each time, before one of these
// codes: 40 is one escape, then entry 7.
inline constexpr vlc_code macroblock_address_increment_vlc[34] = {
    {0, 0},                vlc("1"),              vlc("011"),            vlc("010"),
    vlc("0011"),           vlc("0010"),           vlc("0001 1"),         vlc("0001 0"),
    vlc("0000 111"),       vlc("0000 110"),       vlc("0000 1011"),      vlc("0000 1010"),
    vlc("0000 1001"),      vlc("0000 1000"),      vlc("0000 0111"),      vlc("0000 0110"),
    vlc("0000 0101 11"),   vlc("0000 0101 10"),   vlc("0000 0101 01"),   vlc("0000 0101 00"),
    vlc("0000 0100 11"),   vlc("0000 0100 10"),   vlc("0000 0100 011"),  vlc("0000 0100 010"),
    vlc("0000 0100 001"),  vlc("0000 0100 000"),  vlc("0000 0011 111"),  vlc("0000 0011 110"),
    vlc("0000 0011 101"),  vlc("0000 0011 100"),  vlc("0000 0011 011"),  vlc("0000 0011 010"),
    vlc("0000 0011 001"),  vlc("0000 0011 000"),
};

// ---------------------------------------------------------------------------
// macroblock_type (Tables B.2 I, B.3 P, B.4 B) by its flag bits.

enum macroblock_type_bits : uint32_t {
    MB_INTRA = 1,
    MB_PATTERN = 2,
    MB_BACKWARD = 4,
    MB_FORWARD = 8,
    // The highest flag. All five together make 31, which is why macroblock_type_vlc can give each
    // picture type a block of 32 slots; one more flag would run into the next type's block unless
    // the stride and the array size grew too.
    MB_QUANT = 16,
};

struct macroblock_type_entry {
    uint32_t picture_coding_type;  // 1 I, 2 P, 3 B
    uint32_t bits;                 // macroblock_type_bits
    vlc_code code;
};

// A flag set without a row cannot be coded in that picture type: no P row has MB_BACKWARD, for
// instance. MB_QUANT occurs only beside MB_PATTERN or MB_INTRA, where coefficients follow for a
// new quantiser to act on.
inline constexpr macroblock_type_entry macroblock_type_codes[] = {
    {1, MB_INTRA, vlc("1")},
    {1, MB_INTRA | MB_QUANT, vlc("01")},

    {2, MB_FORWARD | MB_PATTERN, vlc("1")},
    {2, MB_PATTERN, vlc("01")},
    {2, MB_FORWARD, vlc("001")},
    {2, MB_INTRA, vlc("0001 1")},
    {2, MB_FORWARD | MB_PATTERN | MB_QUANT, vlc("0001 0")},
    {2, MB_PATTERN | MB_QUANT, vlc("0000 1")},
    {2, MB_INTRA | MB_QUANT, vlc("0000 01")},

    {3, MB_FORWARD | MB_BACKWARD, vlc("10")},
    {3, MB_FORWARD | MB_BACKWARD | MB_PATTERN, vlc("11")},
    {3, MB_BACKWARD, vlc("010")},
    {3, MB_BACKWARD | MB_PATTERN, vlc("011")},
    {3, MB_FORWARD, vlc("0010")},
    {3, MB_FORWARD | MB_PATTERN, vlc("0011")},
    {3, MB_INTRA, vlc("0001 1")},
    {3, MB_FORWARD | MB_BACKWARD | MB_PATTERN | MB_QUANT, vlc("0001 0")},
    {3, MB_FORWARD | MB_PATTERN | MB_QUANT, vlc("0000 11")},
    {3, MB_BACKWARD | MB_PATTERN | MB_QUANT, vlc("0000 10")},
    {3, MB_INTRA | MB_QUANT, vlc("0000 01")},
};

// The same codes indexed by picture_coding_type * 32 + bits; length 0 for a
// combination the tables do not have.
inline constexpr std::array<vlc_code, 128> macroblock_type_vlc = [] {
    // The braces zero the array, so slots that no row fills keep length 0. That includes the whole
    // block 0 to 31, since picture types start at 1.
    std::array<vlc_code, 128> table{};
    // A P picture with MB_FORWARD and MB_PATTERN lands at 2 * 32 + 10 = 74, and the highest index
    // a row reaches is 3 * 32 + 30 = 126. Row order is free, but a pair listed twice would
    // silently keep the later code.
    for (const auto& e : macroblock_type_codes) table[e.picture_coding_type * 32 + e.bits] = e.code;
    return table;
}();

// ---------------------------------------------------------------------------
// coded_block_pattern (Table B.9), indexed by the 6-bit pattern; the code of
// pattern 0 exists in MPEG-2 only.

inline constexpr vlc_code coded_block_pattern_vlc[64] = {
    vlc("0000 0000 1"), vlc("0101 1"),      vlc("0100 1"),      vlc("0011 01"),      // 0-3
    vlc("1101"),        vlc("0010 111"),    vlc("0010 011"),    vlc("0001 1111"),    // 4-7
    vlc("1100"),        vlc("0010 110"),    vlc("0010 010"),    vlc("0001 1110"),    // 8-11
    vlc("1001 1"),      vlc("0001 1011"),   vlc("0001 0111"),   vlc("0001 0011"),    // 12-15
    vlc("1011"),        vlc("0010 101"),    vlc("0010 001"),    vlc("0001 1101"),    // 16-19
    vlc("1000 1"),      vlc("0001 1001"),   vlc("0001 0101"),   vlc("0001 0001"),    // 20-23
    vlc("0011 11"),     vlc("0000 1111"),   vlc("0000 1101"),   vlc("0000 0001 1"),  // 24-27
    vlc("0111 1"),      vlc("0000 1011"),   vlc("0000 0111"),   vlc("0000 0011 1"),  // 28-31
    vlc("1010"),        vlc("0010 100"),    vlc("0010 000"),    vlc("0001 1100"),    // 32-35
    vlc("0011 10"),     vlc("0000 1110"),   vlc("0000 1100"),   vlc("0000 0001 0"),  // 36-39
    vlc("1000 0"),      vlc("0001 1000"),   vlc("0001 0100"),   vlc("0001 0000"),    // 40-43
    vlc("0111 0"),      vlc("0000 1010"),   vlc("0000 0110"),   vlc("0000 0011 0"),  // 44-47
    vlc("1001 0"),      vlc("0001 1010"),   vlc("0001 0110"),   vlc("0001 0010"),    // 48-51
    vlc("0110 1"),      vlc("0000 1001"),   vlc("0000 0101"),   vlc("0000 0010 1"),  // 52-55
    vlc("0110 0"),      vlc("0000 1000"),   vlc("0000 0100"),   vlc("0000 0010 0"),  // 56-59
    vlc("111"),         vlc("0101 0"),      vlc("0100 0"),      vlc("0011 00"),      // 60-63
};

// ---------------------------------------------------------------------------
// motion_code (Table B.10) by magnitude 0 to 16, without the sign bit that
// follows every code but that of 0 (0 positive, 1 negative).

inline constexpr vlc_code motion_code_magnitude_vlc[17] = {
    vlc("1"),            vlc("01"),           vlc("001"),          vlc("0001"),
    vlc("0000 11"),      vlc("0000 101"),     vlc("0000 100"),     vlc("0000 011"),
    vlc("0000 0101 1"),  vlc("0000 0101 0"),  vlc("0000 0100 1"),  vlc("0000 0100 01"),
    vlc("0000 0100 00"), vlc("0000 0011 11"), vlc("0000 0011 10"), vlc("0000 0011 01"),
    vlc("0000 0011 00"),
};

// The complete codes in the coder's index order: motion_code 0, then +1 to
// +16 (index 1 to 16), then -16 to -1 (index 17 to 32).
inline constexpr std::array<vlc_code, 33> motion_code_vlc = [] {
    std::array<vlc_code, 33> table{};
    // Zero has no sign, so its code is copied unchanged and the loop starts at 1.
    table[0] = motion_code_magnitude_vlc[0];
    for (uint32_t m = 1; m <= 16; ++m) {
        vlc_code c = motion_code_magnitude_vlc[m];
        // The shift frees the lowest bit for the sign, and 0 there means positive. Magnitude 1,
        // "01", becomes "010" at index 1 and "011" at index 32.
        table[m] = {c.code << 1, c.length + 1};
        // Negative values fill the table from its end, so a negative value v is found at v + 33:
        // -16 at 17 and -1 at 32. The two halves, 1 to 16 and 17 to 32, never meet, so each slot
        // is written once.
        table[33 - m] = {(c.code << 1) | 1u, c.length + 1};
    }
    return table;
}();

// dmvector (Table B.11) for -1, 0, +1 at index value + 1.
inline constexpr vlc_code dmvector_vlc[3] = {vlc("11"), vlc("0"), vlc("10")};

// ---------------------------------------------------------------------------
// dct_dc_size (Tables B.12 luminance, B.13 chrominance), by size 0 to 11.

inline constexpr vlc_code dct_dc_size_luminance_vlc[12] = {
    vlc("100"),       vlc("00"),         vlc("01"),          vlc("101"),
    vlc("110"),       vlc("1110"),       vlc("1111 0"),      vlc("1111 10"),
    vlc("1111 110"),  vlc("1111 1110"),  vlc("1111 1111 0"), vlc("1111 1111 1"),
};

// Not interchangeable with the luminance codes: "00" is size 0 here but size 1 there, so a mix-up
// would still read as a legal code and lose the position in the stream. The longest code is 10
// bits here against 9 for luminance.
inline constexpr vlc_code dct_dc_size_chrominance_vlc[12] = {
    vlc("00"),         vlc("01"),          vlc("10"),           vlc("110"),
    vlc("1110"),       vlc("1111 0"),      vlc("1111 10"),      vlc("1111 110"),
    vlc("1111 1110"),  vlc("1111 1111 0"), vlc("1111 1111 10"), vlc("1111 1111 11"),
};

// ---------------------------------------------------------------------------
// DCT coefficients, Table B.14 (table zero) and Table B.15 (table one): the
// (run, level) pairs with their codes, the sign bit not included (it follows
// each code: 0 positive, 1 negative).

struct dct_vlc_entry {
    // Zero coefficients skipped in scan order before the coded one, 0 to 31 in these tables.
    uint8_t run;
    // Magnitude only, 1 to 40; make_dct_code_table adds both signs and rejects a level of 0.
    uint8_t level;
    vlc_code code;
};

// Serves both tables: no entry of either begins with these six bits. Unlike the table codes it
// takes no sign bit after it, because the level that follows an escape carries its own sign.
inline constexpr vlc_code dct_escape_vlc = vlc("0000 01");
// The short first-coefficient code "1" with a positive sign is also "10". The two do not clash
// because a non-intra block that is coded has at least one coefficient, so its end cannot come
// first.
inline constexpr vlc_code dct_eob_table_zero_vlc = vlc("10");
// Has to be chosen together with table one. In table zero the bits "0110" are run 1, level +1,
// while table zero's end code "10" is the code of run 0, level 1 in table one.
inline constexpr vlc_code dct_eob_table_one_vlc = vlc("0110");
// Table zero's code of run 0, level 1 as the first coefficient of a non-intra block.
inline constexpr vlc_code dct_first_coefficient_vlc = vlc("1");

// The entries that the two tables share (runs and levels of 16 bits and more).
#define KOLVANE_DCT_COMMON_LONG_CODES                                                              \
    {0, 16, vlc("0000 0000 0111 11")}, {0, 17, vlc("0000 0000 0111 10")},                        \
    {0, 18, vlc("0000 0000 0111 01")}, {0, 19, vlc("0000 0000 0111 00")},                        \
    {0, 20, vlc("0000 0000 0110 11")}, {0, 21, vlc("0000 0000 0110 10")},                        \
    {0, 22, vlc("0000 0000 0110 01")}, {0, 23, vlc("0000 0000 0110 00")},                        \
    {0, 24, vlc("0000 0000 0101 11")}, {0, 25, vlc("0000 0000 0101 10")},                        \
    {0, 26, vlc("0000 0000 0101 01")}, {0, 27, vlc("0000 0000 0101 00")},                        \
    {0, 28, vlc("0000 0000 0100 11")}, {0, 29, vlc("0000 0000 0100 10")},                        \
    {0, 30, vlc("0000 0000 0100 01")}, {0, 31, vlc("0000 0000 0100 00")},                        \
    {0, 32, vlc("0000 0000 0011 000")}, {0, 33, vlc("0000 0000 0010 111")},                      \
    {0, 34, vlc("0000 0000 0010 110")}, {0, 35, vlc("0000 0000 0010 101")},                      \
    {0, 36, vlc("0000 0000 0010 100")}, {0, 37, vlc("0000 0000 0010 011")},                      \
    {0, 38, vlc("0000 0000 0010 010")}, {0, 39, vlc("0000 0000 0010 001")},                      \
    {0, 40, vlc("0000 0000 0010 000")}, {1, 8, vlc("0000 0000 0011 111")},                       \
    {1, 9, vlc("0000 0000 0011 110")}, {1, 10, vlc("0000 0000 0011 101")},                       \
    {1, 11, vlc("0000 0000 0011 100")}, {1, 12, vlc("0000 0000 0011 011")},                      \
    {1, 13, vlc("0000 0000 0011 010")}, {1, 14, vlc("0000 0000 0011 001")},                      \
    {1, 15, vlc("0000 0000 0001 0011")}, {1, 16, vlc("0000 0000 0001 0010")},                    \
    {1, 17, vlc("0000 0000 0001 0001")}, {1, 18, vlc("0000 0000 0001 0000")},                    \
    {6, 3, vlc("0000 0000 0001 0100")}, {11, 2, vlc("0000 0000 0001 1010")},                     \
    {12, 2, vlc("0000 0000 0001 1001")}, {13, 2, vlc("0000 0000 0001 1000")},                    \
    {14, 2, vlc("0000 0000 0001 0111")}, {15, 2, vlc("0000 0000 0001 0110")},                    \
    {16, 2, vlc("0000 0000 0001 0101")}, {27, 1, vlc("0000 0000 0001 1111")},                    \
    {28, 1, vlc("0000 0000 0001 1110")}, {29, 1, vlc("0000 0000 0001 1101")},                    \
    {30, 1, vlc("0000 0000 0001 1100")}, {31, 1, vlc("0000 0000 0001 1011")}

// The entries of 12 and 13 bits that the two tables share.
#define KOLVANE_DCT_COMMON_MIDDLE_CODES                                                            \
    {3, 3, vlc("0000 0001 1100")}, {4, 3, vlc("0000 0001 0010")},                                \
    {6, 2, vlc("0000 0001 1110")}, {7, 2, vlc("0000 0001 0101")},                                \
    {8, 2, vlc("0000 0001 0001")}, {17, 1, vlc("0000 0001 1111")},                               \
    {18, 1, vlc("0000 0001 1010")}, {19, 1, vlc("0000 0001 1001")},                              \
    {20, 1, vlc("0000 0001 0111")}, {21, 1, vlc("0000 0001 0110")},                              \
    {1, 6, vlc("0000 0000 1011 0")}, {1, 7, vlc("0000 0000 1010 1")},                            \
    {2, 5, vlc("0000 0000 1010 0")}, {3, 4, vlc("0000 0000 1001 1")},                            \
    {5, 3, vlc("0000 0000 1001 0")}, {9, 2, vlc("0000 0000 1000 1")},                            \
    {10, 2, vlc("0000 0000 1000 0")}, {22, 1, vlc("0000 0000 1111 1")},                          \
    {23, 1, vlc("0000 0000 1111 0")}, {24, 1, vlc("0000 0000 1110 1")},                          \
    {25, 1, vlc("0000 0000 1110 0")}, {26, 1, vlc("0000 0000 1101 1")}

// Rows may stand in any order, since make_dct_code_table places them by run and level. Run 0,
// level 1 is listed with its general code "11"; the short dct_first_coefficient_vlc is not in the
// table, so dct_code_of never returns it and a coder has to handle that case itself.
inline constexpr dct_vlc_entry dct_table_zero[] = {
    {0, 1, vlc("11")},
    {1, 1, vlc("011")},
    {0, 2, vlc("0100")},
    {2, 1, vlc("0101")},
    {0, 3, vlc("0010 1")},
    {3, 1, vlc("0011 1")},
    {4, 1, vlc("0011 0")},
    {1, 2, vlc("0001 10")},
    {5, 1, vlc("0001 11")},
    {6, 1, vlc("0001 01")},
    {7, 1, vlc("0001 00")},
    {0, 4, vlc("0000 110")},
    {2, 2, vlc("0000 100")},
    {8, 1, vlc("0000 111")},
    {9, 1, vlc("0000 101")},
    {0, 5, vlc("0010 0110")},
    {0, 6, vlc("0010 0001")},
    {1, 3, vlc("0010 0101")},
    {3, 2, vlc("0010 0100")},
    {10, 1, vlc("0010 0111")},
    {11, 1, vlc("0010 0011")},
    {12, 1, vlc("0010 0010")},
    {13, 1, vlc("0010 0000")},
    {0, 7, vlc("0000 0010 10")},
    {1, 4, vlc("0000 0011 00")},
    {2, 3, vlc("0000 0010 11")},
    {4, 2, vlc("0000 0011 11")},
    {5, 2, vlc("0000 0010 01")},
    {14, 1, vlc("0000 0011 10")},
    {15, 1, vlc("0000 0011 01")},
    {16, 1, vlc("0000 0010 00")},
    {0, 8, vlc("0000 0001 1101")},
    {0, 9, vlc("0000 0001 1000")},
    {0, 10, vlc("0000 0001 0011")},
    {0, 11, vlc("0000 0001 0000")},
    {1, 5, vlc("0000 0001 1011")},
    {2, 4, vlc("0000 0001 0100")},
    {0, 12, vlc("0000 0000 1101 0")},
    {0, 13, vlc("0000 0000 1100 1")},
    {0, 14, vlc("0000 0000 1100 0")},
    {0, 15, vlc("0000 0000 1011 1")},
    KOLVANE_DCT_COMMON_MIDDLE_CODES,
    KOLVANE_DCT_COMMON_LONG_CODES,
};

// Codes the same 111 (run, level) pairs as table zero, which lets both share dct_max_level and one
// index layout. Different codes occur only among the 41 rows written out here, and a few of those,
// such as run 3, level 1, still agree.
inline constexpr dct_vlc_entry dct_table_one[] = {
    {0, 1, vlc("10")},
    {1, 1, vlc("010")},
    {0, 2, vlc("110")},
    {2, 1, vlc("0010 1")},
    {0, 3, vlc("0111")},
    {3, 1, vlc("0011 1")},
    {4, 1, vlc("0001 10")},
    {1, 2, vlc("0011 0")},
    {5, 1, vlc("0001 11")},
    {6, 1, vlc("0000 110")},
    {7, 1, vlc("0000 100")},
    {0, 4, vlc("1110 0")},
    {2, 2, vlc("0000 111")},
    {8, 1, vlc("0000 101")},
    {9, 1, vlc("1111 000")},
    {0, 5, vlc("1110 1")},
    {0, 6, vlc("0001 01")},
    {1, 3, vlc("1111 001")},
    {3, 2, vlc("0010 0110")},
    {10, 1, vlc("1111 010")},
    {11, 1, vlc("0010 0001")},
    {12, 1, vlc("0010 0101")},
    {13, 1, vlc("0010 0100")},
    {0, 7, vlc("0001 00")},
    {1, 4, vlc("0010 0111")},
    {2, 3, vlc("1111 1100")},
    {4, 2, vlc("1111 1101")},
    {5, 2, vlc("0000 0010 0")},
    {14, 1, vlc("0000 0010 1")},
    {15, 1, vlc("0000 0011 1")},
    {16, 1, vlc("0000 0011 01")},
    {0, 8, vlc("1111 011")},
    {0, 9, vlc("1111 100")},
    {0, 10, vlc("0010 0011")},
    {0, 11, vlc("0010 0010")},
    {1, 5, vlc("0010 0000")},
    {2, 4, vlc("0000 0011 00")},
    {0, 12, vlc("1111 1010")},
    {0, 13, vlc("1111 1011")},
    {0, 14, vlc("1111 1110")},
    {0, 15, vlc("1111 1111")},
    KOLVANE_DCT_COMMON_MIDDLE_CODES,
    KOLVANE_DCT_COMMON_LONG_CODES,
};

#undef KOLVANE_DCT_COMMON_LONG_CODES
#undef KOLVANE_DCT_COMMON_MIDDLE_CODES

// Largest level each table codes for runs 0 to 31 (the same for both tables);
// runs from 32 on and larger levels take the escape.
inline constexpr uint8_t dct_max_level[32] = {
    40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// ---------------------------------------------------------------------------
// Scans (ISO/IEC 13818-2 Figures 7-2 and 7-3): the raster index visited at
// each scan position.

inline constexpr uint8_t zigzag_scan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Runs down the columns sooner than the zigzag does: its first four positions are rows 0 to 3 of
// column 0. An entry is row * 8 + column, so 57 is row 7, column 1. Like the zigzag it visits each
// of the 64 positions once, which any edit must preserve.
inline constexpr uint8_t alternate_scan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

// ---------------------------------------------------------------------------
// Coder-side lookup: the complete code of (run, level) with its sign bit, for
// runs 0 to 31 and levels -max..max of the run (length 0 at level 0).

struct dct_code_table {
    // Points at the middle of a run's slots so that a signed level can be added directly. Run 0
    // takes slots 0 to 80 with its centre at 40, and run 1 takes 81 to 117 with its centre at 99.
    std::array<uint16_t, 32> offset;  // index of level 0 of each run in codes
    // A run needs 2 * max + 1 slots. The maxima in dct_max_level add up to 111, so 32 runs take 2
    // * 111 + 32 = 254.
    std::array<vlc_code, 254> codes;
};

// Works in three passes: lay out the runs, write each entry under both signs, then check that
// nothing is missing. Being consteval, it turns each throw into a build failure, so a table that
// compiles has exactly the pairs dct_max_level promises.
template <std::size_t N>
consteval dct_code_table make_dct_code_table(const dct_vlc_entry (&entries)[N])
{
    dct_code_table t{};
    uint32_t next = 0;
    for (uint32_t run = 0; run < 32; ++run) {
        // Leaves room for the negative levels below the centre: with next at 81 and a maximum of
        // 18, run 1 gets 99.
        t.offset[run] = static_cast<uint16_t>(next + dct_max_level[run]);
        next += 2u * dct_max_level[run] + 1u;
    }
    // Ties the fixed array size to dct_max_level, so a changed maximum that alters the total is
    // caught before any entry is written.
    if (next != t.codes.size()) throw "dct table: wrong size";
    for (const auto& e : entries) {
        // Comes before the indexing below: a level above the run's maximum would land in a
        // neighbouring run's slots. The run test stands first because the last test uses the run
        // as an index.
        if (e.run >= 32 || e.level == 0 || e.level > dct_max_level[e.run]) throw "dct table: entry out of range";
        uint32_t centre = t.offset[e.run];
        // An unwritten slot still has length 0 from the initialisation. Testing the positive side
        // is enough, as both signs are written together.
        if (t.codes[centre + e.level].length != 0) throw "dct table: duplicate entry";
        t.codes[centre + e.level] = {e.code.code << 1, e.code.length + 1};
        // Mirrors the positive slot around the centre with the sign bit set. In table zero, run 0,
        // level 1 is "11", giving "110" at slot 41 and "111" at slot 39.
        t.codes[centre - e.level] = {(e.code.code << 1) | 1u, e.code.length + 1};
    }
    // Finds pairs that dct_max_level covers but the list omits. Without this, dct_code_of would
    // return an entry of length 0 for them instead of signalling an escape. Level 0 is skipped
    // because its slot stays empty by design.
    for (uint32_t run = 0; run < 32; ++run)
        for (int32_t level = 1; level <= dct_max_level[run]; ++level)
            if (t.codes[t.offset[run] + level].length == 0) throw "dct table: missing entry";
    return t;
}

// The extern declaration gives the constants external linkage, which a const at namespace scope
// lacks by default. The source file that defines them therefore needs this header, and all users
// share one copy of each table.
extern const dct_code_table dct_codes_table_zero;
extern const dct_code_table dct_codes_table_one;

// Code of (run, level) in a table, or null when the pair takes the escape.
inline const vlc_code* dct_code_of(const dct_code_table& t, uint32_t run, int32_t level)
{
    // Must precede the lookup below, as dct_max_level has only 32 entries.
    if (run >= 32) return nullptr;
    int32_t max = dct_max_level[run];
    // Compares with -max rather than negating level, which would overflow for the smallest
    // int32_t.
    if (level > max || level < -max) return nullptr;
    // A negative level steps back from the centre: run 1, level -3 is slot 99 - 3 = 96, which in
    // table zero holds "0010 0101 1". Level 0 passes the checks and yields a non-null pointer to
    // an entry of length 0, so callers should ask only for nonzero levels. The pointer refers into
    // t and lives no longer than it.
    return &t.codes[t.offset[run] + level];
}
