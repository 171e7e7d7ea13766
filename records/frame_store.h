// A planar picture store: three planes in one block, each with a spare line
// above and below. The pipeline allocates the stores (encoder/frame_buffer.h);
// motion estimation, prediction and picture coding read their planes.
#pragma once

#include <cstdint>

struct plane_desc {
    uint8_t* pointer;  // first picture line
    uint32_t stride;
    uint32_t width;
    uint32_t height;
};

struct frame_buffer {
    uint8_t* memory;
    uint64_t size;
    uint8_t* y_base;
    uint8_t* cb_base;
    uint8_t* cr_base;
    plane_desc y;
    plane_desc cb;
    plane_desc cr;
};
