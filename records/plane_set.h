// The seven plane pointers through which motion estimation, prediction and
// picture coding see a picture.
#pragma once

#include <cstdint>

// Pointers to the first picture line of each plane. Luma planes have the
// luma stride (the padded width), chroma planes the chroma stride.
struct plane_set {
    uint8_t* source[3];  // Y, Cb, Cr of the picture's source
    uint8_t* recon[3];   // Y, Cb, Cr of its reconstruction
    // The search's prefilter plane of the source luma, or null: 16x8 box
    // means per field, or (at the levels that walk every position) 16-bit
    // 16x16 block sums.
    uint8_t* mean;
};

static_assert(sizeof(plane_set) == 7 * sizeof(uint8_t*), "plane_set holds seven plane pointers");
