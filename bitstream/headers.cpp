/*
 * Writes the headers above slice level for MPEG-1 and MPEG-2: sequence, group and picture headers
 * with their extensions, user data and the sequence end. Fields come from the encoder's settings
 * and current picture and go to active_writer, whose start_code slot aligns the stream and may
 * announce an info record. Values too wide for an MPEG-1 field are split, the low bits in the
 * sequence header and the high bits in its extension, so both parts must come from the same
 * source. Time codes are computed from frame numbers in one packed layout, shared by the group
 * header and the time code user data.
 */
#include "bitstream/headers.h"

#include <cmath>

#include "bitstream/bit_writer.h"
#include "bitstream/vlc_tables.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rate_control.h"
#include "records/start_codes.h"

namespace {

// ceil(rate / 400): the bit rate in units of 400 bit/s.
uint32_t rate_units(uint32_t rate)
{
    // Rounding up keeps the signalled rate from falling below the real one: 1,000,001 bit/s gives
    // 2501 units.
    return static_cast<uint32_t>(std::ceil(static_cast<double>(rate) / 400.0));
}

// Both the sequence header and its extension take the rate from here, so their low and high bits
// describe the same number.
uint32_t header_rate(const video_encoder* e)
{
    return rc_announced_rate(e->rc, e->sequence, e->settings.rc_mode == RC_MODE_CBR);
}

bool drop_frame_time_code(const video_encoder* e)
{
    const working_settings& s = e->settings;
    // Code 1 is 23.976 pictures per second, which pulldown brings to 29.97; code 4 is 29.97
    // itself.
    const bool rate_2997 = s.frame_rate_code == 4 || (s.frame_rate_code == 1 && s.pulldown != 0);
    return rate_2997 && s.drop_frame_timecode;
}

void put_matrix(bit_writer* w, const uint16_t* raster)
{
    // Matrices are kept in raster order but sent in zigzag order, even when the picture uses the
    // alternate scan.
    for (uint32_t k = 0; k < 64; ++k) bw_put_bits(w, raster[zigzag_scan[k]] & 0xFF, 8);
}

// Builds the 25-bit group header layout, with a marker bit at bit 12. The fields are not masked
// here, so callers must keep them in range. 01:02:03:04 without drop gives 0x850C4.
uint32_t pack_time_code(uint32_t drop, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t pictures)
{
    return drop << 24 | hours << 19 | minutes << 13 | 1u << 12 | seconds << 6 | pictures;
}

}  // namespace

uint32_t profile_and_level_indication(int32_t profile, int32_t level)
{
    // Profile in the high four bits, level in the low four: profile 4 with level 8 gives 0x48.
    if (profile < MPEG2_PROFILE_422) return static_cast<uint32_t>(profile * 16 + level) & 0xFF;
    // The 4:2:2 profile has its own codes: 4:2:2@Main and 4:2:2@High. A level
    // that fits in Main level's limits (Main, Low) says Main; the others,
    // including the lifted limits of level 15, say High.
    switch (level) {
    case MPEG2_LEVEL_MAIN:
    case MPEG2_LEVEL_LOW:
        return 0x85;
    default:
        return 0x82;
    }
}

// With pulldown, the header announces the display rate instead of the coded one. Code 1 (23.976)
// becomes 4 (29.97) in an interlaced sequence and 7 (59.94) in a progressive one; other codes
// become 5 (30) or 8 (60).
int32_t header_frame_rate_code(int32_t frame_rate_code, int32_t pulldown, int32_t progressive_sequence)
{
    if (pulldown == 0) return frame_rate_code;
    if (pulldown == 6 || pulldown == 7) return 6;
    if (progressive_sequence) return frame_rate_code == 1 ? 7 : 8;
    return frame_rate_code == 1 ? 4 : 5;
}

void put_seq_hdr(video_encoder* e)
{
    const working_settings& s = e->settings;
    bit_writer* w = e->active_writer;
    seq_hdr_info info{static_cast<uint32_t>(s.mpeg_type), static_cast<uint32_t>(s.frame_rate_code),
                      rc_current_rate(e->rc),           e->sequence.max_rate,
                      static_cast<uint32_t>(s.pulldown), static_cast<uint32_t>(s.vbv_size)};
    w->start_code(w, SEQUENCE_HEADER_CODE, &info);

    bw_put_bits(w, static_cast<uint32_t>(s.horizontal_size) & 0xFFF, 12);
    bw_put_bits(w, static_cast<uint32_t>(s.vertical_size) & 0xFFF, 12);
    bw_put_bits(w, static_cast<uint32_t>(s.aspect_ratio), 4);
    bw_put_bits(w, static_cast<uint32_t>(header_frame_rate_code(s.frame_rate_code, s.pulldown, s.progressive_sequence)), 4);

    // All ones is how MPEG-1 marks a variable bit rate; it stays only when the stream is MPEG-1
    // and not CBR.
    uint32_t bit_rate_value = 0x3FFFF;
    // Only the low 18 bits fit here. At 120,000,000 bit/s the value is 300,000 units: 37,856 is
    // written here and the remaining 1 goes into the extension.
    if (s.rc_mode == RC_MODE_CBR || e->mpeg2_flag) bit_rate_value = rate_units(header_rate(e)) & 0x3FFFF;
    bw_put_bits(w, bit_rate_value, 18);
    bw_put_bits(w, 1, 1);  // marker_bit
    bw_put_bits(w, static_cast<uint32_t>(s.vbv_size) & 0x3FF, 10);
    bw_put_bits(w, s.constrained_parameters_flag ? 1 : 0, 1);

    bw_put_bits(w, e->sequence.load_intra_quantiser_matrix ? 1 : 0, 1);
    if (e->sequence.load_intra_quantiser_matrix) put_matrix(w, e->sequence.intra_quantiser_matrix);
    bw_put_bits(w, e->sequence.load_non_intra_quantiser_matrix ? 1 : 0, 1);
    if (e->sequence.load_non_intra_quantiser_matrix) put_matrix(w, e->sequence.non_intra_quantiser_matrix);

    // The sequence extension has to follow the sequence header directly, since its presence is
    // what marks the stream as MPEG-2. User data therefore comes later.
    if (e->mpeg2_flag) {
        put_seq_ext(e);
        put_seq_display_ext(e);
    }
    e->units.headers_flags |= UNIT_SEQUENCE_HEADER;

    user_data_buffer& ud = e->sequence_user_data;
    if (ud.size != 0) {
        put_user_data(e, ud.data, ud.size);
        e->units.headers_flags |= UNIT_SEQUENCE_USER_DATA;
        // In this mode the data goes out once: with the size cleared, later sequence headers skip
        // it. Other modes repeat it with each header.
        if (ud.mode == INIT_OPTION_SEQ_USER_DATA_FIRST) ud.size = 0;
    }
}

void put_seq_ext(video_encoder* e)
{
    const working_settings& s = e->settings;
    bit_writer* w = e->active_writer;
    w->start_code(w, EXTENSION_START_CODE, nullptr);
    bw_put_bits(w, SEQUENCE_EXTENSION_ID, 4);
    bw_put_bits(w, profile_and_level_indication(s.profile, s.level), 8);
    bw_put_bits(w, s.progressive_sequence ? 1 : 0, 1);
    bw_put_bits(w, static_cast<uint32_t>(s.chroma_format), 2);
    // The two bits above the 12 in the sequence header: a width of 4096 is sent there as 0 and
    // here as 1.
    bw_put_bits(w, static_cast<uint32_t>(s.horizontal_size) >> 12, 2);
    bw_put_bits(w, static_cast<uint32_t>(s.vertical_size) >> 12, 2);
    // The rate's bits above the 18 of the sequence header, in every mode
    // (intra-only coding included), so that any rate is signalled whole.
    bw_put_bits(w, (rate_units(header_rate(e)) >> 18) & 0xFFF, 12);
    bw_put_bits(w, 1, 1);  // marker_bit
    bw_put_bits(w, (static_cast<uint32_t>(s.vbv_size) >> 10) & 0xFF, 8);
    bw_put_bits(w, 0, 1);  // low_delay
    bw_put_bits(w, 0, 2);  // frame_rate_extension_n
    bw_put_bits(w, 0, 5);  // frame_rate_extension_d
}

void put_seq_display_ext(video_encoder* e)
{
    const working_settings& s = e->settings;
    // The same setting also gates the picture display extension in put_pict_hdr, which is only
    // valid after this one.
    if (!s.write_display_extension) return;
    bit_writer* w = e->active_writer;
    w->start_code(w, EXTENSION_START_CODE, nullptr);
    bw_put_bits(w, SEQUENCE_DISPLAY_EXTENSION_ID, 4);
    bw_put_bits(w, static_cast<uint32_t>(s.video_format), 3);
    bw_put_bits(w, 1, 1);  // colour_description
    bw_put_bits(w, static_cast<uint32_t>(s.colour_primaries), 8);
    bw_put_bits(w, static_cast<uint32_t>(s.transfer_characteristics), 8);
    bw_put_bits(w, static_cast<uint32_t>(s.matrix_coefficients), 8);
    bw_put_bits(w, static_cast<uint32_t>(s.display_horizontal_size) & 0x3FFF, 14);
    bw_put_bits(w, 1, 1);  // marker_bit
    bw_put_bits(w, static_cast<uint32_t>(s.display_vertical_size) & 0x3FFF, 14);
}

void put_gop_hdr(video_encoder* e, int32_t frame, uint32_t closed_gop)
{
    bit_writer* w = e->active_writer;
    w->start_code(w, GROUP_START_CODE, nullptr);
    // The packed value already contains the drop flag and the marker bit, so one 25-bit write
    // covers the whole time code.
    uint32_t tc = drop_frame_time_code(e) ? time_code_drop(e, frame) : time_code_nondrop(e, frame);
    bw_put_bits(w, tc, 25);
    bw_put_bits(w, closed_gop ? 1 : 0, 1);
    bw_put_bits(w, 0, 1);  // broken_link
    e->units.headers_flags |= UNIT_GOP_HEADER;
}

uint32_t time_code_nondrop(const video_encoder* e, int32_t frame)
{
    const working_settings& s = e->settings;
    int64_t fps;
    int64_t n = frame;
    if (s.pulldown == 0) {
        // The nominal whole rate is used, so 23.976 counts as 24 and 29.97 as 30.
        fps = static_cast<int64_t>(s.picture_rate + 0.5);
    } else if (s.pulldown == 6 || s.pulldown == 7) {
        fps = static_cast<int64_t>(2.0 * s.picture_rate);
    } else if (s.progressive_sequence) {
        fps = 60;
        // Each coded picture is shown for 2.5 display frames on average, so picture 24 becomes
        // display frame 60, exactly one second.
        n = static_cast<int64_t>(std::floor(2.5 * frame));
    } else {
        fps = 30;
        // Four coded pictures fill five display frames: picture 24 becomes frame 30, and picture 5
        // becomes 6 after rounding down.
        n = static_cast<int64_t>(std::floor(1.25 * frame));
    }
    // Keeps the remainder and division below from dividing by zero.
    if (fps <= 0) fps = 1;
    // At 25 pictures per second, number 90061 leaves 11 pictures and 3602 seconds, giving
    // 01:00:02:11. Hours wrap after 24.
    const int64_t pictures = n % fps;
    const int64_t secs = (n - pictures) / fps;
    const int64_t seconds = secs % 60;
    const int64_t minutes = (secs / 60) % 60;
    const int64_t hours = (secs / 3600) % 24;
    return pack_time_code(0, static_cast<uint32_t>(hours) & 31, static_cast<uint32_t>(minutes) & 63,
                          static_cast<uint32_t>(seconds) & 63, static_cast<uint32_t>(pictures) & 63);
}

uint32_t time_code_drop(const video_encoder* e, int32_t frame)
{
    // 29.97 pictures per second: 17982 pictures per ten minutes; the picture
    // numbers 0 and 1 of every minute but each tenth are left out.
    int64_t n = frame;
    // Pulldown turns four coded pictures into five displayed ones, and the drop count runs over
    // displayed ones.
    if (e->settings.pulldown != 0) n = (5 * n) / 4;
    const int64_t d = n / 17982;
    int64_t m = n - 17982 * d;
    int64_t minutes = 10 * d;
    // The first minute of each ten keeps its 1800 numbers; the nine after it have 1798 each.
    // Picture 1800 thus leaves m at 0 in minute 1, and adding 2 gives 00:01:00:02. Picture 3598
    // passes the inner test with k 1 and gives 00:02:00:02, while 17982 starts a new block at
    // 00:10:00:00.
    if (m > 1799) {
        m -= 1800;
        minutes += 1;
        if (m > 1797) {
            const int64_t k = (m - 1798) / 1798 + 1;
            m -= 1798 * k;
            minutes += k;
        }
        m += 2;
    }
    const int64_t seconds = m / 30;
    const int64_t pictures = m % 30;
    const int64_t hours = (minutes / 60) % 24;
    minutes %= 60;
    return pack_time_code(1, static_cast<uint32_t>(hours) & 31, static_cast<uint32_t>(minutes) & 63,
                          static_cast<uint32_t>(seconds) & 63, static_cast<uint32_t>(pictures) & 63);
}

// Writes the picture header and, for MPEG-2, the picture coding extension that must follow it,
// then the optional display extension. An MPEG-1 picture ends after the first part.
void put_pict_hdr(video_encoder* e)
{
    const working_settings& s = e->settings;
    const picture_params& p = e->picture;
    bit_writer* w = e->active_writer;

    const uint32_t vbv_delay = static_cast<uint32_t>(static_cast<int64_t>(p.vbv_delay + 0.5));
    pict_hdr_info info{static_cast<uint32_t>(p.picture_coding_type), static_cast<uint32_t>(p.temporal_reference),
                       static_cast<uint32_t>(p.pic_repeat_first_field), vbv_delay,
                       static_cast<uint32_t>(p.pic_top_field_first), static_cast<uint32_t>(p.pic_progressive_frame)};
    w->start_code(w, PICTURE_START_CODE, &info);
    // Byte offset of the picture start code, counted from attach or the last rewind. The 32 bits
    // just written are taken off, so this must directly follow start_code: a count of 832 gives
    // 100. Alignment makes the division exact.
    e->units.picture_header_mark = static_cast<uint32_t>((w->bit_count - 32) / 8);

    bw_put_bits(w, static_cast<uint32_t>(p.temporal_reference) & 0x3FF, 10);
    bw_put_bits(w, static_cast<uint32_t>(p.picture_coding_type), 3);
    // 0xFFFF tells a decoder that no delay is given; the info record announced above still carries
    // the computed value.
    bw_put_bits(w, s.fixed_vbv_delay ? 0xFFFF : vbv_delay & 0xFFFF, 16);
    if (p.picture_coding_type == PICTURE_P || p.picture_coding_type == PICTURE_B) {
        bw_put_bits(w, 0, 1);  // full_pel_forward_vector
        // In MPEG-2 this field is fixed at 7 and the real codes follow in the extension. MPEG-1
        // has one code per direction, taken from entry 0 for forward and entry 2 for backward.
        bw_put_bits(w, e->mpeg2_flag ? 7 : static_cast<uint32_t>(p.picture_f_codes[0]), 3);
    }
    if (p.picture_coding_type == PICTURE_B) {
        bw_put_bits(w, 0, 1);  // full_pel_backward_vector
        bw_put_bits(w, e->mpeg2_flag ? 7 : static_cast<uint32_t>(p.picture_f_codes[2]), 3);
    }
    bw_put_bits(w, 0, 1);  // extra_bit_picture

    if (!e->mpeg2_flag) return;

    const bool frame_picture = p.picture_structure == PICTURE_FRAME;
    w->start_code(w, EXTENSION_START_CODE, nullptr);
    bw_put_bits(w, PICTURE_CODING_EXTENSION_ID, 4);
    for (int32_t f : p.picture_f_codes) bw_put_bits(w, static_cast<uint32_t>(f), 4);
    bw_put_bits(w, static_cast<uint32_t>(p.intra_dc_precision), 2);
    bw_put_bits(w, static_cast<uint32_t>(p.picture_structure), 2);
    // The flag has meaning only for frame pictures and must be 0 in field pictures.
    bw_put_bits(w, frame_picture && p.pic_top_field_first ? 1 : 0, 1);
    bw_put_bits(w, p.frame_pred_frame_dct ? 1 : 0, 1);
    bw_put_bits(w, 0, 1);  // concealment_motion_vectors
    bw_put_bits(w, p.q_scale_type ? 1 : 0, 1);
    bw_put_bits(w, p.intra_vlc_format ? 1 : 0, 1);
    bw_put_bits(w, p.alternate_scan ? 1 : 0, 1);
    bw_put_bits(w, p.pic_repeat_first_field ? 1 : 0, 1);
    // For 4:2:0 this must equal progressive_frame; for other chroma formats it must be 0.
    bw_put_bits(w, s.chroma_format == 1 && p.pic_progressive_frame ? 1 : 0, 1);  // chroma_420_type
    bw_put_bits(w, p.pic_progressive_frame ? 1 : 0, 1);
    bw_put_bits(w, 0, 1);  // composite_display_flag

    if (!s.write_display_extension || !s.frame_centre_offsets) return;
    const bool rff = p.pic_repeat_first_field != 0;
    const bool tff = p.pic_top_field_first != 0;
    int32_t offsets;
    // A decoder derives the number of offsets from the same flags, so a different count would
    // break its parsing. A progressive sequence needs one per displayed frame, 1 to 3; otherwise
    // it is one per displayed field: 1 for a field picture, 2 for a frame, 3 with a repeated
    // field.
    if (s.progressive_sequence)
        offsets = rff ? (tff ? 3 : 2) : 1;
    else
        offsets = frame_picture ? (rff ? 3 : 2) : 1;
    w->start_code(w, EXTENSION_START_CODE, nullptr);
    bw_put_bits(w, PICTURE_DISPLAY_EXTENSION_ID, 4);
    for (int32_t i = 0; i < offsets; ++i) {
        bw_put_bits(w, s.frame_centre_offset_tab[i].horizontal, 16);
        bw_put_bits(w, 1, 1);
        bw_put_bits(w, s.frame_centre_offset_tab[i].vertical, 16);
        bw_put_bits(w, 1, 1);
    }
}

// Returns false and writes nothing when the data is empty, null or contains the bytes 00 00 01,
// which a decoder would take for a start code. True means the data was accepted; w->error tells
// whether it was stored.
bool put_user_data(video_encoder* e, const uint8_t* data, uint32_t size)
{
    if (size == 0 || !data) return false;
    // Written as i + 2 < size because size - 2 would wrap for a size of 1.
    for (uint32_t i = 0; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return false;
    bit_writer* w = e->active_writer;
    w->start_code(w, USER_DATA_START_CODE, data);
    bw_put_bytes(w, static_cast<int32_t>(size), data);
    return true;
}

void put_time_code_user_data(video_encoder* e)
{
    const picture_params& p = e->picture;
    const int32_t frame = p.gop_first_number + p.temporal_reference + e->numbering.start_offset;
    uint32_t t;
    uint32_t drop = 0;
    if (drop_frame_time_code(e)) {
        t = time_code_drop(e, frame);
        drop = 0x40000000;
    } else {
        t = time_code_nondrop(e, frame);
    }
    // Undoes pack_time_code; the marker at bit 12 is passed over.
    const uint32_t hours = t >> 19 & 31;
    const uint32_t minutes = t >> 13 & 63;
    const uint32_t seconds = t >> 6 & 63;
    uint32_t pictures = t & 63;
    // Halving brings the high-rate picture count below 30, so its tens digit fits in bits 28 and
    // 29. A 5 there would spill into bit 30, the drop flag.
    if (e->settings.frame_rate_code >= 6) pictures /= 2;
    // Two decimal digits per byte, pictures at the top and hours at the bottom: 01:02:03:04
    // becomes 0x04030201, or 0x44030201 with the drop flag.
    const uint32_t v = drop | (pictures / 10) << 28 | (pictures % 10) << 24 | (seconds / 10) << 20 |
                       (seconds % 10) << 16 | (minutes / 10) << 12 | (minutes % 10) << 8 | (hours / 10) << 4 |
                       (hours % 10);
    bit_writer* w = e->active_writer;
    w->start_code(w, USER_DATA_START_CODE, nullptr);
    bw_put_bits(w, 0x0001, 16);
    bw_put_bits(w, 0x03, 8);
    // A 1 bit after each 16-bit half breaks up runs of zeros, so no time code can imitate a start
    // code. The closing four zero bits bring the payload to 96 bits, a whole number of bytes.
    bw_put_bits(w, v >> 16, 16);
    bw_put_bits(w, 1, 1);
    bw_put_bits(w, v & 0xFFFF, 16);
    bw_put_bits(w, 1, 1);
    bw_put_bits(w, 0, 16);
    bw_put_bits(w, 1, 1);
    bw_put_bits(w, 0, 16);
    bw_put_bits(w, 1, 1);
    bw_put_bits(w, 0, 4);
}

void put_sequence_end(video_encoder* e)
{
    bit_writer* w = e->active_writer;
    // Pending bits are aligned by the slot before the code goes out. The chunk is not handed over
    // here; that waits for a full chunk, a unit end or close.
    w->start_code(w, SEQUENCE_END_CODE, nullptr);
}
