// Pre-encoded pictures: the intake of a put's raw_picture on the host's
// thread, and the coding side's road for it (decoding into the slot, the
// pass-through or re-encode decision, the release of its raw FIFO entry).
#pragma once

#include <cstdint>

#include "kolvane.h"

struct video_encoder;
struct src_buffer;
struct picture_requests;
struct raw_fifo;

// Bits of a raw_picture's flags word.
enum : uint32_t {
    RAW_PICTURE_FLAG_CLOSED_GOP = 0x10,     // closed_gop of an I picture (pass-through-only mode)
    RAW_PICTURE_FLAG_QUEUED = 0x1000000,    // the data is in the raw FIFO already
    RAW_PICTURE_FLAG_DECODE = 0x80000000u,  // decoded even in pass-through-only mode
};

// Bits of a slot's pre-encoded flags word.
enum : uint32_t {
    PRE_ENCODED_TYPE_MASK = 0x7,
    PRE_ENCODED_CLOSED_GOP = 0x10,
    PRE_ENCODED_BROKEN_LINK = 0x20,
    PRE_ENCODED_TEMPORAL_REFERENCE_SHIFT = 8,
    PRE_ENCODED_DECODE = 0x80000000u,
};

// Zero bytes appended to every raw FIFO entry: the decoder may read past the
// picture's last byte by that much.
inline constexpr uint32_t RAW_ENTRY_TRAILING_BYTES = 1024;

// Where one picture's coded data starts and what its headers say: the result
// of scanning a raw_picture's data, never reading past its size.
struct raw_picture_scan {
    uint32_t picture_offset;  // of the picture start code; valid when picture_coding_type is not 0
    int32_t picture_coding_type;  // 0 when no picture start code was found
    uint32_t temporal_reference;
    bool closed_gop;
    bool broken_link;
};

// The quantiser matrices and load flags as set-up settled them.
void restore_configured_matrices(const video_encoder* encoder, picture_requests* requests);

// Scans data[0..size): sequence headers found on the way set the matrices
// and load flags in requests (or restore the configured ones), a GOP header
// its two flags.
raw_picture_scan scan_raw_picture(const video_encoder* encoder, const uint8_t* data, uint32_t size,
                                  picture_requests* requests);

// The raw FIFO of a pre-encoded flags word's picture type; null for a type
// that is not I, P or B.
raw_fifo* raw_fifo_of(const video_encoder* encoder, uint32_t pre_encoded_flags);

// Put step for a raw_picture: stores its data in its raw FIFO and fills the
// slot's pre-encoded fields. True when the slot now holds a pre-encoded
// picture; false when the picture has to come from the host's buffer (no
// picture start code, a D picture, or no room for its data).
bool take_raw_picture(video_encoder* encoder, const raw_picture* raw, src_buffer* slot, picture_requests* requests);

// Coding side, called by encode_picture for a slot with a pre-encoded picture.
// Decodes it into the slot. False when the coding must stop (the sticky error
// is set); motion_needed tells whether motion estimation follows.
bool pre_encoded_decode(video_encoder* encoder, src_buffer* slot, bool* motion_needed);
// The target, then pass-through or re-encoding. 0, or 2 on failure.
uint32_t pre_encoded_code(video_encoder* encoder, src_buffer* slot, uint32_t position);
// Gives the picture's entry back to its raw FIFO.
void pre_encoded_release(video_encoder* encoder, src_buffer* slot);
// The decoder's call per macroblock: the record of the macroblock at address
// (raster order) takes its modes, vectors and block energies, marked as given
// by the stream. blocks is null for a macroblock without coefficients.
void store_mb_info(video_encoder* encoder, int32_t address, uint16_t bits, uint8_t skipped, uint8_t macroblock_type,
                   uint8_t motion_type, uint8_t dct_type, uint16_t quantiser_scale, uint16_t coded_block_pattern,
                   const int32_t pmv[8], const int32_t field_select[4], const int32_t dmvector[2],
                   const int16_t* blocks);
// End of encoding: frees the decoder.
void pre_encoded_end(video_encoder* encoder);
