// Support for the stream tests: source pictures with motion and detail,
// one encoding through the public interface, a reader of the headers the
// tests look at, and the views of Debian's ffmpeg and libavcodec on a stream
// (quantiser maps, motion vectors).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kolvane.h"

namespace streams {

// ---------------------------------------------------------------------------
// Source pictures (planar I420)

struct moving_scene {
    int width = 352;
    int height = 288;
    bool interlaced = false;  // the bottom field is sampled half a picture later
    int scene_cut = -1;       // first picture of a second, different scene
    int noise = 3;            // grain amplitude, changes every picture
};

// Picture n of a scene: a panning texture, an object moving across it, grain.
std::vector<uint8_t> moving_picture(const moving_scene& scene, int n);

// Picture k of a detailed texture moved by k * (dx, dy) half pels. Pictures
// at whole-pel offsets sample the texture itself; those at half-pel offsets
// are exactly its MPEG half-pel interpolation, so every picture is predicted
// without error from any picture at a whole-pel offset. Chroma is flat.
std::vector<uint8_t> translated_picture(int width, int height, int k, int dx, int dy);

// ---------------------------------------------------------------------------
// Encoding

struct encode_job {
    mpeg_v_settings settings{};
    int pictures = 0;
    std::function<std::vector<uint8_t>(int)> picture;  // I420 of the settings' size
    int32_t cpu_mode = -1;                    // 0 portable, 5 SSE2, -1 detected
    std::vector<host_frame_list> frame_list;  // without its end mark; empty: none
    bool keep_pictures = false;               // keep the sources and reconstructions
};

struct encode_result {
    bool ok = false;  // created, initialised and every picture put
    std::string failure;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> sources, recon;  // display order
    std::vector<std::string> infos, warnings, errors;
};

encode_result encode(const encode_job& job);

// The settings of a preset (preset code or mpeg_type) as vantorVideoDefaults
// fills them.
mpeg_v_settings preset_settings(uint32_t preset, bool pal);
// Generic MPEG-1 or MPEG-2 at a small size with search ranges of about
// `range` pels per picture distance.
mpeg_v_settings generic_settings(bool mpeg2, int width = 352, int height = 288, int range = 8);

// Pins the calling thread, and the encoder threads it starts, to `count` of
// the processors it may use for the life of the object; the encoder takes
// its thread counts from this at vantorVideoInit.
struct pinned_threads {
    explicit pinned_threads(int count);
    ~pinned_threads();
    pinned_threads(const pinned_threads&) = delete;
    pinned_threads& operator=(const pinned_threads&) = delete;
    int count = 0;

private:
    std::vector<uint8_t> saved_;
};

// ---------------------------------------------------------------------------
// Headers read back from a stream

struct sequence_header {
    uint64_t offset = 0;
    int width = 0, height = 0;
    int frame_rate_code = 0;
    uint32_t bit_rate_value = 0;  // 400 bit/s units, extension included
    uint32_t vbv_buffer_size_value = 0;
    bool mpeg2 = false;
    bool progressive_sequence = true;
};

struct gop_header {
    uint64_t offset = 0;
    bool closed = false;
    bool broken_link = false;
    size_t first_picture = 0;  // coding-order index of its first picture
};

struct picture_header {
    uint64_t offset = 0;
    int temporal_reference = 0;
    int type = 0;  // 1 I, 2 P, 3 B
    uint32_t vbv_delay = 0;
    int f_code[2][2] = {{15, 15}, {15, 15}};  // [forward, backward][horizontal, vertical]
    int q_scale_type = 0;
    int picture_structure = 3;
    int frame_pred_frame_dct = 1;
    size_t gop = 0;        // index into gops
    int display = 0;       // display-order index in the stream
};

struct parsed_stream {
    std::vector<sequence_header> sequences;
    std::vector<gop_header> gops;
    std::vector<picture_header> pictures;  // coding order
    bool ends_with_end_code = false;
    std::string failure;  // empty when the headers made sense

    // "IBBP..." in display order.
    std::string display_types() const;
    // Coding-order indices by display index.
    std::vector<size_t> display_to_coding() const;
};

parsed_stream parse_stream(const std::vector<uint8_t>& stream);

// The smallest f_code whose range holds a vector component of v half pels.
int f_code_for(int v);

// Rewrites the vbv_delay of the picture whose header starts at `offset`.
void set_vbv_delay(std::vector<uint8_t>& stream, uint64_t offset, uint32_t vbv_delay);

// The stream from the GOP header `gop` on, after the sequence header (and
// its extensions) that the stream starts with, as a decoder joining there
// would receive it.
std::vector<uint8_t> stream_from_gop(const std::vector<uint8_t>& stream, const parsed_stream& parsed, size_t gop);

// ---------------------------------------------------------------------------
// What Debian's decoders see

// Decodes a 4:2:0 stream with ffmpeg, one output picture per coded picture
// (no frame-rate conversion), in display order; ok when ffmpeg reported
// nothing.
struct decoded_pictures {
    bool ok = false;
    std::string log;
    std::vector<std::vector<uint8_t>> pictures;  // planar I420
};
decoded_pictures ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height);

// The quantiser_scale of every macroblock, as ffmpeg's "-debug qp" prints it
// per output picture (the last reference picture, released at the end of the
// stream, is not printed).
struct qp_map {
    char type = '?';
    std::vector<int> values;  // raster order
};
std::vector<qp_map> ffmpeg_qp_maps(const std::vector<uint8_t>& stream, int mb_width, int mb_height);

// The motion vectors that libavcodec exports per output picture (through
// the mv_dump tool; the last reference picture carries none).
struct exported_vector {
    int source = 0;  // -1 from the past, 1 from the future
    int dst_x = 0, dst_y = 0, w = 0, h = 0;
    int motion_x = 0, motion_y = 0, motion_scale = 1;
};
struct exported_picture {
    char type = '?';
    bool has_vectors = false;
    std::vector<exported_vector> vectors;
};
bool mv_dump_available();
// Empty when the tool failed; `log` receives what it printed on failure.
std::vector<exported_picture> exported_vectors(const std::vector<uint8_t>& stream, std::string* log = nullptr);

}  // namespace streams
