// One picture as the tool hands it to vantorVideoPutFrame.
#pragma once

#include <cstdint>
#include <vector>

struct host_picture_buffer {
    std::vector<uint8_t> data;
    uint32_t fourcc = 0;
    int width = 0, height = 0, stride = 0;
};
