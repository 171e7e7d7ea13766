#include "bitstream/stuffing.h"

#include "bitstream/bit_writer.h"

uint32_t put_stuffing(bit_writer* w, int32_t bytes, int32_t alignment)
{
    const int64_t unit = alignment > 0 ? alignment : 1;
    bw_align(w);
    uint32_t written = 0;
    if (bytes > 0) {
        bw_put_repeat(w, bytes, 0);
        written += uint32_t(bytes);
    }
    const int64_t misalignment = int64_t(w->bit_count >> 3) % unit;
    if (misalignment != 0) {
        const int32_t pad = int32_t(unit - misalignment);
        bw_put_repeat(w, pad, 0);
        written += uint32_t(pad);
    }
    return written;
}
