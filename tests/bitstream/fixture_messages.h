// Messages the encoder under test reports, captured for the tests.
#pragma once

#include <string>
#include <vector>

namespace bitstream_test {

void fixture_err_printf(const char* format, ...);
void fixture_ignore_printf(const char* format, ...);
std::vector<std::string> fixture_errors();
void clear_fixture_errors();

}  // namespace bitstream_test
