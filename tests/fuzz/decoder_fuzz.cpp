// Fuzz target over the pre-encoded picture decoder. The first three bytes
// choose the sequence the decoder is opened with (syntax, chroma format,
// progressive or interlaced, trailing filler, width and height); the rest is
// coded data, cut into pictures at each picture start code and decoded one
// picture per call as the pipeline does, into picture stores that are
// exactly as large as the decoder's planes, with guard bytes on both sides.
// A decode_status outside the four the decoder has, or a guard byte that
// changed, stops the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/video_decoder.h"
#include "kernels/idct.h"

namespace {

constexpr size_t guard_bytes = 64;
constexpr uint8_t guard_value = 0x5A;
constexpr uint32_t filler_bytes = 1024;

struct guarded_store {
    std::vector<uint8_t> memory;
    uint8_t* planes[3] = {};

    guarded_store(const video_decoder& d)
    {
        const size_t luma = size_t(d.luma_width) * size_t(d.luma_height);
        const size_t chroma = size_t(d.chroma_width) * size_t(d.chroma_height);
        memory.assign(luma + 2 * chroma + 2 * guard_bytes, guard_value);
        std::memset(memory.data() + guard_bytes, 0x80, luma + 2 * chroma);
        planes[0] = memory.data() + guard_bytes;
        planes[1] = planes[0] + luma;
        planes[2] = planes[1] + chroma;
    }
    bool guards_intact() const
    {
        for (size_t i = 0; i < guard_bytes; ++i)
            if (memory[i] != guard_value || memory[memory.size() - 1 - i] != guard_value) return false;
        return true;
    }
};

bool known_status(int32_t status)
{
    return status == DECODE_PICTURE_COMPLETE || status == DECODE_MORE_DATA || status == DECODE_SLICE_STOPPED ||
           status == DECODE_SEQUENCE_END;
}

// Offsets of the picture start codes after the first byte.
std::vector<size_t> picture_starts(const uint8_t* data, size_t size)
{
    std::vector<size_t> at{0};
    for (size_t i = 1; i + 3 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0) at.push_back(i);
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const uint8_t config = data[0];
    uint16_t intra[64], non_intra[64];
    for (int i = 0; i < 64; ++i) {
        intra[i] = uint16_t(8 + (i & 31));
        non_intra[i] = 16;
    }
    const decoder_sequence_values values{
        (config & 0x40) ? idct_sse2 : idct_c,
        uint32_t(config & 1),
        16 + (data[1] & 0x7F),
        16 + (data[2] & 0x7F),
        uint32_t((config >> 3) & 1),
        uint32_t(1 + ((config >> 1) & 3) % 3),
        0,
        intra,
        non_intra,
    };
    const bool filler = !(config & 0x20);
    data += 3;
    size -= 3;

    video_decoder d{};
    decoder_parse_state s{};
    if (decoder_open(&d, &s, &values) != 0) {
        decoder_destroy(&d, &s);
        return 0;
    }
    // Every store stays alive to the end: the decoder may still predict from
    // any reference it was given.
    std::vector<guarded_store> stores;
    stores.reserve(16);
    const std::vector<size_t> starts = picture_starts(data, size);
    for (size_t p = 0; p < starts.size() && p < 16; ++p) {
        const size_t end = p + 1 < starts.size() ? starts[p + 1] : size;
        // The type the pipeline would read from the picture header.
        const size_t at = starts[p];
        uint32_t type = (at + 5 < size) ? (data[at + 5] >> 3) & 7 : 1;
        if (type < 1 || type > 3) type = 1;
        std::vector<uint8_t> picture(data + at, data + end);
        if (filler) picture.resize(picture.size() + filler_bytes, 0);
        stores.emplace_back(d);
        decoder_set_picture_planes(&d, type, stores.back().planes, nullptr, nullptr);
        decoder_start_picture(&d, &s, type | (config & 0x80 ? uint32_t(PREENCODED_CLOSED_GOP) : 0u));
        const uint8_t* next = picture.data();
        uint32_t count = uint32_t(picture.size());
        const int32_t status = decode_picture(&d, &s, &next, &count, filler ? filler_bytes : 0);
        if (!known_status(status) || count > picture.size() || next < picture.data() ||
            next > picture.data() + picture.size())
            std::abort();
        decoder_end_picture(&d, type);
        for (const guarded_store& st : stores)
            if (!st.guards_intact()) std::abort();
    }
    decoder_destroy(&d, &s);
    return 0;
}
