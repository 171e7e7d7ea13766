/*
 * Default message sinks. Errors, warnings and information share one line printer on stdout,
 * progress is discarded, and debug text passes a level check before it goes to the encoder's
 * information sink.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "encoder/host_services.h"
#include "encoder/video_encoder.h"
#include "platform/profile.h"

namespace {

void print_line(const char* format, va_list args)
{
    char text[512];
    // The limit of 511 keeps at most 510 characters; the newline then replaces the terminator, so
    // the length is passed to fwrite explicitly.
    std::vsnprintf(text, 511, format, args);
    const size_t length = std::strlen(text);
    text[length] = '\n';
    std::fwrite(text, 1, length + 1, stdout);
    std::fflush(stdout);
}

}  // namespace

void default_err_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}

void default_wrn_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}

void default_inf_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}

void default_prg_printf(const char*, ...) {}

void default_dbg_printf(video_encoder* encoder, uint32_t level, const char* format, ...)
{
    // The level is looked up on each call, with 0 as the default.
    const auto trace = static_cast<uint32_t>(profile_key("Trace"));
    if (level > trace) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed as an argument so that percent signs in the finished text aren't read as a format.
    encoder->inf_printf("%s", text);
}

int32_t profile_key(const char* key)
{
    return profile_get_int(PROFILE_SECTION, key, 0);
}
