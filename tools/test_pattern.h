// The built-in moving test pattern: I420 pictures of any even size.
#pragma once

#include "host_picture_buffer.h"

void draw_test_pattern(int width, int height, int frame, host_picture_buffer& picture);
