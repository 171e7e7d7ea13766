// The benchmark's own host: encodes a YUV4MPEG2 4:2:0 file with a preset at
// a constant bit rate, with the GOP and the effort that the comparison
// gives every encoder, and with any performance byte (the example host can
// only choose an effort level).
//
//   bench_encode --preset dvd|atsc --cbr BIT/S [--level 0..31]
//                [--performance 0..255] [--gop N] [--bframes M]
//                [--scene-cuts] [--ffmpeg-stream-options] --input FILE.y4m OUTPUT.m2v
//
// --level goes through vantorVideoPerformance (ranges and threshold of that
// effort); --performance then replaces the performance byte alone, so that
// the levels the effort scale does not reach keep the level's ranges.
// --ffmpeg-stream-options codes with the picture coding options of ffmpeg's
// defaults in place of the preset's MPEG-2 ones: the linear quantiser scale
// (quantiser 2 to 62, not the non-linear 1 to 112), intra VLC table B-14
// (not B-15), 8-bit intra DC (not 9-bit) and the zigzag scan (not the
// alternate scan), for every picture type.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kolvane.h"

namespace {

void print_message(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void quiet(const char*, ...) {}

void* get_resource(const char* name)
{
    if (!std::strcmp(name, "err_printf") || !std::strcmp(name, "wrn_printf"))
        return reinterpret_cast<void*>(&print_message);
    if (!std::strcmp(name, "inf_printf")) return reinterpret_cast<void*>(&quiet);
    return nullptr;
}

struct file_output {
    buffstream stream{};
    FILE* file = nullptr;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(1 << 20);
    bool failed = false;
};

file_output& self(buffstream* s) { return *static_cast<file_output*>(s->priv); }
uint8_t* out_request(buffstream* s, uint32_t n)
{
    file_output& out = self(s);
    if (n > out.chunk.size()) out.chunk.resize(n);
    return out.chunk.data();
}
uint32_t out_confirm(buffstream* s, uint32_t n)
{
    file_output& out = self(s);
    if (n && std::fwrite(out.chunk.data(), 1, n, out.file) != n) {
        out.failed = true;
        return 0;
    }
    return n;
}
uint32_t out_chunk_size(buffstream* s) { return uint32_t(self(s).chunk.size()); }
uint32_t out_auxinfo(buffstream*, uint32_t, uint32_t, void*, uint32_t) { return 0; }

// The header's size and scan: 'p' progressive, 't' top field first, 'b'
// bottom field first; anything else keeps the preset's scan.
bool read_y4m_header(FILE* f, int& width, int& height, char& scan)
{
    char header[512];
    if (!std::fgets(header, sizeof header, f) || std::strncmp(header, "YUV4MPEG2", 9) != 0) return false;
    for (char* token = std::strtok(header + 9, " \n"); token; token = std::strtok(nullptr, " \n")) {
        if (token[0] == 'W') width = std::atoi(token + 1);
        if (token[0] == 'H') height = std::atoi(token + 1);
        if (token[0] == 'I') scan = token[1];
        if (token[0] == 'C' && std::strncmp(token + 1, "420", 3) != 0) return false;
    }
    return width > 0 && height > 0;
}

bool read_y4m_picture(FILE* f, std::vector<uint8_t>& picture)
{
    char line[256];
    if (!std::fgets(line, sizeof line, f) || std::strncmp(line, "FRAME", 5) != 0) return false;
    return std::fread(picture.data(), 1, picture.size(), f) == picture.size();
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_encode --preset dvd|atsc --cbr BIT/S [--level 0..31] [--performance 0..255]\n"
                 "                    [--gop N] [--bframes M] [--scene-cuts] [--ffmpeg-stream-options]\n"
                 "                    --input FILE.y4m OUTPUT.m2v\n"
                 "  --scene-cuts: a P picture found to open a new scene is coded as an I picture\n"
                 "  --ffmpeg-stream-options: linear quantiser scale, intra VLC B-14, 8-bit intra DC and\n"
                 "                           zigzag scan, as ffmpeg's defaults code\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string preset, input, output;
    double rate = 0;
    int level = -1, performance = -1, gop = 12, bframes = 2;
    bool scene_cuts = false, ffmpeg_options = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--preset" && has_value) preset = argv[++i];
        else if (a == "--cbr" && has_value) rate = std::atof(argv[++i]);
        else if (a == "--level" && has_value) level = std::atoi(argv[++i]);
        else if (a == "--performance" && has_value) performance = std::atoi(argv[++i]);
        else if (a == "--gop" && has_value) gop = std::atoi(argv[++i]);
        else if (a == "--bframes" && has_value) bframes = std::atoi(argv[++i]);
        else if (a == "--input" && has_value) input = argv[++i];
        else if (a == "--scene-cuts") scene_cuts = true;
        else if (a == "--ffmpeg-stream-options") ffmpeg_options = true;
        else if (!a.empty() && a[0] != '-' && output.empty()) output = a;
        else return usage();
    }
    const uint32_t type = preset == "dvd" ? KOLVANE_PRESET_DVD : preset == "atsc" ? KOLVANE_PRESET_ATSC : 0;
    if (!type || rate <= 0 || input.empty() || output.empty() || gop < 1 || bframes < 0 || performance > 255)
        return usage();

    FILE* in = std::fopen(input.c_str(), "rb");
    int width = 0, height = 0;
    char scan = '?';
    if (!in || !read_y4m_header(in, width, height, scan)) {
        std::fprintf(stderr, "%s: not a 4:2:0 YUV4MPEG2 file\n", input.c_str());
        return 1;
    }

    mpeg_v_settings settings;
    vantorVideoDefaults(&settings, type, 1);
    settings.horizontal_size = width;
    settings.vertical_size = height;
    if (level >= 0) vantorVideoPerformance(&settings, 0, level);
    if (performance >= 0) settings.performance = static_cast<uint8_t>(performance);
    settings.bit_rate_mode = BIT_RATE_MODE_CBR;
    settings.fixed_vbv_delay = 0;
    settings.bit_rate = rate;
    settings.avg_bit_rate = rate;
    settings.max_bit_rate = rate;
    settings.min_bit_rate = 0;
    settings.i_frame_distance = gop;
    settings.p_frame_distance = bframes + 1;
    // The source's scan, as the peers are told it: progressive frames with
    // frame prediction only, or fields in the source's order.
    if (scan == 'p' || scan == 't' || scan == 'b') {
        const int32_t progressive = scan == 'p' ? 1 : 0;
        settings.progressive_sequence = progressive;
        settings.progressive_frame = progressive;
        for (int32_t& frame_only : settings.frame_pred_dct_tab) frame_only = progressive;
        settings.topfirst = scan == 't' ? 1 : 0;
    }
    if (scene_cuts) settings.flags |= SETTINGS_FLAG_SCENE_CUT_TO_I;
    if (ffmpeg_options) {
        settings.intra_dc_precision = 0;
        for (int32_t k = 0; k < 3; ++k) {
            settings.qscale_tab[k] = 0;
            settings.intravlc_tab[k] = 0;
            settings.altscan_tab[k] = 0;
        }
    }
    if (vantorVideoChkSettings(get_resource, &settings, 0, nullptr) >= 0x20000) return 1;

    file_output out;
    out.file = std::fopen(output.c_str(), "wb");
    if (!out.file) {
        std::perror(output.c_str());
        return 1;
    }
    out.stream.request = out_request;
    out.stream.confirm = out_confirm;
    out.stream.chunk_size = out_chunk_size;
    out.stream.auxinfo = out_auxinfo;
    out.stream.priv = &out;

    video_encoder* encoder = vantorVideoNew(get_resource, &settings, nullptr, -1, 0, 0);
    if (!encoder || vantorVideoInit(encoder, &out.stream, 0, nullptr) != 0) {
        std::fprintf(stderr, "cannot start the encoder\n");
        return 1;
    }
    std::vector<uint8_t> picture(size_t(width) * height * 3 / 2);
    int status = 0;
    while (status == 0 && read_y4m_picture(in, picture))
        status = vantorVideoPutFrame(encoder, picture.data(), width, uint32_t(width), uint32_t(height), FOURCC_I420, 0,
                                     nullptr);
    vantorVideoDone(encoder, status != 0 ? 1 : 0);
    vantorVideoFree(encoder);
    std::fclose(in);
    const bool failed = out.failed || std::fclose(out.file) != 0;
    if (status != 0 || failed) {
        std::fprintf(stderr, "encoding failed (%d)\n", status);
        return 1;
    }
    return 0;
}
