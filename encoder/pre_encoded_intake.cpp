// The intake of a pre-encoded picture on the host's thread: the scan of its
// headers, the copy of its data into a raw FIFO and the slot's record of it.
// Every read stays inside the host's size: the data comes from outside.
#include <cstring>

#include "bitstream/raw_picture_header.h"
#include "bitstream/vlc_tables.h"
#include "encoder/pre_encoded.h"
#include "encoder/raw_fifo.h"
#include "encoder/video_encoder.h"
#include "settings/presets.h"

namespace {

constexpr uint8_t PICTURE_START = 0x00;
constexpr uint8_t SEQUENCE_HEADER = 0xB3;
constexpr uint8_t GROUP_START = 0xB8;

// A start code 00 00 01 code at data[0..4); the caller guarantees the four bytes.
bool is_start_code(const uint8_t* data, uint8_t code)
{
    return data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

// A sequence header with n bytes from its start code to the end of the data.
void take_sequence_matrices(const video_encoder* e, const uint8_t* header, uint32_t n, picture_requests* r)
{
    if (n < 64) {
        restore_configured_matrices(e, r);
        return;
    }
    r->load_intra = (header[11] >> 1) & 1;
    uint32_t m = 0;
    if (r->load_intra && n >= 128) {
        for (uint32_t k = 0; k < 64; ++k)
            r->intra[zigzag_scan[k]] = uint16_t(((header[11 + k] & 1) << 7) | (header[12 + k] >> 1));
        m = 64;
    } else if (!r->load_intra) {
        // A header without a matrix means the default one.
        for (uint32_t k = 0; k < 64; ++k) r->intra[k] = default_intra_quantiser_matrix[k];
    }
    r->load_non_intra = header[11 + m] & 1;
    if (r->load_non_intra && n >= 192) {
        for (uint32_t k = 0; k < 64; ++k) r->non_intra[zigzag_scan[k]] = header[12 + m + k];
    } else if (!r->load_non_intra) {
        for (uint16_t& q : r->non_intra) q = 16;
    }
}

// The entry's length in its FIFO; 0 when the data cannot make an entry.
uint32_t entry_length_of(const raw_fifo* fifo, uint32_t size)
{
    // A window may not exceed the FIFO's chunk (its mirror area plus one),
    // or the entry could not be read back once it wraps.
    const uint64_t length = uint64_t(size) + RAW_ENTRY_TRAILING_BYTES;
    if (!fifo || length > uint64_t(fifo->prefix) + 1) return 0;
    return uint32_t(length);
}

bool store_entry(video_encoder* e, raw_fifo* fifo, const uint8_t* data, uint32_t size, int32_t type)
{
    const uint32_t length = entry_length_of(fifo, size);
    uint8_t* window = length ? raw_fifo_reserve(fifo, length) : nullptr;
    if (!window) {
        const uint32_t requested = uint32_t(uint64_t(size) + RAW_ENTRY_TRAILING_BYTES);
        if (type == 3)
            e->err_printf("no free space in raw_fifo_B, requested %d", int(requested));
        else
            e->err_printf("no free space in raw_fifo_ref, requested %d", int(requested));
        return false;
    }
    std::memcpy(window, data, size);
    std::memset(window + size, 0, RAW_ENTRY_TRAILING_BYTES);
    raw_fifo_commit(fifo, length);
    return true;
}

}  // namespace

void restore_configured_matrices(const video_encoder* e, picture_requests* requests)
{
    const configured_matrices& m = e->pipeline.matrices;
    requests->load_intra = m.load_intra;
    requests->load_non_intra = m.load_non_intra;
    std::memcpy(requests->intra, m.intra, sizeof requests->intra);
    std::memcpy(requests->non_intra, m.non_intra, sizeof requests->non_intra);
}

raw_picture_scan scan_raw_picture(const video_encoder* e, const uint8_t* data, uint32_t size,
                                  picture_requests* requests)
{
    raw_picture_scan scan{};
    if (!data) return scan;
    uint32_t p = 0;
    if (size < 4 || !is_start_code(data, PICTURE_START)) {
        for (; size - p > 4; ++p) {
            const uint8_t* at = data + p;
            const uint32_t n = size - p;
            if (is_start_code(at, PICTURE_START)) break;
            if (is_start_code(at, SEQUENCE_HEADER)) take_sequence_matrices(e, at, n, requests);
            if (is_start_code(at, GROUP_START) && n >= 8) {
                scan.closed_gop = (at[7] >> 6) & 1;
                scan.broken_link = (at[7] >> 5) & 1;
            }
        }
    }
    // A picture header takes at least eight bytes.
    if (size < 8 || p > size - 8 || !is_start_code(data + p, PICTURE_START)) return scan;
    scan.picture_offset = p;
    scan.temporal_reference = (uint32_t(data[p + 4]) << 2) | (data[p + 5] >> 6);
    scan.picture_coding_type = (data[p + 5] >> 3) & 7;
    return scan;
}

raw_fifo* raw_fifo_of(const video_encoder* e, uint32_t pre_encoded_flags)
{
    const uint32_t type = pre_encoded_flags & PRE_ENCODED_TYPE_MASK;
    if (type == 1 || type == 2) return e->pipeline.raw_fifo_ref;
    if (type == 3) return e->pipeline.raw_fifo_B;
    return nullptr;
}

bool take_raw_picture(video_encoder* e, const raw_picture* raw, src_buffer* slot, picture_requests* requests)
{
    if (!raw) return false;
    const raw_picture_scan scan = scan_raw_picture(e, raw->data, raw->size, requests);
    const int32_t type = scan.picture_coding_type;
    if (type < 1 || type > 3) return false;

    uint32_t word = (scan.temporal_reference << PRE_ENCODED_TEMPORAL_REFERENCE_SHIFT) | uint32_t(type);
    if (type == 1) {
        if (scan.closed_gop) word |= PRE_ENCODED_CLOSED_GOP;
        if (scan.broken_link) word |= PRE_ENCODED_BROKEN_LINK;
        if (e->pass_through_only && (raw->flags & RAW_PICTURE_FLAG_CLOSED_GOP)) word |= PRE_ENCODED_CLOSED_GOP;
    }
    word |= raw->flags & RAW_PICTURE_FLAG_DECODE;

    // The B pictures wait in the source queue for the reference after them;
    // a longer run than the queue holds could never be coded.
    const uint32_t b_run_limit = e->queue.slot_count > 2 ? uint32_t(e->queue.slot_count - 2) : 0;
    if (type == 3 && e->pipeline.raw_b_run >= b_run_limit) {
        e->err_printf("pre-encoded B picture after %d B pictures: more than the source queue holds",
                      int(e->pipeline.raw_b_run));
        return false;
    }

    raw_fifo* fifo = raw_fifo_of(e, word);
    const uint32_t length = entry_length_of(fifo, raw->size);
    if (!(raw->flags & RAW_PICTURE_FLAG_QUEUED)) {
        if (!store_entry(e, fifo, raw->data, raw->size, type)) return false;
    } else if (length == 0) {
        return false;
    }
    slot->start_code_offset = scan.picture_offset;
    slot->entry_length = length;
    slot->coded_size = raw_picture_extent(raw->data + scan.picture_offset, raw->size - scan.picture_offset);
    slot->pre_encoded_flags = word;
    slot->host_value = raw->host_value;
    e->pipeline.raw_b_run = type == 3 ? e->pipeline.raw_b_run + 1 : 0;
    return true;
}
