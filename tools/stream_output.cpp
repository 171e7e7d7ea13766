/*
 * Backs the library's output callbacks with a stdio file: a request lends out the chunk buffer,
 * and a confirm writes its first n bytes to the file. The callbacks find their state through priv,
 * which points at the stream_output itself, so that object must stay at one address from opening
 * to closing. A failed write is remembered and makes the close report failure too.
 */
#include "stream_output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tool_messages.h"

namespace {

stream_output& self(buffstream* s) { return *static_cast<stream_output*>(s->priv); }

uint8_t* out_request(buffstream* s, uint32_t n)
{
    stream_output& out = self(s);
    // The chunk only grows, and growing may move it, so a pointer from an earlier request does not
    // outlive this call.
    if (n > out.chunk.size()) out.chunk.resize(n);
    return out.chunk.data();
}

uint32_t out_confirm(buffstream* s, uint32_t n)
{
    stream_output& out = self(s);
    if (n && std::fwrite(out.chunk.data(), 1, n, out.file) != n) {
        // Stays set for the rest of the run; bytes counts only chunks written in full.
        out.failed = true;
        return 0;
    }
    out.bytes += n;
    return n;
}

uint32_t out_chunk_size(buffstream* s) { return uint32_t(self(s).chunk.size()); }
uint32_t out_auxinfo(buffstream*, uint32_t, uint32_t, void*, uint32_t) { return 0; }

} // namespace

bool open_stream_output(stream_output& out, const std::string& path, bool refuse_existing)
{
    if (path == "-") {
        out.file = stdout;
    } else {
        // O_EXCL makes the existence test and the creation one step, so a file that appears just
        // before the open is still kept.
        const int flags = O_WRONLY | O_CREAT | (refuse_existing ? O_EXCL : O_TRUNC);
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                tool_error("%s exists: not overwritten (-n)", path.c_str());
            else
                tool_error("%s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        out.file = ::fdopen(fd, "wb");
        if (!out.file) {
            ::close(fd);
            tool_error("%s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    out.stream.request = out_request;
    out.stream.confirm = out_confirm;
    out.stream.chunk_size = out_chunk_size;
    out.stream.auxinfo = out_auxinfo;
    out.stream.priv = &out;
    return true;
}

bool close_stream_output(stream_output& out)
{
    if (!out.file) return !out.failed;
    const bool flushed = std::fflush(out.file) == 0;
    // Standard output is flushed but left open for the rest of the process.
    const bool closed = out.file == stdout ? true : std::fclose(out.file) == 0;
    out.file = nullptr;
    return flushed && closed && !out.failed;
}
