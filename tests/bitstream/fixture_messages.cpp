/*
 * Collects the formatted error messages in one process-wide list under a mutex. Readers get a
 * copy, so they can look through it while other threads append; text beyond 1023 characters is
 * cut, and ignored messages are dropped unformatted.
 */
#include "fixture_messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace bitstream_test {

namespace {

std::mutex lock;
std::vector<std::string> errors;

}  // namespace

void fixture_err_printf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(lock);
    errors.emplace_back(text);
}

void fixture_ignore_printf(const char*, ...) {}

std::vector<std::string> fixture_errors()
{
    std::lock_guard<std::mutex> guard(lock);
    return errors;
}

void clear_fixture_errors()
{
    std::lock_guard<std::mutex> guard(lock);
    errors.clear();
}

}  // namespace bitstream_test
