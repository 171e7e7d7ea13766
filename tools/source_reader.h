// Picture sources of kolvane_encode: YUV4MPEG2 and raw I420 from a file or a
// pipe. Each picture is handed on in a layout the library reads: I420 of even
// width and height (odd sources get their last column or row repeated), or,
// for 4:2:2 sources, packed YUY2.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host_picture_buffer.h"

enum class source_chroma { c420, c422 };

// What the source says of its pictures; zero fields are not known.
struct source_format {
    int width = 0, height = 0;
    int rate_num = 0, rate_den = 0;
    char interlace = 0; // 'p', 't', 'b', 'm', '?' as YUV4MPEG2 writes it; 0: not given
    int sar_num = 0, sar_den = 0;
    source_chroma chroma = source_chroma::c420;
    bool y4m = false;
};

enum class read_status { picture, end, truncated, bad_frame_header, read_error, interrupted };

struct byte_reader;

class picture_source_file {
public:
    // stop: set by the signal handler; a read it interrupts gives up.
    explicit picture_source_file(const std::atomic<bool>* stop) : stop_(stop) {}
    ~picture_source_file();
    picture_source_file(const picture_source_file&) = delete;
    picture_source_file& operator=(const picture_source_file&) = delete;

    // Opens path ("-": standard input). raw_width > 0 reads raw I420 of that
    // size, else a YUV4MPEG2 header. False after an error message.
    bool open(const std::string& path, int raw_width, int raw_height);
    const source_format& format() const { return format_; }
    read_status next(host_picture_buffer& picture);
    // Bytes of the picture a truncated read ended in, and the bytes it needs.
    size_t partial_bytes() const { return partial_; }
    size_t picture_bytes() const { return frame_bytes_; }

private:
    bool read_y4m_header();
    const std::atomic<bool>* stop_;
    byte_reader* in_ = nullptr;
    int fd_ = -1;
    bool own_fd_ = false;
    source_format format_;
    size_t frame_bytes_ = 0, partial_ = 0;
    std::vector<uint8_t> staging_;
};
