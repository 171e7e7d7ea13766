/*
 * Checks encoded streams by handing them to ffmpeg, ffprobe and mpeg2dec and reading back what
 * they report. Each decoding or probing function writes the stream into its own temp_dir, runs a
 * shell command whose output is redirected there, and parses that output before the directory is
 * deleted on return. Both picture decoders deliver frames in the same planar layout, cropped to
 * the requested size, so psnr and max_difference can compare them byte by byte.
 */
#include "ffmpeg_oracle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace oracle {

temp_dir::temp_dir()
{
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char name[] = "/tmp/kolvane-oracle-XXXXXX";
    if (mkdtemp(name)) path = name;
}

temp_dir::~temp_dir()
{
    // The path stays empty when no directory was made, and then there is nothing to remove.
    if (!path.empty()) {
        const std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::perror("rm");
    }
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    // Opening at the end makes tellg give the file size; the seek back to 0 must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// std::system returns a wait status, not an exit code. A shell that exits with 3 gives 3 here, and
// one that did not exit normally gives -1, so comparing with 0 covers both kinds of failure.
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// mpeg2dec has no switch that silences it: besides its banner it prints a
// summary and, every half second of decoding, a progress line ending in a
// carriage return, so what it prints depends on how fast the machine is.
// Only its diagnostics count: the words of its error messages (a failed
// set-up, a bad stream or sync byte, a file it could not open) and the
// state it names INVALID in its verbose dump. Its dump starts each line with
// a hexadecimal offset, so no marker is made of hexadecimal digits alone.
bool mpeg2dec_reports_error(const std::string& log)
{
    // The missing first letter lets "rror" match both "Error" and "error".
    static constexpr const char* markers[] = {"rror",      "INVALID", "Invalid", "failed",       "bad stream",
                                              "bad sync",  "could not", "Can not", "Cannot", "cannot",
                                              "not supported", "not system stream"};
    for (const char* marker : markers)
        if (log.find(marker) != std::string::npos) return true;
    return false;
}

bool tool_exists(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return run(command) == 0;
}

}  // namespace

bool ffmpeg_available()
{
    // A static local, so the shell lookup happens once per process and later calls reuse the
    // answer.
    static const bool found = tool_exists("ffmpeg") && tool_exists("ffprobe");
    return found;
}

bool mpeg2dec_available()
{
    static const bool found = tool_exists("mpeg2dec");
    return found;
}

// Size of one planar picture, luma followed by two chroma planes. At 352x288 luma is 101376 bytes;
// format 1 adds two planes of 25344 for 152064 in all, and other formats add two of 50688 for
// 202752.
size_t decoded_video::frame_bytes() const
{
    const size_t luma = size_t(width) * height;
    const size_t chroma = chroma_format == 1 ? luma / 4 : luma / 2;
    return luma + 2 * chroma;
}

decoded_video ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height, int chroma_format)
{
    decoded_video result;
    result.width = width;
    result.height = height;
    result.chroma_format = chroma_format;
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", out = dir.path + "/out.yuv", log = dir.path + "/log.txt";
    if (!write_file(in, stream)) return result;
    const char* format = chroma_format == 2 ? "yuv422p" : "yuv420p";
    // The options make ffmpeg strict: -xerror and explode turn stream damage into a failure, and
    // the error log level keeps the log empty on a good run. Passthrough stops ffmpeg from
    // repeating or dropping pictures to hold a frame rate, so the frame count is that of the
    // decoded pictures.
    const std::string command = "ffmpeg -hide_banner -nostdin -nostats -loglevel error -xerror -err_detect explode -f mpegvideo -i '" + in +
                                "' -fps_mode passthrough -f rawvideo -pix_fmt " + format + " -y '" + out + "' 2>'" + log + "'";
    const int status = run(command);
    result.log = read_text(log);
    const std::vector<uint8_t> bytes = read_file(out);
    const size_t size = result.frame_bytes();
    // The test on size keeps a zero-sized picture from looping forever, and an incomplete picture
    // at the end is left out.
    for (size_t offset = 0; size && offset + size <= bytes.size(); offset += size)
        result.frames.emplace_back(bytes.begin() + long(offset), bytes.begin() + long(offset + size));
    // A message in the log fails the decode even when the exit status is 0.
    result.ok = status == 0 && result.log.empty();
    return result;
}

std::string ffprobe_picture_types(const std::vector<uint8_t>& stream)
{
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", out = dir.path + "/types.txt";
    if (!write_file(in, stream)) return {};
    // The exit status is not looked at; the loop below keeps just the letters I, P and B, which
    // drops line ends and separators.
    run("ffprobe -v error -f mpegvideo -show_entries frame=pict_type -of csv=p=0 '" + in + "' >'" + out + "' 2>/dev/null");
    std::string types;
    for (char c : read_text(out))
        if (c == 'I' || c == 'P' || c == 'B') types += c;
    return types;
}

mpeg2dec_result mpeg2dec_decode(const std::vector<uint8_t>& stream)
{
    mpeg2dec_result result;
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", log = dir.path + "/log.txt";
    if (!write_file(in, stream)) return result;
    // -o null decodes without output; -v prints a line per picture.
    const int status = run("cd '" + dir.path + "' && mpeg2dec -v -o null '" + in + "' >'" + log + "' 2>&1");
    result.log = read_text(log);
    std::istringstream lines(result.log);
    std::string line;
    while (std::getline(lines, line)) {
        // "PICTURE " is eight characters long, so the type letter sits at offset 8; likewise the
        // number follows the seven characters of "fields ". A picture line without a field count
        // records 0, which keeps the fields list in step with the frame count.
        const size_t picture = line.find("PICTURE ");
        if (picture != std::string::npos) {
            ++result.frames;
            if (picture + 8 < line.size()) result.types += line[picture + 8];
            const size_t fields = line.find("fields ");
            result.fields.push_back(fields == std::string::npos ? 0 : std::atoi(line.c_str() + fields + 7));
        }
    }
    result.ok = status == 0 && !mpeg2dec_reports_error(result.log);
    return result;
}

decoded_video mpeg2dec_decode_pictures(const std::vector<uint8_t>& stream, int width, int height, int chroma_format)
{
    decoded_video result;
    result.width = width;
    result.height = height;
    result.chroma_format = chroma_format;
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", out = dir.path + "/out.pgm", log = dir.path + "/log.txt";
    if (!write_file(in, stream)) return result;
    // Pictures go to standard output and messages to standard error, and they need separate files
    // because the picture file is parsed as binary.
    const int status = run("cd '" + dir.path + "' && mpeg2dec -o pgmpipe '" + in + "' >'" + out + "' 2>'" + log + "'");
    result.log = read_text(log);
    const bool error = mpeg2dec_reports_error(result.log);
    // Each picture: "P5\n<w> <h>\n255\n", then the luma rows of the coded
    // size and below them each chroma row as Cb and Cr side by side.
    const std::vector<uint8_t> bytes = read_file(out);
    const int chroma_w = width / 2, chroma_h = chroma_format == 2 ? height : height / 2;
    size_t at = 0;
    while (at + 3 < bytes.size()) {
        int w = 0, h = 0, maxval = 0, consumed = 0;
        // sscanf needs a terminated string, which the raw bytes are not, so a short copy of the
        // header region is scanned instead.
        const std::string head(reinterpret_cast<const char*>(bytes.data() + at), std::min<size_t>(32, bytes.size() - at));
        // %n does not count toward the return value, so 3 means that all three numbers were read.
        if (std::sscanf(head.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || maxval != 255) break;
        // One whitespace byte separates the header from the samples. For "P5", "352 432" and "255"
        // on their lines, consumed is 14 and the samples start 15 bytes in.
        at += size_t(consumed) + 1;
        // The image height covers luma and chroma rows together. For 4:2:0, 288 luma rows and 144
        // chroma rows make 432, and 432 * 2 / 3 gives back 288; for 4:2:2 the chroma rows equal
        // the luma rows, so half is luma.
        const int coded_h = chroma_format == 2 ? h / 2 : h * 2 / 3;
        // The coded size may exceed the requested one, since MPEG-2 codes whole macroblocks: 1080
        // rows are coded as 1088. A smaller picture or a truncated one ends the parse.
        if (at + size_t(w) * size_t(h) > bytes.size() || w < width || coded_h < height) break;
        const uint8_t* p = bytes.data() + at;
        std::vector<uint8_t> frame;
        frame.reserve(result.frame_bytes());
        // Rows are w bytes apart but only width bytes are kept, which crops the padding on the
        // right.
        for (int y = 0; y < height; ++y) frame.insert(frame.end(), p + size_t(y) * w, p + size_t(y) * w + width);
        const uint8_t* chroma = p + size_t(coded_h) * w;
        // Cb and Cr share each row, so two sweeps are needed to collect the whole Cb plane before
        // the Cr plane, as ffmpeg's planar output has them.
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < chroma_h; ++y) {
                const uint8_t* row = chroma + size_t(y) * w + size_t(plane) * (w / 2);
                frame.insert(frame.end(), row, row + chroma_w);
            }
        result.frames.push_back(std::move(frame));
        at += size_t(w) * size_t(h);
    }
    // Leftover bytes mean the parse stopped early on something it could not accept, and that fails
    // the decode too.
    result.ok = status == 0 && !error && at == bytes.size();
    return result;
}

std::string ffmpeg_trace_headers(const std::vector<uint8_t>& stream)
{
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", log = dir.path + "/trace.txt";
    if (!write_file(in, stream)) return {};
    // The repeat flag matters: without it ffmpeg folds identical consecutive log lines into one
    // notice, and header fields would be lost. Stream copy passes the packets through the filter
    // without re-encoding them.
    run("ffmpeg -hide_banner -nostdin -nostats -loglevel repeat+trace -f mpegvideo -vcodec mpeg2video -i '" + in +
        "' -c copy -bsf:v trace_headers -f null - 2>'" + log + "'");
    return read_text(log);
}

std::vector<probed_frame> ffprobe_frames(const std::vector<uint8_t>& stream)
{
    std::vector<probed_frame> frames;
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", out = dir.path + "/frames.txt";
    if (!write_file(in, stream)) return frames;
    run("ffprobe -v error -f mpegvideo -show_entries frame=pict_type,interlaced_frame,top_field_first,repeat_pict "
        "-of compact=p=0 '" + in + "' >'" + out + "' 2>/dev/null");
    std::istringstream lines(read_text(out));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find('=') == std::string::npos) continue;
        probed_frame frame;
        std::istringstream items(line);
        std::string item;
        // Each line holds key=value items joined by '|'. Matching on the key makes the order of
        // the items irrelevant, and a key that is absent leaves the frame's default.
        while (std::getline(items, item, '|')) {
            const size_t eq = item.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
            if (key == "pict_type" && !value.empty()) frame.type = value[0];
            if (key == "interlaced_frame") frame.interlaced = value == "1";
            if (key == "top_field_first") frame.top_field_first = value == "1";
            if (key == "repeat_pict") frame.repeat_pict = std::atoi(value.c_str());
        }
        frames.push_back(frame);
    }
    return frames;
}

// Gives the first field of that name when a unit repeats it, and the caller's own marker when
// there is none.
int64_t header_unit::value(const std::string& field, int64_t missing) const
{
    for (const auto& [name, v] : fields)
        if (name == field) return v;
    return missing;
}

// Rebuilds header units from the flat log: a line of text starts a unit, and the lines beginning
// with a digit that follow it become its fields. Log lines without the filter's tag are ignored.
std::vector<header_unit> parse_trace_headers(const std::string& trace)
{
    std::vector<header_unit> units;
    std::istringstream lines(trace);
    std::string line;
    bool in_packets = false;
    while (std::getline(lines, line)) {
        const size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos) continue;
        const size_t close = line.find("] ", tag);
        if (close == std::string::npos) continue;
        const std::string text = line.substr(close + 2);
        // Headers logged before the first packet are skipped, so the units returned come from the
        // packets alone.
        if (text.rfind("Packet:", 0) == 0) {
            in_packets = true;
            continue;
        }
        if (!in_packets || text.empty()) continue;
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            // "<bit position> <name> <bits> = <value>"
            std::istringstream words(text);
            std::string position, name;
            words >> position >> name;
            // The value follows the last " = " on the line: "32 temporal_reference 0000000101 = 5"
            // yields the name temporal_reference and the value 5. A field that arrives before any
            // unit has no owner and is dropped.
            const size_t eq = text.rfind(" = ");
            if (units.empty() || eq == std::string::npos) continue;
            units.back().fields.emplace_back(name, std::strtoll(text.c_str() + eq + 3, nullptr, 10));
        } else {
            units.push_back({text, {}});
        }
    }
    return units;
}

// Peak signal-to-noise ratio in dB over n 8-bit samples. If every sample is off by one, the mean
// square error is 1 and the result is about 48.1.
double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Identical input would divide by zero, so it gets a fixed high score that still passes
    // "greater than" checks.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Complements psnr, whose average can hide one badly wrong sample among many good ones; an empty
// range gives 0.
int max_difference(const uint8_t* a, const uint8_t* b, size_t n)
{
    int worst = 0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace oracle
