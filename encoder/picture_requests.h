// The per-picture requests of a put. The host's thread keeps the running
// values and copies them into each slot it commits; the coding side applies a
// slot's copy when it codes that picture, so no word is shared between the
// two threads except through the queue's hand-over.
#pragma once

#include <cstdint>

struct vbv_request_given {
    uint32_t count;
    uint32_t value;
    uint32_t given;  // 1 when this put brought the request
};

struct picture_requests {
    int32_t local_skipped;        // skip level after this put's request code
    uint32_t abort_on_vbv_error;  // 1 while the request code is 13
    vbv_request_given vbv[2];     // requests A and B
    uint32_t pending_bit_rates[3];  // coded, peak, floor
    int32_t load_intra;
    int32_t load_non_intra;
    uint16_t intra[64];
    uint16_t non_intra[64];
};

struct video_encoder;
struct src_buffer;

// The coding side takes over the requests that travelled with a slot.
void apply_picture_requests(video_encoder* encoder, const src_buffer* slot);
