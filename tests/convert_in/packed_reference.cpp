/*
 * Computes, one pixel at a time, the planes expected from converting a packed picture, and the
 * source bytes such a conversion may read. reference_convert clips to the common size, has
 * row_jobs pair source rows with destination rows, and fills luma and chroma from the terms that
 * pixel extracts. For one-field calls it then rebuilds the odd rows from the even ones, which must
 * already be converted. readable_bytes restates the row choice of row_jobs as conditions, so a
 * change to one has to be matched in the other.
 */
#include "convert_in/packed_reference.h"

#include <algorithm>

#include "convert_in/rgb_tables.h"
#include "kolvane.h"

namespace convert_test {

const std::vector<packed_model>& packed_models()
{
    // The four numbers after bytes per pixel are the offsets of the first Y, Cb, second Y and Cr
    // within a four-byte group. They are read for the grouped formats only, and the table pointer
    // for RGB only.
    static const std::vector<packed_model> models = {
        {"YUY2", FOURCC_YUY2, packed_kind::yuv_groups, 2, 0, 1, 2, 3, nullptr},
        {"YUYV", FOURCC_YUYV, packed_kind::yuv_groups, 2, 0, 1, 2, 3, nullptr},
        {"YuYv", FOURCC_YuYv, packed_kind::yuv_groups, 2, 0, 1, 2, 3, nullptr},
        {"UYVY", FOURCC_UYVY, packed_kind::yuv_groups, 2, 1, 0, 3, 2, nullptr},
        {"UyVy", FOURCC_UyVy, packed_kind::yuv_groups, 2, 1, 0, 3, 2, nullptr},
        {"VUYA", FOURCC_VUYA, packed_kind::vuya, 4, 0, 0, 0, 0, nullptr},
        {"BGR4", FOURCC_BGR4, packed_kind::rgb, 4, 0, 0, 0, 0, rgb_ycbcr_tab.data()},
        {"BGRA", FOURCC_BGRA, packed_kind::rgb, 4, 0, 0, 0, 0, rgb_ycbcr_tab.data()},
        {"R32C", FOURCC_R32C, packed_kind::rgb, 4, 0, 0, 0, 0, rgb_studio_ycbcr_tab.data()},
        {"BGR3", FOURCC_BGR3, packed_kind::rgb, 3, 0, 0, 0, 0, rgb_ycbcr_tab.data()},
        {"R24C", FOURCC_R24C, packed_kind::rgb, 3, 0, 0, 0, 0, rgb_studio_ycbcr_tab.data()},
    };
    return models;
}

// Centres a wider source and starts at 0 otherwise, which also avoids unsigned wrap-around.
// Grouped formats round down to an even pixel: 726 into 720 gives 3, which becomes 2.
uint32_t first_pixel(const packed_model& model, uint32_t src_width, uint32_t dst_width)
{
    uint32_t x = src_width > dst_width ? (src_width - dst_width) / 2 : 0;
    if (model.kind == packed_kind::yuv_groups)
        x -= x % 2;
    return x;
}

namespace {

// Per-pixel quantities: luma, and the chroma contribution of the pixel (the
// raw sample for the Y'CbCr formats, the fixed-point term for RGB).
struct pixel_terms {
    uint32_t y, cb, cr;
};

pixel_terms pixel(const packed_model& m, const uint8_t* row, uint32_t x)
{
    switch (m.kind) {
    case packed_kind::yuv_groups: {
        // Two pixels share one group, so pixel 5 reads group 2 at byte 8 and takes the second Y.
        // Both pixels of a pair report the same Cb and Cr.
        const uint8_t* g = row + 4 * (x / 2);
        return {g[x % 2 ? m.y1 : m.y0], g[m.cb], g[m.cr]};
    }
    case packed_kind::vuya: {
        const uint8_t* p = row + 4 * x;
        return {p[2], p[1], p[0]};
    }
    case packed_kind::rgb: {
        const uint8_t* p = row + 3 * x + (m.bytes_per_pixel == 4 ? x : 0);
        const uint32_t b = p[0], g = p[1], r = p[2];
        const uint32_t* t = m.table;
        // Each component value has four words in the table. Adding the first three kinds, one per
        // component, yields luma in the top 8 bits and the Cr term in the low 16.
        const uint32_t s = t[4 * r] + t[4 * g + 1] + t[4 * b + 2];
        // The fourth word packs three Cb fields: bits 0 to 10 for red, 11 to 21 for green at
        // weight 2, and 22 to 31 for blue at weight 4.
        const uint32_t cb_term = (t[4 * r + 3] & 0x7FF) + 2 * ((t[4 * g + 3] >> 11) & 0x7FF) +
                                 4 * (t[4 * b + 3] >> 22);
        return {s >> 24, cb_term, s & 0xFFFF};
    }
    }
    return {};
}

// Chroma of pair i from two rows (4:2:0) or one (4:2:2); plane 1 Cb, 2 Cr.
uint8_t chroma_420(const packed_model& m, const uint8_t* a, const uint8_t* b, uint32_t i, int plane)
{
    auto term = [&](const uint8_t* row, uint32_t x) {
        const pixel_terms t = pixel(m, row, x);
        return plane == 1 ? t.cb : t.cr;
    };
    switch (m.kind) {
    case packed_kind::yuv_groups:
        // Only the even pixel is read, since its neighbour has the same chroma. The mean
        // truncates: 20 and 61 give 40.
        return static_cast<uint8_t>((term(a, 2 * i) + term(b, 2 * i)) >> 1);
    case packed_kind::vuya:
        // Unlike the grouped case this mean is rounded: 10, 10, 11 and 11 give 11.
        return static_cast<uint8_t>(
            (term(a, 2 * i) + term(a, 2 * i + 1) + term(b, 2 * i) + term(b, 2 * i + 1) + 2) >> 2);
    case packed_kind::rgb: {
        // The terms are summed at full precision and shifted once, because scaling each pixel
        // first would lose fractions and change the result.
        const uint32_t sum = term(a, 2 * i) + term(a, 2 * i + 1) + term(b, 2 * i) + term(b, 2 * i + 1);
        return static_cast<uint8_t>(plane == 1 ? sum >> 7 : sum >> 10);
    }
    }
    return 0;
}

uint8_t chroma_422(const packed_model& m, const uint8_t* a, uint32_t i, int plane)
{
    auto term = [&](uint32_t x) {
        const pixel_terms t = pixel(m, a, x);
        return plane == 1 ? t.cb : t.cr;
    };
    switch (m.kind) {
    case packed_kind::yuv_groups:
        return static_cast<uint8_t>(term(2 * i));
    case packed_kind::vuya:
        return static_cast<uint8_t>((term(2 * i) + term(2 * i + 1) + 1) >> 1);
    case packed_kind::rgb: {
        // Two pixels are summed instead of four, so each shift is one bit less than in chroma_420.
        const uint32_t sum = term(2 * i) + term(2 * i + 1);
        return static_cast<uint8_t>(plane == 1 ? sum >> 6 : sum >> 9);
    }
    }
    return 0;
}

// The odd rows of the first `rows` rows rebuilt from the even ones: means of
// the rows above and below, the last a copy of the row above.
void rebuild(destination& d, int p, uint32_t width, uint32_t rows)
{
    // With 6 rows, rows 1 and 3 become means and row 5 copies row 4. An odd final row is left
    // alone, and fewer than two rows write nothing.
    const uint32_t pairs = rows / 2;
    for (uint32_t k = 0; k < pairs; ++k) {
        uint8_t* out = d.row(p, 2 * k + 1);
        const uint8_t* above = d.row(p, 2 * k);
        if (k + 1 < pairs) {
            const uint8_t* below = d.row(p, 2 * k + 2);
            for (uint32_t x = 0; x < width; ++x)
                out[x] = static_cast<uint8_t>((above[x] + below[x] + 1) / 2);
        } else {
            for (uint32_t x = 0; x < width; ++x)
                out[x] = above[x];
        }
    }
}

// Which source rows feed which rows of the destination.
struct row_job {
    int32_t upper, lower;            // source rows (lower -1 in 4:2:2)
    uint32_t luma_upper, luma_lower; // destination luma rows
    uint32_t chroma;                 // destination chroma row
};

std::vector<row_job> row_jobs(const convert_call& call, uint32_t height)
{
    std::vector<row_job> jobs;
    const auto h = static_cast<int32_t>(height);
    // Target 2 is 4:2:2, where each row stands alone, so the field and progressive flags do not
    // affect the jobs.
    if (call.target == 2) {
        for (int32_t r = 0; r < h; ++r)
            jobs.push_back({r, -1, uint32_t(r), 0, uint32_t(r)});
    } else if (call.one_field) {
        // Works in pairs of even rows. A height of 480 ends with source rows 476 and 478 feeding
        // chroma row 238, and a height below 4 yields no job.
        const int32_t field_rows = h / 2;
        for (int32_t j = 0; j < field_rows / 2; ++j)
            jobs.push_back({4 * j, 4 * j + 2, uint32_t(4 * j), uint32_t(4 * j + 2), uint32_t(2 * j)});
    } else if (call.progressive) {
        for (int32_t j = 0; j < h / 2; ++j)
            jobs.push_back({2 * j, 2 * j + 1, uint32_t(2 * j), uint32_t(2 * j + 1), uint32_t(j)});
    } else {
        // Pairs rows of the same field within groups of four: for q = 1, rows 4 and 6 feed chroma
        // row 2, and rows 5 and 7 feed chroma row 3. Rows beyond the last full group are not
        // converted.
        for (int32_t q = 0; q < h / 4; ++q)
            for (int32_t f = 0; f < 2; ++f)
                jobs.push_back({4 * q + f, 4 * q + f + 2, uint32_t(4 * q + f), uint32_t(4 * q + f + 2),
                                uint32_t(2 * q + f)});
    }
    return jobs;
}

} // namespace

void reference_convert(const packed_model& m, const row_reader& source, const convert_call& call,
                       destination& dst)
{
    const uint32_t width = std::min(dst.width, call.src_width);
    const uint32_t height = std::min(dst.height, call.src_height);
    const uint32_t x0 = first_pixel(m, call.src_width, dst.width);
    // Chroma is made per pair of pixels, so the conversion loops leave out the last column of an
    // odd width.
    const uint32_t pairs = width / 2;
    // Pixel x of the converted part is source pixel x0 + x; for the grouped
    // formats x0 is even, so pair i stays pair x0 / 2 + i of the source.
    auto shifted = [&](int32_t r) { return source(r) + (m.kind == packed_kind::yuv_groups ? 2 * x0 : x0 * m.bytes_per_pixel); };

    for (const row_job& job : row_jobs(call, height)) {
        const uint8_t* a = shifted(job.upper);
        for (uint32_t x = 0; x < 2 * pairs; ++x)
            dst.row(0, job.luma_upper)[x] = static_cast<uint8_t>(pixel(m, a, x).y);
        if (job.lower >= 0) {
            const uint8_t* b = shifted(job.lower);
            for (uint32_t x = 0; x < 2 * pairs; ++x)
                dst.row(0, job.luma_lower)[x] = static_cast<uint8_t>(pixel(m, b, x).y);
            for (int p = 1; p <= 2; ++p)
                for (uint32_t i = 0; i < pairs; ++i)
                    dst.row(p, job.chroma)[i] = chroma_420(m, a, b, i, p);
        } else {
            for (int p = 1; p <= 2; ++p)
                for (uint32_t i = 0; i < pairs; ++i)
                    dst.row(p, job.chroma)[i] = chroma_422(m, a, i, p);
        }
    }

    // For 4:2:2 the jobs have also filled the odd rows, and those values are replaced here. For
    // 4:2:0 a height of 6 rebuilds within 4 luma rows and 2 chroma rows.
    if (call.one_field) {
        // 4:2:0 converts whole pairs of field rows; 4:2:2 converts every row.
        const uint32_t luma_rows = call.target == 3 ? 4 * (height / 4) : height;
        const uint32_t chroma_rows = call.target == 3 ? luma_rows / 2 : height;
        rebuild(dst, 0, width, luma_rows);
        rebuild(dst, 1, width / 2, chroma_rows);
        rebuild(dst, 2, width / 2, chroma_rows);
    }
}

byte_range readable_bytes(const packed_model& m, const convert_call& call, uint32_t dst_width,
                          uint32_t dst_height, int32_t row)
{
    const uint32_t width = std::min(dst_width, call.src_width);
    const auto height = static_cast<int32_t>(std::min(dst_height, call.src_height));
    bool used = false;
    if (call.target == 2)
        used = row < height;
    else if (call.one_field)
        used = row % 2 == 0 && row < 4 * (height / 4);
    else if (call.progressive)
        used = row < 2 * (height / 2);
    else
        used = row < 4 * (height / 4);
    // A width below 2 holds no pixel pair, so nothing is read even from a row that would be used.
    if (!used || width < 2)
        return {};
    const int32_t bytes_per_pair = 2 * m.bytes_per_pixel;
    const auto x0 = static_cast<int32_t>(first_pixel(m, call.src_width, dst_width));
    // The range covers whole pairs only, and its end is one past the last byte. For 722 into 720,
    // a three-byte format starts at pixel 1 and gives bytes 3 to 2163, while a grouped format
    // starts at 0 and gives 0 to 1440.
    const int32_t begin = x0 * m.bytes_per_pixel;
    return {begin, begin + static_cast<int32_t>(width / 2) * bytes_per_pair};
}

} // namespace convert_test
