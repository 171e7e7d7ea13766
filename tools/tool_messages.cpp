/*
 * Prints the tool's and the library's messages on standard error through one routine, vprint, so
 * that labels, line ends and the progress line are handled alike. The library gets its printers by
 * name from library_resource. The file-wide flags hold the open progress line and the two switches
 * for library messages; they have no locking.
 */
#include "tool_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool progress_open = false;
bool errors_as_warnings = false;
bool info_shown = false;

void vprint(const char* label, const char* format, va_list args)
{
    // Must come before the label, or the message would continue on the progress line.
    progress_end();
    std::fputs(label, stderr);
    std::vfprintf(stderr, format, args);
    // The library's messages may carry their own line ends.
    const size_t n = std::strlen(format);
    // Tests the format, not the expanded text: "done\n" gets no second line end, "done" gets one.
    if (n == 0 || format[n - 1] != '\n') std::fputc('\n', stderr);
}

void library_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The flag is read at each message, so switching it also affects a printer the library already
    // holds.
    vprint(errors_as_warnings ? "warning: " : "error: ", format, args);
    va_end(args);
}

void library_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint("warning: ", format, args);
    va_end(args);
}

void library_info(const char* format, ...)
{
    // Returning before vprint keeps a hidden message from ending the progress line.
    if (!info_shown) return;
    // The library begins some lines with a line feed of their own.
    if (*format == '\n') ++format;
    va_list args;
    va_start(args, format);
    vprint("", format, args);
    va_end(args);
}

} // namespace

void tool_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint("error: ", format, args);
    va_end(args);
}

void tool_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint("warning: ", format, args);
    va_end(args);
}

void tool_info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint("", format, args);
    va_end(args);
}

void* library_resource(const char* name)
{
    if (!std::strcmp(name, "err_printf")) return reinterpret_cast<void*>(&library_error);
    if (!std::strcmp(name, "wrn_printf")) return reinterpret_cast<void*>(&library_warning);
    if (!std::strcmp(name, "inf_printf")) return reinterpret_cast<void*>(&library_info);
    return nullptr; // the standard allocator; progress and debug lines are not wanted
}

void library_errors_as_warnings(bool on) { errors_as_warnings = on; }
void library_info_shown(bool on) { info_shown = on; }

void progress_line(bool terminal, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Returns to column one and erases the old text, so a shorter line leaves no remains of a
    // longer one.
    if (terminal) std::fputs("\r\033[K", stderr);
    std::vfprintf(stderr, format, args);
    va_end(args);
    if (terminal) {
        // Only a terminal line stays open; otherwise the line feed below ends it at once.
        progress_open = true;
    } else {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

void progress_end()
{
    // Makes repeated calls harmless: one line feed per open line.
    if (!progress_open) return;
    std::fputc('\n', stderr);
    progress_open = false;
}
