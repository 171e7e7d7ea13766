// Independent decoders as test oracles: Debian's ffmpeg/ffprobe and
// libmpeg2's mpeg2dec, run as subprocesses on temporary files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oracle {

// A temporary folder, removed with everything in it at the end of its scope.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);
// Runs a shell command; its exit status.
int run(const std::string& command);

bool ffmpeg_available();
bool mpeg2dec_available();

struct decoded_video {
    bool ok = false;           // exit status 0 and nothing on the error stream
    std::string log;           // what the decoder printed
    int width = 0, height = 0;
    int chroma_format = 1;     // 1 4:2:0, 2 4:2:2
    std::vector<std::vector<uint8_t>> frames;  // planar Y, Cb, Cr per frame
    size_t frame_bytes() const;
};

// Decodes an elementary stream with ffmpeg -xerror into planar pictures of the
// given chroma format, in display order, one per coded picture (no frame is
// duplicated or dropped for timing).
decoded_video ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height, int chroma_format);

// Picture types in display order ("IBBP..."), from ffprobe.
std::string ffprobe_picture_types(const std::vector<uint8_t>& stream);

// Decodes with mpeg2dec; ok when it reports no error. frames = pictures output.
struct mpeg2dec_result {
    bool ok = false;
    int frames = 0;
    std::string log;
    std::string types;        // picture types in coding order ("IPBB...")
    std::vector<int> fields;  // fields each picture is displayed for (2, or 3 with repeat_first_field)
};
mpeg2dec_result mpeg2dec_decode(const std::vector<uint8_t>& stream);

// Decodes with mpeg2dec into planar pictures of the given size and chroma
// format, in display order (libmpeg2 reports no damaged slice, so callers
// compare the pictures). ok: exit status 0 and nothing but its banner and
// summary on the error stream; log: what it printed.
decoded_video mpeg2dec_decode_pictures(const std::vector<uint8_t>& stream, int width, int height, int chroma_format);

// The trace_headers dump of the stream (ffmpeg's bitstream filter; MPEG-1
// streams are read by the MPEG-2 syntax parser, which covers them).
std::string ffmpeg_trace_headers(const std::vector<uint8_t>& stream);

// What ffprobe reports for each decoded frame, in display order.
struct probed_frame {
    char type = '?';            // 'I', 'P' or 'B'
    bool interlaced = false;    // interlaced_frame
    bool top_field_first = false;
    int repeat_pict = 0;
};
std::vector<probed_frame> ffprobe_frames(const std::vector<uint8_t>& stream);

// One syntax structure of a trace_headers dump ("Sequence Header",
// "Picture Coding Extension", ...) with its fields in stream order.
struct header_unit {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> fields;
    // The value of the first field of that name, or `missing`.
    int64_t value(const std::string& field, int64_t missing = -1) const;
};
// The structures of the coded pictures (the copy ffmpeg makes of the first
// sequence header as extradata is left out), in stream order.
std::vector<header_unit> parse_trace_headers(const std::string& trace);

// PSNR of two planes of equal size (99 for identical planes).
double psnr(const uint8_t* a, const uint8_t* b, size_t n);
// Largest absolute difference of two planes.
int max_difference(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace oracle
