// kolvane_encode: the example host. Encodes YUV4MPEG2 or raw I420 pictures,
// or a built-in moving test pattern, into an MPEG-1/MPEG-2 elementary stream.
//
//   kolvane_encode [--preset NAME] [--ntsc] [--bitrate BPS] [--frames N]
//                  [--size WxH] [--input FILE|-] [--level L] OUTPUT.m2v
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kolvane.h"

namespace {

struct preset_name {
    const char* name;
    uint32_t code;
};

constexpr preset_name presets[] = {
    {"mpeg1", MPEG_TYPE_MPEG1},
    {"vcd", KOLVANE_PRESET_VCD},
    {"mpeg2", MPEG_TYPE_MPEG2},
    {"svcd", KOLVANE_PRESET_SVCD},
    {"dvd", KOLVANE_PRESET_DVD},
    {"dvd-mpeg1", KOLVANE_PRESET_DVD_MPEG1},
    {"dvd-vr", KOLVANE_PRESET_DVD_VR},
    {"dvd-vr-mpeg1", KOLVANE_PRESET_DVD_VR_MPEG1},
    {"dvb", KOLVANE_PRESET_DVB},
    {"micromv", KOLVANE_PRESET_MMV},
    {"dvhs", KOLVANE_PRESET_DVHS},
    {"atsc", KOLVANE_PRESET_ATSC},
    {"atsc-hdr", KOLVANE_PRESET_ATSC_HDR},
    {"hdv1", KOLVANE_PRESET_HDV_HD1},
    {"hdv2", KOLVANE_PRESET_HDV_HD2},
    {"d10-25", KOLVANE_PRESET_D10_25},
    {"d10-30", KOLVANE_PRESET_D10_30},
    {"d10-40", KOLVANE_PRESET_D10_40},
    {"d10-50", KOLVANE_PRESET_D10_50},
    {"cablelabs", MPEG_TYPE_CABLELABS},
    {"hddvd", KOLVANE_PRESET_HD_DVD},
    {"bd", KOLVANE_PRESET_BD},
    {"bd-hd", KOLVANE_PRESET_BD_HD},
    {"xdcam-hd-25", KOLVANE_PRESET_XDCAM_HD_25},
    {"xdcam-hd-17.5", KOLVANE_PRESET_XDCAM_HD_17_5},
    {"xdcam-hd-35", KOLVANE_PRESET_XDCAM_HD_35},
    {"xdcam-540-12.5", KOLVANE_PRESET_XDCAM_540_12_5},
    {"xdcam-540-8.75", KOLVANE_PRESET_XDCAM_540_8_75},
    {"xdcam-540-17.5", KOLVANE_PRESET_XDCAM_540_17_5},
};

void usage()
{
    std::fprintf(stderr,
                 "usage: kolvane_encode [--preset NAME] [--ntsc] [--bitrate BPS] [--frames N]\n"
                 "                      [--size WxH] [--input FILE|-] [--level 0..31] OUTPUT.m2v\n"
                 "Without --input a built-in moving test pattern is encoded. Input is YUV4MPEG2,\n"
                 "or raw I420 when --size is given. Presets:");
    for (const preset_name& p : presets) std::fprintf(stderr, " %s", p.name);
    std::fprintf(stderr, "\n");
}

void print_message(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void* get_resource(const char* name)
{
    if (!std::strcmp(name, "err_printf") || !std::strcmp(name, "wrn_printf")) return reinterpret_cast<void*>(&print_message);
    return nullptr;  // standard allocator; information to standard output is not wanted
}

void quiet(const char*, ...) {}

void* get_resource_quiet(const char* name)
{
    if (!std::strcmp(name, "inf_printf")) return reinterpret_cast<void*>(&quiet);
    return get_resource(name);
}

// A file output stream.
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

// Picture sources.
struct source {
    int width = 0, height = 0;
    virtual ~source() = default;
    virtual bool next(std::vector<uint8_t>& i420) = 0;
};

struct pattern_source : source {
    int frame = 0, frames = 0;
    pattern_source(int w, int h, int n) { width = w; height = h; frames = n; }
    bool next(std::vector<uint8_t>& p) override
    {
        if (frame >= frames) return false;
        const int w = width, h = height, cw = w / 2, ch = h / 2;
        p.resize(size_t(w) * h + 2 * size_t(cw) * ch);
        const double t = frame;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = x + 2.5 * t, v = y + 1.5 * t;
                const double value = 128 + 50 * std::sin(u * 0.07) * std::cos(v * 0.05) + 30 * std::sin((u + v) * 0.19) +
                                     ((int(u) / 32 + int(v) / 32) % 2 ? 25 : -25);
                p[size_t(y) * w + x] = uint8_t(std::min(235.0, std::max(16.0, value)));
            }
        uint8_t* cb = p.data() + size_t(w) * h;
        uint8_t* cr = cb + size_t(cw) * ch;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                cb[size_t(y) * cw + x] = uint8_t(128 + 60 * std::sin((x + t) * 0.05));
                cr[size_t(y) * cw + x] = uint8_t(128 + 60 * std::cos((y - t) * 0.04));
            }
        ++frame;
        return true;
    }
};

struct file_source : source {
    FILE* file = nullptr;
    bool y4m = false;
    bool next(std::vector<uint8_t>& p) override
    {
        if (y4m) {
            char line[256];
            if (!std::fgets(line, sizeof line, file) || std::strncmp(line, "FRAME", 5) != 0) return false;
        }
        p.resize(size_t(width) * height * 3 / 2);
        return std::fread(p.data(), 1, p.size(), file) == p.size();
    }
};

bool open_y4m(file_source& s)
{
    char header[512];
    if (!std::fgets(header, sizeof header, s.file) || std::strncmp(header, "YUV4MPEG2", 9) != 0) return false;
    for (char* token = std::strtok(header + 9, " \n"); token; token = std::strtok(nullptr, " \n")) {
        if (token[0] == 'W') s.width = std::atoi(token + 1);
        if (token[0] == 'H') s.height = std::atoi(token + 1);
        if (token[0] == 'C' && std::strncmp(token + 1, "420", 3) != 0) {
            std::fprintf(stderr, "only 4:2:0 YUV4MPEG2 input is read\n");
            return false;
        }
    }
    s.y4m = true;
    return s.width > 0 && s.height > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string preset = "dvd", input, output, size;
    bool ntsc = false;
    double bitrate = 0;
    int frames = 50, level = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--preset") preset = value();
        else if (a == "--ntsc") ntsc = true;
        else if (a == "--bitrate") bitrate = std::atof(value().c_str());
        else if (a == "--frames") frames = std::atoi(value().c_str());
        else if (a == "--size") size = value();
        else if (a == "--input") input = value();
        else if (a == "--level") level = std::atoi(value().c_str());
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else output = a;
    }
    if (output.empty()) {
        usage();
        return 2;
    }
    const preset_name* chosen = nullptr;
    for (const preset_name& p : presets)
        if (preset == p.name) chosen = &p;
    if (!chosen) {
        std::fprintf(stderr, "unknown preset %s\n", preset.c_str());
        usage();
        return 2;
    }

    mpeg_v_settings settings;
    const char* name = vantorVideoDefaults(&settings, chosen->code, ntsc ? 0 : 1);

    source* pictures = nullptr;
    pattern_source* pattern = nullptr;
    file_source files;
    if (input.empty()) {
        const int w = settings.horizontal_size > 0 ? settings.horizontal_size : 720;
        const int h = settings.vertical_size > 0 ? settings.vertical_size : (ntsc ? 480 : 576);
        pattern = new pattern_source(w, h, frames);
        pictures = pattern;
    } else {
        files.file = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
        if (!files.file) {
            std::perror(input.c_str());
            return 1;
        }
        if (!size.empty()) {
            if (std::sscanf(size.c_str(), "%dx%d", &files.width, &files.height) != 2) {
                usage();
                return 2;
            }
        } else if (!open_y4m(files)) {
            std::fprintf(stderr, "%s: not a 4:2:0 YUV4MPEG2 stream (use --size for raw I420)\n", input.c_str());
            return 1;
        }
        pictures = &files;
    }
    if (settings.horizontal_size <= 0) settings.horizontal_size = pictures->width;
    if (settings.vertical_size <= 0) settings.vertical_size = pictures->height;
    if (level >= 0) vantorVideoPerformance(&settings, 0, level);
    if (bitrate > 0) {
        if (settings.bit_rate_mode == BIT_RATE_MODE_CBR) {
            settings.bit_rate = bitrate;
            if (settings.max_bit_rate < bitrate) settings.max_bit_rate = bitrate;
        } else {
            settings.avg_bit_rate = bitrate;
            if (settings.max_bit_rate < bitrate) settings.max_bit_rate = bitrate;
            if (settings.min_bit_rate > bitrate) settings.min_bit_rate = 0;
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

    video_encoder* encoder = vantorVideoNew(get_resource_quiet, &settings, nullptr, -1, 0, 0);
    if (!encoder || vantorVideoInit(encoder, &out.stream, 0, nullptr) != 0) {
        std::fprintf(stderr, "cannot start the encoder\n");
        return 1;
    }
    std::fprintf(stderr, "%s: %dx%d -> %s\n", name ? name : "MPEG", settings.horizontal_size, settings.vertical_size,
                 output.c_str());
    std::vector<uint8_t> picture;
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    int status = 0;
    while (pictures->next(picture)) {
        status = vantorVideoPutFrame(encoder, picture.data(), pictures->width, uint32_t(pictures->width),
                                     uint32_t(pictures->height), FOURCC_I420, 0, nullptr);
        if (status != 0) break;
        ++count;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\rpictures: %d  %.1f pictures/s", count, seconds > 0 ? count / seconds : 0.0);
    }
    std::fprintf(stderr, "\n");
    vantorVideoDone(encoder, status != 0 ? 1 : 0);
    vantorVideoFree(encoder);
    delete pattern;
    if (files.file && files.file != stdin) std::fclose(files.file);
    const bool failed = out.failed || std::fclose(out.file) != 0;
    if (status != 0 || failed) {
        std::fprintf(stderr, "encoding failed (%d)\n", status);
        return 1;
    }
    return 0;
}
