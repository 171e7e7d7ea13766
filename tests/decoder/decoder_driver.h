// Drives the pre-encoded picture decoder the way the encoder's pipeline
// does: the elementary stream is cut into coded pictures (both fields of a
// frame together), sequence and GOP headers are read here, each picture goes
// to the decoder from its picture start code on with 1024 zero bytes after
// it, into its own slot-like picture store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoder/video_decoder.h"

namespace dec_test {

// The sequence values a stream starts with.
struct stream_sequence {
    bool found = false;
    int32_t width = 0, height = 0;
    uint32_t mpeg2 = 0, progressive_sequence = 1, chroma_format = 1;
    uint16_t intra_matrix[64] = {};
    uint16_t non_intra_matrix[64] = {};
};
stream_sequence read_sequence(const std::vector<uint8_t>& stream);

// One coded picture of a stream: the bytes from its picture start code to
// the next picture (or the next sequence or GOP header), its type and the
// GOP flags the pipeline would hand on.
struct coded_picture {
    size_t offset = 0, size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;  // the pre-encoded flags word
};
std::vector<coded_picture> split_pictures(const std::vector<uint8_t>& stream);

// A picture store laid out as the encoder's: Y, then Cb, then Cr.
struct picture_store {
    std::vector<uint8_t> memory;
    uint8_t* planes[3] = {};
};

struct decode_run {
    bool opened = false;
    int32_t width = 0, height = 0, chroma_format = 1;
    std::vector<std::vector<uint8_t>> frames;  // display order, planar, cropped
    std::vector<int32_t> results;              // decode_picture per picture
    std::vector<uint32_t> statuses;            // parse state status per picture
    std::vector<uint32_t> error_flags;         // of the picture's store
    std::vector<char> types;                   // coding order
    std::vector<std::string> messages;         // the decoder's error message, if any
};

struct decode_options {
    decoder_idct_fn idct = nullptr;  // null: the portable member
    decoder_mb_callback callback = nullptr;
    void* callback_context = nullptr;
    uint32_t padding_value = 0xA5;   // slot content before decoding
    std::function<void()> before_picture;  // called before each coded picture
};

// Decodes every picture of the stream; the frames are cropped to the
// sequence's size, chroma as the chroma format lays it out.
decode_run decode_stream(const std::vector<uint8_t>& stream, const decode_options& options = {});

// The planes of a decoded frame as full coded pictures (no cropping), for
// checks of the padding rows.
struct coded_frames {
    int32_t luma_width = 0, luma_height = 0, chroma_width = 0, chroma_height = 0;
    std::vector<std::vector<uint8_t>> frames;  // display order
};
coded_frames decode_stream_coded(const std::vector<uint8_t>& stream, const decode_options& options = {});

}  // namespace dec_test
