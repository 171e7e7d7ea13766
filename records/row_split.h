// How a picture's macroblock rows are shared out among the motion-estimation
// bands and the slice groups: n parts of whole rows, the first rows % n parts
// one row longer, so that no part is more than one row longer than another
// and the threads finish together.
#pragma once

#include <cstdint>

inline void split_rows(int32_t rows, int32_t n, int32_t k, int32_t* first, int32_t* end)
{
    const int32_t per = rows / n;
    const int32_t longer = rows % n;
    *first = k * per + (k < longer ? k : longer);
    *end = *first + per + (k < longer ? 1 : 0);
}
