/*
 * Turns the bytes of a file or pipe into pictures the encoder can take. Opening settles the
 * format, from a YUV4MPEG2 header or a given raw size, and allocates one staging buffer for a
 * whole source frame; reading may start only after that succeeded. Each read fills the staging
 * buffer in the source's planar layout, then copies it into the caller's picture with padded, even
 * sides. The buffered reader underneath serves header lines from its buffer and sends the bulk of
 * the picture data straight to its destination. Waits end early when the shared stop flag is set.
 */
#include "source_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <new>
#include <unistd.h>

#include "tool_messages.h"

namespace {

constexpr int min_side = 16, max_side = 16384;
constexpr size_t max_header_line = 4096;

// error also stands for a line over its limit; end means that the descriptor gave no more bytes,
// even if part of the request had arrived.
enum class fill_result { done, end, error, interrupted };

} // namespace

// Buffered reads from a descriptor that give up when a stop was asked for
// while a read waited (the signal handler leaves read with EINTR).
struct byte_reader {
    // fd and stop stay first because open builds this aggregate from those two values in that
    // order. The descriptor is borrowed: picture_source_file closes it.
    int fd;
    const std::atomic<bool>* stop;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    // The unread bytes are [begin, end) of buffer; equal values mean it is empty.
    size_t begin = 0, end = 0;
    bool failed = false;

    // Reads up to n bytes straight from the descriptor; 0 at the end. The
    // wait for data is the one place where SIGINT and SIGTERM get through.
    fill_result raw_read(uint8_t* to, size_t n, size_t& got)
    {
        // The mask for the wait is the thread's own less the two stop signals. ppoll swaps it in
        // and out atomically, so a signal cannot slip in between unblocking and waiting.
        sigset_t waiting;
        pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
        sigdelset(&waiting, SIGINT);
        sigdelset(&waiting, SIGTERM);
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (::ppoll(&ready, 1, nullptr, &waiting) < 0) {
                if (errno != EINTR) return fill_result::error;
                if (stop && stop->load()) return fill_result::interrupted;
                // Another signal's handler ran, so the wait starts again.
                continue;
            }
            // A hang-up or a descriptor error ends the wait too; read then tells them apart by
            // returning 0 or failing.
            const ssize_t r = ::read(fd, to, n);
            if (r >= 0) {
                got = size_t(r);
                return r == 0 ? fill_result::end : fill_result::done;
            }
            if (errno != EINTR) return fill_result::error;
            if (stop && stop->load()) return fill_result::interrupted;
        }
    }

    // Overwrites the buffer from its start, so call it only when begin equals end. After a failure
    // got is still 0 and the buffer counts as empty.
    fill_result refill()
    {
        size_t got = 0;
        const fill_result r = raw_read(buffer.data(), buffer.size(), got);
        begin = 0;
        end = got;
        return r;
    }

    // n bytes into to; count tells how many arrived before an end or error.
    fill_result read_exact(uint8_t* to, size_t n, size_t& count)
    {
        count = 0;
        // Reading a header line usually pulls picture data into the buffer, and that has to go out
        // first. If a full buffer starts with "FRAME\n", 65530 bytes are left; a 352x288 4:2:0
        // picture of 152064 bytes takes those and reads the other 86534 directly.
        const size_t buffered = std::min(n, end - begin);
        std::memcpy(to, buffer.data() + begin, buffered);
        begin += buffered;
        count = buffered;
        while (count < n) {
            size_t got = 0;
            // A pipe may deliver less than was asked for, hence the loop.
            const fill_result r = raw_read(to + count, n - count, got);
            if (r != fill_result::done) return r;
            count += got;
        }
        return fill_result::done;
    }

    // One line without its line feed; false at the end, on an error or when
    // the line is longer than limit.
    fill_result read_line(std::string& line, size_t limit)
    {
        line.clear();
        for (;;) {
            if (begin == end) {
                const fill_result r = refill();
                // Text gathered before the end stays in line; next uses it to tell a clean end
                // from a cut header.
                if (r != fill_result::done) return r;
            }
            const uint8_t* from = buffer.data() + begin;
            const void* lf = std::memchr(from, '\n', end - begin);
            const size_t n = lf ? size_t(static_cast<const uint8_t*>(lf) - from) : end - begin;
            line.append(reinterpret_cast<const char*>(from), n);
            begin += n + (lf ? 1 : 0);
            if (line.size() > limit) return fill_result::error;
            if (lf) return fill_result::done;
        }
    }
};

namespace {

// A whole number in [low, high] that fills text; false otherwise.
bool read_int(const char* text, long low, long high, int& value)
{
    // strtol reports overflow only through errno and does not clear an older value.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE || v < low || v > high) return false;
    value = int(v);
    return true;
}

// Zeros are accepted on both sides because 0:0 is how the header says that a ratio is unknown.
bool read_ratio(const char* text, int& num, int& den)
{
    const char* colon = std::strchr(text, ':');
    if (!colon) return false;
    const std::string left(text, colon);
    return read_int(left.c_str(), 0, INT_MAX, num) && read_int(colon + 1, 0, INT_MAX, den);
}

struct colour_space {
    const char* tag;
    source_chroma chroma;
};
// The 4:2:0 tags differ in where the chroma samples sit, not in plane sizes, so they share one
// layout. Tags are compared whole: 420p10 matches none of them.
constexpr colour_space colour_spaces[] = {
    {"420jpeg", source_chroma::c420}, {"420mpeg2", source_chroma::c420}, {"420paldv", source_chroma::c420},
    {"420", source_chroma::c420},     {"422", source_chroma::c422},
};

// Sizes of the planes in the order they arrive, as ffmpeg writes odd sizes:
// chroma takes the halves rounded up.
size_t frame_size(const source_format& f)
{
    // At 17x17 the chroma planes are 9 wide: 4:2:0 takes 289 + 2 * 81 = 451 bytes, 4:2:2 takes 289
    // + 2 * 153 = 595.
    const size_t w = size_t(f.width), h = size_t(f.height), cw = (w + 1) / 2;
    const size_t ch = f.chroma == source_chroma::c420 ? (h + 1) / 2 : h;
    return w * h + 2 * cw * ch;
}

// I420 of even size from planes of ffmpeg's layout; odd sources repeat their
// last column and row.
void lay_out_420(const uint8_t* src, int w, int h, host_picture_buffer& p)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, ew = 2 * cw, eh = 2 * ch;
    p.data.resize(size_t(ew) * eh + 2 * size_t(cw) * ch);
    uint8_t* y = p.data.data();
    for (int r = 0; r < eh; ++r) {
        // With h = 17, eh is 18 and row 17 copies row 16 again.
        const uint8_t* from = src + size_t(std::min(r, h - 1)) * w;
        uint8_t* to = y + size_t(r) * ew;
        std::memcpy(to, from, size_t(w));
        if (ew > w) to[w] = from[w - 1];
    }
    // Chroma needs no padding: its planes were already rounded up to half of the even size, so
    // both are copied in one block, in I420's order.
    std::memcpy(y + size_t(ew) * eh, src + size_t(w) * h, 2 * size_t(cw) * ch);
    p.fourcc = 0x30323449; // "I420"
    p.width = p.stride = ew;
    p.height = eh;
}

// Packed YUY2 of even size from planar 4:2:2.
void lay_out_422(const uint8_t* src, int w, int h, host_picture_buffer& p)
{
    const int cw = (w + 1) / 2, ew = 2 * cw, eh = h + (h & 1);
    p.data.resize(size_t(ew) * 2 * eh);
    const uint8_t* cb = src + size_t(w) * h;
    const uint8_t* cr = cb + size_t(cw) * h;
    for (int r = 0; r < eh; ++r) {
        // Chroma has full height in 4:2:2, so an odd last row is repeated for all three planes.
        const int sr = std::min(r, h - 1);
        const uint8_t* y = src + size_t(sr) * w;
        uint8_t* to = p.data.data() + size_t(r) * ew * 2;
        for (int i = 0; i < cw; ++i) {
            to[4 * i] = y[2 * i];
            to[4 * i + 1] = cb[size_t(sr) * cw + i];
            // With w = 17 the last pair has i = 8 and would read pel 17; the limit repeats pel 16.
            to[4 * i + 2] = y[std::min(2 * i + 1, w - 1)];
            to[4 * i + 3] = cr[size_t(sr) * cw + i];
        }
    }
    p.fourcc = 0x32595559; // "YUY2"
    p.width = ew;
    p.height = eh;
    p.stride = 2 * ew;
}

} // namespace

picture_source_file::~picture_source_file()
{
    // Standard input is never marked as owned and stays open.
    delete in_;
    if (own_fd_) ::close(fd_);
}

bool picture_source_file::open(const std::string& path, int raw_width, int raw_height)
{
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY);
        if (fd_ < 0) {
            tool_error("%s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        own_fd_ = true;
    }
    // open expects a fresh object, as it replaces fd_ and in_ without releasing earlier ones.
    in_ = new byte_reader{fd_, stop_};
    // Raw input keeps the defaults of format_: 4:2:0, with rate, scan and aspect unknown.
    if (raw_width > 0) {
        format_.width = raw_width;
        format_.height = raw_height;
    } else if (!read_y4m_header()) {
        return false;
    }
    frame_bytes_ = frame_size(format_);
    try {
        staging_.resize(frame_bytes_);
    } catch (const std::bad_alloc&) {
        tool_error("no memory for a %dx%d picture", format_.width, format_.height);
        return false;
    }
    return true;
}

bool picture_source_file::read_y4m_header()
{
    std::string line;
    if (in_->read_line(line, max_header_line) != fill_result::done || line.rfind("YUV4MPEG2", 0) != 0 ||
        (line.size() > 9 && line[9] != ' ')) {
        tool_error("the input is not a YUV4MPEG2 stream (give --size WxH for raw I420)");
        return false;
    }
    format_.y4m = true;
    bool have_w = false, have_h = false;
    std::string colour = "420jpeg";
    // The magic takes 9 characters and a space, so tags start at 10; a line with the magic alone
    // skips the loop and fails for want of a size.
    size_t at = 10;
    while (at < line.size()) {
        size_t stop = line.find(' ', at);
        if (stop == std::string::npos) stop = line.size();
        const std::string token = line.substr(at, stop - at);
        at = stop + 1;
        // Two spaces in a row give an empty token, which has no value to point at.
        if (token.empty()) continue;
        const char* v = token.c_str() + 1;
        bool ok = true;
        switch (token[0]) {
        case 'W': ok = have_w = read_int(v, 1, INT_MAX, format_.width); break;
        case 'H': ok = have_h = read_int(v, 1, INT_MAX, format_.height); break;
        case 'F': ok = read_ratio(v, format_.rate_num, format_.rate_den); break;
        case 'A': ok = read_ratio(v, format_.sar_num, format_.sar_den); break;
        case 'I': ok = token.size() == 2 && std::strchr("ptbm?", token[1]); format_.interlace = token[1]; break;
        case 'C': colour = v; break;
        default: break; // X comments and tags of later versions
        }
        if (!ok) {
            tool_error("YUV4MPEG2 header: bad value %s", token.c_str());
            return false;
        }
    }
    if (!have_w || !have_h) {
        tool_error("YUV4MPEG2 header without a picture size (W and H)");
        return false;
    }
    if (format_.width < min_side || format_.width > max_side || format_.height < min_side ||
        format_.height > max_side) {
        tool_error("YUV4MPEG2 picture size %dx%d: the library codes %d to %d pels a side", format_.width,
                   format_.height, min_side, max_side);
        return false;
    }
    const colour_space* space = nullptr;
    for (const colour_space& c : colour_spaces)
        if (colour == c.tag) space = &c;
    if (!space) {
        tool_error("YUV4MPEG2 colour space C%s is not read: 8-bit 4:2:0 (C420, C420jpeg, C420mpeg2, "
                   "C420paldv) and 4:2:2 (C422) are",
                   colour.c_str());
        return false;
    }
    format_.chroma = space->chroma;
    return true;
}

read_status picture_source_file::next(host_picture_buffer& picture)
{
    partial_ = 0;
    if (format_.y4m) {
        std::string line;
        const fill_result r = in_->read_line(line, max_header_line);
        if (r == fill_result::interrupted) return read_status::interrupted;
        if (r == fill_result::error) return read_status::read_error;
        // The input may end only between pictures; a partial FRAME line counts as truncated.
        if (r == fill_result::end) return line.empty() ? read_status::end : read_status::truncated;
        if (line.rfind("FRAME", 0) != 0 || (line.size() > 5 && line[5] != ' '))
            return read_status::bad_frame_header;
    }
    size_t count = 0;
    const fill_result r = in_->read_exact(staging_.data(), frame_bytes_, count);
    partial_ = count;
    if (r == fill_result::interrupted) return read_status::interrupted;
    if (r == fill_result::error) return read_status::read_error;
    // After a FRAME header even zero bytes are a truncated picture, while raw input ends cleanly
    // on a picture boundary.
    if (r == fill_result::end)
        return count == 0 && !format_.y4m ? read_status::end : read_status::truncated;
    if (format_.chroma == source_chroma::c420)
        lay_out_420(staging_.data(), format_.width, format_.height, picture);
    else
        lay_out_422(staging_.data(), format_.width, format_.height, picture);
    return read_status::picture;
}
