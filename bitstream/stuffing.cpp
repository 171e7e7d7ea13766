/*
 * Pads the bitstream with whole zero bytes; the alignment bits are left out of the returned count.
 */
#include "bitstream/stuffing.h"

#include "bitstream/bit_writer.h"

uint32_t put_stuffing(bit_writer* w, int32_t bytes)
{
    bw_align(w);
    if (bytes <= 0) return 0;
    bw_put_repeat(w, bytes, 0);
    return uint32_t(bytes);
}
