// kolvane_encode: the example host. Encodes YUV4MPEG2 or raw I420 pictures,
// or a built-in moving test pattern, into an MPEG-1/MPEG-2 elementary stream.
// `kolvane_encode --help` lists the options.
//
// This file holds the main loop: the picture source, the encoder, the
// progress line and the stop on SIGINT/SIGTERM. SIGINT and SIGTERM stay
// blocked everywhere but in the waits for input, so the library's threads and
// calls are never interrupted; a signal that arrives while a picture is coded
// is taken after that picture, and the stream is closed as usual.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <sched.h>
#include <unistd.h>

#include "encode_options.h"
#include "kolvane.h"
#include "source_reader.h"
#include "source_settings.h"
#include "stream_output.h"
#include "test_pattern.h"
#include "tool_messages.h"

namespace {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2;
constexpr int pattern_pictures = 50;
constexpr auto progress_period = std::chrono::milliseconds(250);

std::atomic<bool> stop_asked{false};
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number)
{
    stop_signal = signal_number;
    stop_asked.store(true);
}

void block_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // a second signal ends the process at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A signal that came while it was blocked and no input was awaited.
bool stop_pending()
{
    if (stop_asked.load()) return true;
    sigset_t pending;
    sigpending(&pending);
    for (int sig : {SIGINT, SIGTERM})
        if (sigismember(&pending, sig)) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            int taken = 0;
            sigwait(&one, &taken);
            on_stop_signal(taken);
        }
    return stop_asked.load();
}

// --threads N above 1: the library uses as many threads as the process may
// use processors, so the process is kept to N of them.
void limit_processors(int threads)
{
    if (threads < 2) return;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < threads; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen), ++taken;
    sched_setaffinity(0, sizeof chosen, &chosen);
}

// Pictures from the input file or from the pattern.
struct picture_feed {
    picture_source_file* file = nullptr;
    int width = 0, height = 0;
    int64_t limit = -1; // -1: until the input ends
    int64_t handed = 0;

    read_status next(host_picture_buffer& picture)
    {
        if (limit >= 0 && handed >= limit) return read_status::end;
        const read_status r = file ? file->next(picture) : read_status::picture;
        if (!file) draw_test_pattern(width, height, int(handed), picture);
        if (r == read_status::picture) ++handed;
        return r;
    }
};

struct progress_meter {
    bool shown = false, terminal = false;
    double fps = 25;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last{};

    void update(int64_t pictures, uint64_t bytes, bool final)
    {
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (!final && now - last < progress_period) return;
        last = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = pictures > 0 ? double(bytes) * 8 * fps / double(pictures) : 0;
        progress_line(terminal, "%lld pictures  %.1f pictures/s  %.0f kbit/s  %.2f MB", (long long)pictures,
                      seconds > 0 ? double(pictures) / seconds : 0.0, rate / 1000, double(bytes) / 1e6);
    }
};

int stop_exit_code() { return 128 + int(stop_signal); }

// The reason a read ended, as a message; true when the input ended cleanly.
bool report_read_end(read_status r, const picture_source_file* file, int64_t pictures)
{
    switch (r) {
    case read_status::end:
    case read_status::picture:
    case read_status::interrupted: return true;
    case read_status::truncated:
        tool_warning("the input ends inside picture %lld (%zu of %zu bytes): it is left out, the %lld "
                     "pictures before it are coded",
                     (long long)pictures + 1, file->partial_bytes(), file->picture_bytes(), (long long)pictures);
        return false;
    case read_status::bad_frame_header:
        tool_error("picture %lld of the input does not begin with a YUV4MPEG2 FRAME header", (long long)pictures + 1);
        return false;
    case read_status::read_error: tool_error("reading the input failed: %s", std::strerror(errno)); return false;
    }
    return false;
}

int encode(const encode_options& o)
{
    picture_source_file file(&stop_asked);
    picture_feed feed;
    if (!o.input.empty()) {
        if (!file.open(o.input, o.raw_width, o.raw_height)) return exit_failed;
        feed.file = &file;
    }
    run_settings run;
    if (!build_settings(o, feed.file ? &file.format() : nullptr, run)) return exit_failed;
    mpeg_v_settings& s = run.settings;
    feed.width = s.horizontal_size;
    feed.height = s.vertical_size;
    feed.limit = o.frames >= 0 ? o.frames : (feed.file ? -1 : pattern_pictures);

    host_picture_buffer picture;
    read_status r = feed.next(picture);
    if (r != read_status::picture) {
        if (r == read_status::interrupted || stop_pending()) return stop_exit_code();
        report_read_end(r, feed.file, 0);
        tool_error("no pictures in the input: nothing coded");
        return exit_failed;
    }

    stream_output out;
    if (!open_stream_output(out, o.output, o.overwrite == overwrite_rule::refuse)) return exit_failed;
    limit_processors(o.threads);
    video_encoder* encoder = vantorVideoNew(library_resource, &s, nullptr, -1, 0, 0);
    if (!encoder || vantorVideoInit(encoder, &out.stream, 0, nullptr) != 0) {
        tool_error("cannot start the encoder");
        if (encoder) vantorVideoFree(encoder);
        close_stream_output(out);
        return exit_failed;
    }
    library_info_shown(true);
    tool_info("%s: %dx%d at %.5g pictures/s -> %s", run.name ? run.name : run.preset->name, s.horizontal_size,
              s.vertical_size, pictures_per_second(s.frame_rate_code),
              o.output == "-" ? "standard output" : o.output.c_str());

    progress_meter progress;
    progress.terminal = isatty(2);
    progress.shown = o.progress == progress_rule::always || (o.progress == progress_rule::when_terminal && progress.terminal);
    progress.fps = pictures_per_second(s.frame_rate_code);
    int64_t coded = 0;
    int32_t status = 0;
    bool interrupted = false;
    for (;;) {
        status = vantorVideoPutFrame(encoder, picture.data.data(), picture.stride, uint32_t(picture.width),
                                     uint32_t(picture.height), picture.fourcc, 0, nullptr);
        if (status != 0) break;
        ++coded;
        progress.update(coded, out.bytes, false);
        if (stop_pending()) {
            interrupted = true;
            break;
        }
        r = feed.next(picture);
        if (r != read_status::picture) {
            // A signal may wait still blocked while the read ran into the end
            // of a pipe that its sender closed on the same signal.
            interrupted = r == read_status::interrupted || stop_pending();
            break;
        }
    }
    const bool clean_end = status != 0 || interrupted || report_read_end(r, feed.file, coded);
    if (interrupted) tool_warning("stopped by signal %d after %lld pictures: closing the stream", int(stop_signal), (long long)coded);
    vantorVideoDone(encoder, status != 0 ? 1 : 0);
    vantorVideoFree(encoder);
    progress.update(coded, out.bytes, true);
    progress_end();
    const bool written = close_stream_output(out);
    if (!written) tool_error("writing %s failed", o.output.c_str());
    if (status != 0) tool_error("encoding failed (status %d) after %lld pictures", int(status), (long long)coded);
    if (status != 0 || !written) return exit_failed;
    if (interrupted) return stop_exit_code();
    return clean_end ? exit_ok : exit_failed;
}

} // namespace

int main(int argc, char** argv)
{
    block_stop_signals();
    encode_options options;
    switch (parse_options(argc, argv, options)) {
    case parse_result::exit_ok: return exit_ok;
    case parse_result::usage_error: return exit_usage;
    case parse_result::run: break;
    }
    try {
        return encode(options);
    } catch (const std::bad_alloc&) {
        tool_error("out of memory");
        return exit_failed;
    }
}
