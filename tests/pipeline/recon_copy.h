// A host picture in I420 that the encoder writes a reconstructed copy into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kolvane.h"

struct recon_copy {
    host_picture picture{};
    std::vector<uint8_t> planes;
    recon_copy(int w, int h) : planes(size_t(w) * h * 3 / 2)
    {
        picture.width = w;
        picture.height = h;
        picture.fourcc = FOURCC_I420;
        picture.plane[0] = planes.data();
        picture.plane[1] = planes.data() + size_t(w) * h;
        picture.plane[2] = picture.plane[1] + size_t(w / 2) * (h / 2);
        picture.stride[0] = w;
        picture.stride[1] = picture.stride[2] = w / 2;
    }
};
