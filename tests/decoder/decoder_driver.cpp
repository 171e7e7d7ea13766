/*
 * Runs a whole MPEG video stream through the decoder, one coded picture at a time, and collects
 * the results. read_sequence supplies the values for opening the decoder and split_pictures cuts
 * the stream into pictures, joining field pairs. run_decoder then decodes each picture into a
 * store of its own and hands the stores to a callback in display order. decode_stream copies the
 * visible area from them, decode_stream_coded the full planes.
 */
#include "decoder/decoder_driver.h"

#include <cstring>

#include "bitstream/vlc_tables.h"
#include "kernels/idct.h"
#include "settings/presets.h"

namespace dec_test {

namespace {

// Reads bits from the highest of each byte down. Past the end it delivers zeros and still
// advances, so a truncated header gives zero fields instead of a read out of bounds. A count above
// 32 would lose the first bits.
struct msb_reader {
    const uint8_t* p;
    size_t n;
    size_t bit = 0;
    uint32_t read(int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++bit) {
            const size_t byte = bit >> 3;
            const uint32_t b = byte < n ? (p[byte] >> (7 - (bit & 7))) & 1 : 0;
            v = (v << 1) | b;
        }
        return v;
    }
};

// Offsets of every start code (the byte after 00 00 01).
std::vector<size_t> start_codes(const std::vector<uint8_t>& s)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // The stored offset is that of the first zero byte: the code is at + 3 and the payload
            // starts at + 4. The loop bound guarantees that the code byte exists.
            at.push_back(i);
            i += 2;
        }
    return at;
}

// Finds the picture coding extension (code B5, identifier 8) between the two offsets. Its
// identifier, four f_codes and intra_dc_precision take 22 bits, so picture_structure is the low
// two bits of the third payload byte. Without the extension the picture counts as a frame, 3.
uint32_t picture_structure_of(const std::vector<uint8_t>& s, size_t from, size_t to)
{
    for (size_t i = from + 4; i + 8 < to; ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB5 && (s[i + 4] >> 4) == 8)
            return s[i + 6] & 3;
    return 3;
}

}  // namespace

stream_sequence read_sequence(const std::vector<uint8_t>& s)
{
    stream_sequence q;
    for (size_t at : start_codes(s)) {
        const uint8_t code = s[at + 3];
        if (code == 0xB3 && !q.found) {
            msb_reader r{s.data() + at + 4, s.size() - at - 4};
            q.width = int32_t(r.read(12));
            q.height = int32_t(r.read(12));
            // The two reads skip 38 bits together; the first one ends inside bit_rate_value.
            r.read(19);  // aspect_ratio_information, frame_rate_code, bit_rate_value
            r.read(19);  // marker_bit, vbv_buffer_size_value, constrained_parameters_flag
            const bool load_intra = r.read(1);
            // Matrices are sent in zigzag order and stored by raster position, hence the index
            // through zigzag_scan. The bits must be read here even if a caller ignores the matrix,
            // because the next load flag follows them.
            for (int k = 0; k < 64; ++k)
                q.intra_matrix[zigzag_scan[k]] = load_intra ? uint16_t(r.read(8)) : default_intra_quantiser_matrix[zigzag_scan[k]];
            const bool load_non_intra = r.read(1);
            for (int k = 0; k < 64; ++k) q.non_intra_matrix[zigzag_scan[k]] = load_non_intra ? uint16_t(r.read(8)) : 16;
            q.found = true;
        } else if (code == 0xB5 && q.found && (s[at + 4] >> 4) == 1 && !q.mpeg2) {
            msb_reader r{s.data() + at + 4, s.size() - at - 4};
            // Extension identifier, 4 bits, and profile and level, 8 bits.
            r.read(12);
            q.progressive_sequence = r.read(1);
            q.chroma_format = r.read(2);
            q.mpeg2 = 1;
        } else if (code == 0x00) {
            // The first picture ends the search, so later sequence headers have no effect.
            break;
        }
    }
    return q;
}

std::vector<coded_picture> split_pictures(const std::vector<uint8_t>& s)
{
    std::vector<coded_picture> pictures;
    const std::vector<size_t> codes = start_codes(s);
    uint32_t gop_flags = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        const size_t at = codes[i];
        const uint8_t code = s[at + 3];
        if (code == 0xB8) {
            // The time code fills 25 bits, so this byte starts with its last bit, followed by
            // closed_gop (0x40) and broken_link (0x20).
            const uint8_t b = s[at + 7];
            gop_flags = ((b & 0x40) ? uint32_t(PREENCODED_CLOSED_GOP) : 0u) | ((b & 0x20) ? uint32_t(PREENCODED_BROKEN_LINK) : 0u);
            continue;
        }
        if (code != 0x00) continue;
        // The picture runs to the next picture, sequence header, GOP header
        // or sequence end.
        size_t end = s.size();
        for (size_t j = i + 1; j < codes.size(); ++j) {
            const uint8_t c = s[codes[j] + 3];
            if (c == 0x00 || c == 0xB3 || c == 0xB8 || c == 0xB7) {
                end = codes[j];
                break;
            }
        }
        // picture_coding_type follows the 10-bit temporal_reference, which puts it in bits 5 to 3
        // of the second payload byte.
        const uint32_t type = (s[at + 5] >> 3) & 7;
        const uint32_t structure = picture_structure_of(s, at, end);
        coded_picture p{at, end - at, type, type | (type == 1 ? gop_flags : 0)};
        if (type == 1) gop_flags = 0;
        // A first field takes its second field along.
        if (structure != 3 && !pictures.empty() && pictures.back().size == 0) {
            // Size 0 marks a first field still waiting. Fields at 100 to 500 and 500 to 900 become
            // one picture at 100 with size 800, which keeps the type and flags of the first field.
            pictures.back().size = end - pictures.back().offset;
            continue;
        }
        if (structure != 3) p.size = 0;  // completed by the second field
        pictures.push_back(p);
    }
    // Restore the first-field sizes that were kept open.
    for (auto& p : pictures)
        if (p.size == 0) p.size = s.size() - p.offset;
    return pictures;
}

namespace {

// The three planes share one block, and planes points into it. A store may be moved, as the block
// keeps its address, but a copy would point into the source's block.
picture_store make_store(const video_decoder& d, uint8_t fill)
{
    picture_store st;
    const size_t luma = size_t(d.luma_width) * size_t(d.luma_height);
    const size_t chroma = size_t(d.chroma_width) * size_t(d.chroma_height);
    st.memory.assign(luma + 2 * chroma, fill);
    st.planes[0] = st.memory.data();
    st.planes[1] = st.planes[0] + luma;
    st.planes[2] = st.planes[1] + chroma;
    return st;
}

template <typename Out>
void run_decoder(const std::vector<uint8_t>& stream, const decode_options& options, decode_run* run, Out&& output)
{
    const stream_sequence q = read_sequence(stream);
    if (!q.found) return;
    video_decoder d{};
    decoder_parse_state s{};
    decoder_destroy(&d, &s);
    const decoder_sequence_values v{options.idct ? options.idct : idct_c,
                                    q.mpeg2,
                                    q.width,
                                    q.height,
                                    q.progressive_sequence,
                                    q.chroma_format,
                                    0,
                                    q.intra_matrix,
                                    q.non_intra_matrix};
    if (decoder_open(&d, &s, &v) != 0) return;
    run->opened = true;
    run->width = q.width;
    run->height = q.height;
    run->chroma_format = int32_t(q.chroma_format);

    // The references stay alive while the decoder may predict from them; the
    // newest waits for display.
    std::vector<picture_store> references;
    for (const coded_picture& p : split_pictures(stream)) {
        picture_store store = make_store(d, uint8_t(options.padding_value));
        std::vector<uint8_t> data(stream.begin() + ptrdiff_t(p.offset), stream.begin() + ptrdiff_t(p.offset + p.size));
        // Zeros follow the picture instead of the next picture's bytes. The count handed over
        // includes them, and decode_picture gets the same 1024.
        data.resize(data.size() + 1024, 0);
        if (options.before_picture) options.before_picture();
        decoder_set_picture_planes(&d, p.type, store.planes, nullptr, nullptr);
        decoder_set_callback(&d, options.callback, options.callback_context);
        decoder_start_picture(&d, &s, p.flags);
        const uint8_t* at = data.data();
        uint32_t count = uint32_t(data.size());
        run->results.push_back(decode_picture(&d, &s, &at, &count, 1024));
        run->statuses.push_back(s.status);
        // An entry is added for each picture even without a store or message, so the vectors in
        // run share one index, in coded order.
        run->error_flags.push_back(d.cur_store ? d.cur_store->error_flags : 0);
        run->messages.emplace_back(d.error_message ? d.error_message : "");
        // Types 1 to 4 map to I, P, B and D, the rest to a question mark.
        run->types.push_back("?IPBD"[p.type < 5 ? p.type : 0]);
        decoder_end_picture(&d, p.type);
        if (p.type == 3) {
            // The store of a B picture dies with this pass of the loop, so output has to copy what
            // it keeps.
            output(d, store);
        } else {
            if (!references.empty()) output(d, references.back());
            // At most three stores are held. Erasing and pushing move them, so the sample blocks
            // the decoder was given stay in place.
            if (references.size() == 3) references.erase(references.begin());
            references.push_back(std::move(store));
        }
    }
    // The last reference is still waiting for display. output reads sizes from d, so this comes
    // before decoder_destroy.
    if (!references.empty()) output(d, references.back());
    decoder_destroy(&d, &s);
}

}  // namespace

decode_run decode_stream(const std::vector<uint8_t>& stream, const decode_options& options)
{
    decode_run run;
    run_decoder(stream, options, &run, [&run](const video_decoder& d, const picture_store& st) {
        // Rows are stepped by the decoder's plane width but copied at the visible width, which
        // drops the padding. A 720x480 4:2:0 frame gives 345600 + 2 * 86400 = 518400 bytes.
        const int32_t w = run.width, h = run.height;
        const int32_t cw = run.chroma_format == 3 ? w : w / 2;
        const int32_t ch = run.chroma_format == 1 ? h / 2 : h;
        std::vector<uint8_t> frame;
        frame.reserve(size_t(w) * h + 2 * size_t(cw) * ch);
        for (int32_t y = 0; y < h; ++y)
            frame.insert(frame.end(), st.planes[0] + size_t(y) * d.luma_width, st.planes[0] + size_t(y) * d.luma_width + w);
        for (int c = 1; c <= 2; ++c)
            for (int32_t y = 0; y < ch; ++y)
                frame.insert(frame.end(), st.planes[c] + size_t(y) * d.chroma_width,
                             st.planes[c] + size_t(y) * d.chroma_width + cw);
        run.frames.push_back(std::move(frame));
    });
    return run;
}

coded_frames decode_stream_coded(const std::vector<uint8_t>& stream, const decode_options& options)
{
    // Keeps padding too, so tests can see what was written outside the visible area. When decoding
    // does not start, frames stays empty.
    coded_frames out;
    decode_run run;
    run_decoder(stream, options, &run, [&out](const video_decoder& d, const picture_store& st) {
        out.luma_width = d.luma_width;
        out.luma_height = d.luma_height;
        out.chroma_width = d.chroma_width;
        out.chroma_height = d.chroma_height;
        out.frames.push_back(st.memory);
    });
    return out;
}

}  // namespace dec_test
