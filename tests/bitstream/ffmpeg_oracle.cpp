/*
 * Runs the ffmpeg and ffprobe programs on an elementary stream and turns their output into frames,
 * picture types or header values. Each query writes the stream to a temporary directory of its
 * own, runs a shell command that sends results and messages to files there, and reads them back
 * before the directory is removed. Without the tools the results hold errors or are empty, so
 * ffmpeg_available should be asked first.
 */
#include "ffmpeg_oracle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bitstream_test {

namespace {

constexpr const char* FFMPEG = "/usr/bin/ffmpeg";
constexpr const char* FFPROBE = "/usr/bin/ffprobe";

// Temporary files removed with the object.
struct temp_dir {
    std::filesystem::path path;
    temp_dir()
    {
        // The process id separates test programs running at once, and the counter separates
        // objects within one program, also across threads.
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("kolvane-ffmpeg-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};

void write_file(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command; the exit status.
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    // -1 stands for a command that did not exit normally, which keeps a killed run apart from
    // status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ffmpeg_available()
{
    return access(FFMPEG, X_OK) == 0 && access(FFPROBE, X_OK) == 0;
}

decoded_stream ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height, bool chroma_422)
{
    temp_dir dir;
    const std::string in = dir.file("in.mpv"), out = dir.file("out.yuv"), log = dir.file("log.txt");
    write_file(in, stream);
    // Errors are fatal and the log level is error, so a good stream leaves the log empty.
    // Renumbered timestamps with passthrough stop ffmpeg from dropping or repeating pictures to
    // keep a rate.
    const std::string command = std::string(FFMPEG) +
                                " -nostdin -nostats -hide_banner -v error -xerror -err_detect explode -threads 1 -f mpegvideo -i " +
                                in + " -vf setpts=N -fps_mode passthrough -f rawvideo -pix_fmt " + (chroma_422 ? "yuv422p" : "yuv420p") + " -y " + out +
                                " 2> " + log;
    decoded_stream d;
    d.width = width;
    d.height = height;
    d.chroma_422 = chroma_422;
    const int status = run(command);
    d.errors = read_text(log);
    d.ok = status == 0 && d.errors.empty();
    const std::string raw = read_text(out);
    // 720 x 576 gives 414720 + 2 * 360 * 288 = 622080 bytes in 4:2:0, and 829440 in 4:2:2.
    const size_t frame_size = static_cast<size_t>(width) * height + 2 * static_cast<size_t>(width / 2) * (chroma_422 ? height : height / 2);
    // A size of 0 would never advance, hence the first test. An incomplete last frame is left out.
    for (size_t at = 0; frame_size && at + frame_size <= raw.size(); at += frame_size)
        d.frames.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                              raw.begin() + static_cast<std::ptrdiff_t>(at + frame_size));
    return d;
}

std::string ffprobe_picture_types(const std::vector<uint8_t>& stream)
{
    temp_dir dir;
    const std::string in = dir.file("in.mpv"), out = dir.file("types.txt");
    write_file(in, stream);
    run(std::string(FFPROBE) + " -v error -f mpegvideo -show_entries frame=pict_type -of csv=p=0 " + in + " > " + out +
        " 2>/dev/null");
    std::string types;
    for (char c : read_text(out))
        if (c == 'I' || c == 'P' || c == 'B') types += c;
    return types;
}

std::string ffmpeg_trace_headers(const std::vector<uint8_t>& stream)
{
    temp_dir dir;
    const std::string in = dir.file("in.mpv"), log = dir.file("trace.txt");
    write_file(in, stream);
    run(std::string(FFMPEG) + " -nostdin -hide_banner -v info -f mpegvideo -i " + in +
        " -c:v copy -bsf:v trace_headers -f null - 2> " + log);
    return read_text(log);
}

// A line counts when it has the field name between spaces and a later equals sign; the number
// after the last one is taken. The spaces keep a field from matching a longer name that contains
// it.
std::vector<long> traced_values(const std::string& trace, const std::string& field)
{
    std::vector<long> values;
    std::istringstream lines(trace);
    std::string line;
    const std::string key = " " + field + " ";
    while (std::getline(lines, line)) {
        if (line.find("[trace_headers") == std::string::npos) continue;
        const size_t at = line.find(key);
        const size_t eq = line.rfind(" = ");
        if (at == std::string::npos || eq == std::string::npos || eq < at) continue;
        values.push_back(std::strtol(line.c_str() + eq + 3, nullptr, 10));
    }
    return values;
}

}  // namespace bitstream_test
