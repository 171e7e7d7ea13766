// Writing a pre-encoded picture through: a new picture header with the
// encoder's temporal_reference, type and vbv_delay, then the picture's own
// coded data unchanged (but for top_field_first under pulldown).
#pragma once

#include <cstdint>

struct bit_writer;
struct coding_view;
struct unit_marks;

// Writes the coded picture data[0..size), which starts with its picture
// start code, into w, with the picture header of the view's picture; the
// picture's unit marks go to marks. Only the picture is written: the data
// ends before a start code that belongs to no picture (a sequence header or
// end, a GOP header, the next picture). 0, or 2 when the output stream
// refuses the data (its message has been reported). The data is changed in
// place when top_field_first is patched.
int32_t put_raw_hdr(bit_writer* w, const coding_view& view, unit_marks& marks, uint8_t* data, int32_t size);

// The bytes of data[0..size) that belong to the picture starting at data[0].
uint32_t raw_picture_extent(const uint8_t* data, uint32_t size);
