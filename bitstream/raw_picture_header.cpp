#include "bitstream/raw_picture_header.h"

#include <algorithm>

#include "bitstream/bit_writer.h"
#include "bitstream/headers.h"
#include "bitstream/picture_coding.h"
#include "records/coding_view.h"
#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "records/start_codes.h"
#include "settings/working_settings.h"

namespace {

constexpr uint32_t COPY_PIECE_BYTES = 1024;

bool start_code_at(const uint8_t* data, uint32_t size, uint32_t i)
{
    return i + 3 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
}

bool is_slice_code(uint8_t code)
{
    return code >= 0x01 && code <= 0xAF;
}

// Sets top_field_first in the picture coding extension before the first slice.
void patch_top_field_first(uint8_t* data, uint32_t size, bool top_field_first)
{
    for (uint32_t i = 4; i + 7 < size; ++i) {
        if (!start_code_at(data, size, i)) continue;
        if (is_slice_code(data[i + 3])) return;
        if (data[i + 3] == start_code_byte(EXTENSION_START_CODE) && (data[i + 4] >> 4) == PICTURE_CODING_EXTENSION_ID) {
            data[i + 7] = uint8_t((data[i + 7] & 0x7F) | (top_field_first ? 0x80 : 0));
            return;
        }
    }
}

// The first slice or user data start code at or after byte 8 (size when none).
uint32_t picture_data_start(const uint8_t* data, uint32_t size, bool* has_svcd_block)
{
    *has_svcd_block = false;
    for (uint32_t i = 8; i < size; ++i) {
        if (!start_code_at(data, size, i)) continue;
        const uint8_t code = data[i + 3];
        if (code == start_code_byte(USER_DATA_START_CODE)) {
            *has_svcd_block = i + 5 < size && data[i + 4] == svcd_user_data[0] && data[i + 5] == svcd_user_data[1];
            return i;
        }
        if (is_slice_code(code)) return i;
    }
    return size;
}

bool put_piece(bit_writer* w, const message_sinks& sinks, const uint8_t* data, uint32_t n)
{
    for (uint32_t done = 0; done < n;) {
        const uint32_t k = std::min(COPY_PIECE_BYTES, n - done);
        bw_put_bytes(w, int32_t(k), data + done);
        done += k;
        if (w->error) {
            sinks.err_printf("V007:Unable to write raw picture data to the output file");
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t raw_picture_extent(const uint8_t* data, uint32_t size)
{
    for (uint32_t i = 4; i < size; ++i) {
        if (!start_code_at(data, size, i)) continue;
        const uint8_t code = data[i + 3];
        if (code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8) return i;
    }
    return size;
}

int32_t put_raw_hdr(bit_writer* w, const coding_view& view, unit_marks& marks, uint8_t* data, int32_t size)
{
    const picture_params& p = *view.picture;
    const working_settings& s = *view.settings;
    if (size < 8) return ENCODER_STATUS_FAILED;
    const uint32_t n = raw_picture_extent(data, uint32_t(size));
    if (bw_reserve(w, PICTURE_HEADER_RESERVE_BYTES)) {
        view.sinks.err_printf("V007:Unable to write raw picture data to the output file");
        return ENCODER_STATUS_FAILED;
    }

    const uint32_t vbv_delay = uint32_t(int64_t(p.vbv_delay + 0.5));
    pict_hdr_info info{uint32_t(p.picture_coding_type), uint32_t(p.temporal_reference),
                       uint32_t(p.pic_repeat_first_field), vbv_delay,
                       uint32_t(p.pic_top_field_first), uint32_t(p.pic_progressive_frame.load())};
    w->start_code(w, PICTURE_START_CODE, &info);
    marks.picture_header_mark = uint32_t((w->bit_count - 32) / 8);

    bw_put_bits(w, uint32_t(p.temporal_reference) & 0x3FF, 10);
    const int32_t raw_type = (data[5] >> 3) & 7;
    if (raw_type != p.picture_coding_type)
        view.sinks.err_printf("put_raw_hdr: frame types do not match, actual %d, raw %d", p.picture_coding_type, raw_type);
    bw_put_bits(w, uint32_t(p.picture_coding_type), 3);
    bw_put_bits(w, s.fixed_vbv_delay ? 0xFFFF : vbv_delay & 0xFFFF, 16);

    if (view.mpeg2_flag && view.sequence->fieldpic == 0 && s.pulldown != 0 && s.pulldown != 6)
        patch_top_field_first(data, n, p.pic_top_field_first != 0);
    bw_put_bits(w, data[7] & 7, 3);

    bool has_svcd_block = false;
    const uint32_t data_start = picture_data_start(data, n, &has_svcd_block);
    if (!put_piece(w, view.sinks, data + 8, data_start - 8)) return ENCODER_STATUS_FAILED;
    marks.picture_data_mark = uint32_t(w->bit_count / 8);
    if (s.mpeg_type == MPEG_TYPE_SVCD && p.picture_coding_type == 1) {
        if (!has_svcd_block) put_user_data(w, svcd_user_data, sizeof svcd_user_data);
        marks.headers_flags |= UNIT_FIXED_USER_DATA;
    }
    if (!put_piece(w, view.sinks, data + data_start, n - data_start)) return ENCODER_STATUS_FAILED;
    return w->error ? ENCODER_STATUS_FAILED : 0;
}
