// The start codes of a video elementary stream (the byte after 00 00 01) and
// the extension identifiers of an extension_start_code, for the writers of
// the stream and for the decoder that reads pre-encoded pictures.
#pragma once

#include <cstdint>

inline constexpr uint32_t PICTURE_START_CODE = 0x100;
inline constexpr uint32_t SLICE_START_CODE_LAST = 0x1AF;
inline constexpr uint32_t USER_DATA_START_CODE = 0x1B2;
inline constexpr uint32_t SEQUENCE_HEADER_CODE = 0x1B3;
inline constexpr uint32_t EXTENSION_START_CODE = 0x1B5;
inline constexpr uint32_t SEQUENCE_END_CODE = 0x1B7;
inline constexpr uint32_t GROUP_START_CODE = 0x1B8;

// The low byte of a start code: what follows 00 00 01 in the stream.
inline constexpr uint8_t start_code_byte(uint32_t code) { return uint8_t(code & 0xFF); }

// extension_start_code_identifier
enum : uint32_t {
    SEQUENCE_EXTENSION_ID = 1,
    SEQUENCE_DISPLAY_EXTENSION_ID = 2,
    QUANT_MATRIX_EXTENSION_ID = 3,
    PICTURE_DISPLAY_EXTENSION_ID = 7,
    PICTURE_CODING_EXTENSION_ID = 8,
};
