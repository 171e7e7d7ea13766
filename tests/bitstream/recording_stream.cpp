/*
 * Turns a buffstream into a recorder: it lends a scratch chunk, appends what is confirmed to a
 * byte vector and logs calls as text. The callbacks find their object through priv, so the
 * recorder must stay alive while its stream is in use. Confirm copies from the chunk lent last, so
 * a request has to come first.
 */
#include "recording_stream.h"

#include <cstring>

namespace bitstream_test {

namespace {

recording_stream* self(buffstream* s)
{
    return static_cast<recording_stream*>(s->priv);
}

uint8_t* request(buffstream* s, uint32_t n)
{
    recording_stream* r = self(s);
    r->calls.push_back("request " + std::to_string(n));
    if (r->refuse_request) return nullptr;
    // May reallocate, so a pointer from an earlier request is dead afterwards. Bytes the caller
    // leaves unwritten come out as 0xEE.
    r->lent.assign(n, 0xEE);
    return r->lent.data();
}

uint32_t confirm(buffstream* s, uint32_t n)
{
    recording_stream* r = self(s);
    r->calls.push_back("confirm " + std::to_string(n));
    // The count returned differs from n even for n = 0, and no bytes are kept.
    if (r->short_confirm) return n == 0 ? 1 : n - 1;
    r->bytes.insert(r->bytes.end(), r->lent.begin(), r->lent.begin() + n);
    return n;
}

uint32_t chunk_size(buffstream* s)
{
    recording_stream* r = self(s);
    if (r->record_chunk_calls) r->calls.push_back("chunk_size");
    return r->chunk;
}

uint32_t auxinfo(buffstream* s, uint32_t position, uint32_t code, void* info, uint32_t size)
{
    recording_stream* r = self(s);
    r->calls.push_back("auxinfo " + std::to_string(code));
    recording_stream::aux_record a{position, code, size, r->bytes.size() + position, {}};
    if (info && size) a.info.assign(static_cast<uint8_t*>(info), static_cast<uint8_t*>(info) + size);
    r->aux.push_back(std::move(a));
    return 0;
}

}  // namespace

recording_stream::recording_stream() : recording_stream(4096) {}

recording_stream::recording_stream(uint32_t chunk_bytes) : chunk(chunk_bytes)
{
    stream.request = request;
    stream.confirm = confirm;
    stream.chunk_size = chunk_size;
    stream.auxinfo = auxinfo;
    stream.priv = this;
}

std::vector<recording_stream::aux_record> recording_stream::aux_of(uint32_t code) const
{
    std::vector<aux_record> out;
    for (const auto& a : aux)
        if (a.code == code) out.push_back(a);
    return out;
}

}  // namespace bitstream_test
