/*
 * Keeps up to eight side files of binary data behind a buffstream whose private record sits in the
 * same heap block. Creation only stores the base name; auxinfo then opens, appends to, reads,
 * rewinds, sizes and closes each numbered file, and must open a slot before any transfer. Done and
 * free both go through the same closing step, which also removes the files once a delete code has
 * set the shared flag.
 */
#include "bitstream/multipass_file.h"

#include <cstdlib>
#include <cstring>

namespace {

void* standard_malloc(uint64_t size)
{
    return std::malloc(size);
}

void standard_free(void* block)
{
    std::free(block);
}

multipass_file_data* data_of(buffstream* s)
{
    return static_cast<multipass_file_data*>(s->priv);
}

void file_name(const multipass_file_data* d, uint32_t k, char* out, size_t size)
{
    std::snprintf(out, size, "%s.md%d", d->base, static_cast<int>(k));
}

void remove_file(const multipass_file_data* d, uint32_t k)
{
    // The longest base has 2047 characters; ".md", one digit and the terminator bring it to 2052
    // bytes, within the 2064 here.
    char name[MULTIPASS_BASE_CAPACITY + 16];
    file_name(d, k, name, sizeof name);
    std::remove(name);
}

void close_all(multipass_file_data* d)
{
    // Slots become null as they close, so free can repeat this after done without closing a file
    // twice.
    for (uint32_t k = 0; k < MULTIPASS_STREAMS; ++k) {
        if (d->files[k]) {
            std::fclose(d->files[k]);
            d->files[k] = nullptr;
        }
        if (d->delete_flag) remove_file(d, k);
    }
}

uint32_t result(bool ok)
{
    return ok ? 0 : MULTIPASS_FAILURE;
}

}  // namespace

buffstream* mpfile_create(const char* base, host_malloc_fn malloc_fn, host_free_fn free_fn)
{
    if (!base || base[0] == '\0') return nullptr;
    size_t length = std::strlen(base);
    if (length >= MULTIPASS_BASE_CAPACITY) return nullptr;
    // One missing function replaces both, so the block never goes back to a different heap than it
    // came from.
    if (!malloc_fn || !free_fn) {
        malloc_fn = standard_malloc;
        free_fn = standard_free;
    }
    auto* object = static_cast<multipass_file_stream*>(malloc_fn(sizeof(multipass_file_stream)));
    if (!object) return nullptr;
    // Zeroing leaves every file slot closed, no forward stream and the delete flag clear.
    std::memset(static_cast<void*>(object), 0, sizeof *object);
    object->data.free_fn = free_fn;
    std::memcpy(object->data.base, base, length + 1);
    object->stream.auxinfo = mpfile_auxinfo;
    object->stream.done = mpfile_done;
    object->stream.free_stream = mpfile_free;
    object->stream.priv = &object->data;
    return &object->stream;
}

uint32_t mpfile_auxinfo(buffstream* stream, uint32_t k, uint32_t code, void* info, uint32_t size)
{
    multipass_file_data* d = data_of(stream);
    if (k >= MULTIPASS_STREAMS) return MULTIPASS_FAILURE;
    // Codes outside the range go to the forward stream, but only with k below eight, as that test
    // comes first.
    if (code < MULTIPASS_OPEN_WRITE || code > MULTIPASS_SIZE) {
        if (d->forward) return d->forward->auxinfo(d->forward, k, code, info, size);
        return MULTIPASS_FAILURE;
    }
    // A reference, so that opening and closing below update the slot itself.
    std::FILE*& file = d->files[k];
    switch (code) {
    case MULTIPASS_OPEN_WRITE:
    case MULTIPASS_OPEN_READ: {
        if (file) return MULTIPASS_FAILURE;
        char name[MULTIPASS_BASE_CAPACITY + 16];
        file_name(d, k, name, sizeof name);
        file = std::fopen(name, code == MULTIPASS_OPEN_WRITE ? "wb" : "rb");
        return result(file != nullptr);
    }
    case MULTIPASS_CLOSE:
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
        return 0;
    case MULTIPASS_APPEND:
        if (!file || (size && !info)) return MULTIPASS_FAILURE;
        return result(size == 0 || std::fwrite(info, size, 1, file) == 1);
    case MULTIPASS_READ:
        if (!file || (size && !info)) return MULTIPASS_FAILURE;
        // The record counts as one item: asking for 100 bytes with 60 left is a failure, not a
        // short read.
        return result(size == 0 || std::fread(info, size, 1, file) == 1);
    case MULTIPASS_REWIND:
        if (!file) return MULTIPASS_FAILURE;
        std::rewind(file);
        return 0;
    case MULTIPASS_DELETE:
        if (file) return MULTIPASS_FAILURE;
        remove_file(d, k);
        d->delete_flag = 1;
        return 0;
    case MULTIPASS_DELETE_ALL_AT_END:
        d->delete_flag = 1;
        return 0;
    case MULTIPASS_SIZE: {
        if (!file || !info) return MULTIPASS_FAILURE;
        long position = std::ftell(file);
        if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return MULTIPASS_FAILURE;
        long end = std::ftell(file);
        // Puts the position back, so that asking for the size does not disturb a pass under way.
        std::fseek(file, position, SEEK_SET);
        if (end < 0) return MULTIPASS_FAILURE;
        auto bytes = static_cast<uint32_t>(end);
        std::memcpy(info, &bytes, sizeof bytes);
        return 0;
    }
    default:
        return MULTIPASS_FAILURE;
    }
}

void mpfile_done(buffstream* stream, uint32_t abort)
{
    multipass_file_data* d = data_of(stream);
    close_all(d);
    if (d->forward && d->forward->done) d->forward->done(d->forward, abort);
}

void mpfile_free(buffstream* stream)
{
    multipass_file_data* d = data_of(stream);
    close_all(d);
    if (d->forward && d->forward->free_stream) d->forward->free_stream(d->forward);
    // The stream is the block's first member, so its address is the one malloc_fn returned. The
    // record lies in that block too, so this must come last.
    d->free_fn(reinterpret_cast<multipass_file_stream*>(stream));
}
