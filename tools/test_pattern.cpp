/*
 * Computes each picture from the frame number and position alone, with no state between calls, so
 * equal arguments give equal pictures. The planes lie back to back in one buffer: luma, then Cb,
 * then Cr.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cmath>

void draw_test_pattern(int width, int height, int frame, host_picture_buffer& p)
{
    const int w = width, h = height, cw = w / 2, ch = h / 2;
    // For 16x16 this is 256 + 2 * 64 = 384 bytes.
    p.data.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    p.fourcc = 0x30323449; // "I420"
    p.width = p.stride = w;
    p.height = h;
    const double t = frame;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Content moves 2.5 pixels left and 1.5 up per frame.
            const double u = x + 2.5 * t, v = y + 1.5 * t;
            const double value = 128 + 50 * std::sin(u * 0.07) * std::cos(v * 0.05) + 30 * std::sin((u + v) * 0.19) +
                                 ((int(u) / 32 + int(v) / 32) % 2 ? 25 : -25);
            // The sum lies within 23 to 233, so the clamp acts only if the amplitudes are raised.
            p.data[size_t(y) * w + x] = uint8_t(std::min(235.0, std::max(16.0, value)));
        }
    uint8_t* cb = p.data.data() + size_t(w) * h;
    uint8_t* cr = cb + size_t(cw) * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            cb[size_t(y) * cw + x] = uint8_t(128 + 60 * std::sin((x + t) * 0.05));
            cr[size_t(y) * cw + x] = uint8_t(128 + 60 * std::cos((y - t) * 0.04));
        }
}
