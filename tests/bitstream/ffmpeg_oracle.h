// Debian's ffmpeg as an independent decoder: decodes an elementary stream
// with errors fatal, lists the picture types and prints the header fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bitstream_test {

bool ffmpeg_available();

struct decoded_stream {
    bool ok = false;         // exit status 0 and nothing on the error log
    std::string errors;      // what ffmpeg reported
    int width = 0, height = 0;
    bool chroma_422 = false;
    std::vector<std::vector<uint8_t>> frames;  // planar Y, Cb, Cr in display order
};

decoded_stream ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height, bool chroma_422);
// Picture types in decoding order as ffprobe reports them ("I", "P", "B").
std::string ffprobe_picture_types(const std::vector<uint8_t>& stream);
// The trace_headers output of the stream ("name = value" lines).
std::string ffmpeg_trace_headers(const std::vector<uint8_t>& stream);
// Every value of a traced header field, in stream order.
std::vector<long> traced_values(const std::string& trace, const std::string& field);

}  // namespace bitstream_test
