// Messages of kolvane_encode on standard error, labelled "error:" and
// "warning:", and the sinks that the library's messages go through. The
// progress line shares the stream: a message first ends an open progress line.
#pragma once

#include <cstdint>

void tool_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tool_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tool_info(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The library's get_resource: its error, warning and information printers.
void* library_resource(const char* name);

// How the library's errors are labelled: settings rules that the user asked to
// ignore (--force) are warnings.
void library_errors_as_warnings(bool on);

// The library's information messages (start-up lines, the end report) are
// shown only while this is on.
void library_info_shown(bool on);

// The progress line: rewritten in place on a terminal, one line each otherwise.
void progress_line(bool terminal, const char* format, ...) __attribute__((format(printf, 2, 3)));
void progress_end();
