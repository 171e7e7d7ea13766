#include "platform/profile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The profile is read with plain file calls into buffers on the stack: an
// encoder reads its keys while it is made, and takes no memory for that
// beside its host's.

namespace {

constexpr size_t line_capacity = 1024;  // longer lines are read in pieces of 1023 characters

bool profile_path(char* path, size_t size)
{
    if (const char* name = std::getenv("KOLVANE_PROFILE"); name && *name)
        return size_t(std::snprintf(path, size, "%s", name)) < size;
    const char* home = std::getenv("HOME");
    return size_t(std::snprintf(path, size, "%s/.config/kolvane.ini", home ? home : ".")) < size;
}

// A text between two pointers, without its surrounding white space.
struct text_span {
    const char* first;
    const char* last;  // one past the end
    bool empty() const { return first == last; }
    bool is(const char* name) const
    {
        const size_t length = size_t(last - first);
        return std::strlen(name) == length && strncasecmp(first, name, length) == 0;
    }
};

text_span trimmed(const char* first, const char* last)
{
    while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(last[-1]))) --last;
    return {first, last};
}

// The lines of a file, in pieces of at most line_capacity - 1 characters.
struct line_reader {
    int file;
    char block[4096];
    size_t at = 0, filled = 0;

    bool next(char* line, size_t* length)
    {
        *length = 0;
        for (;;) {
            if (at == filled) {
                const ssize_t got = read(file, block, sizeof block);
                if (got <= 0) return *length > 0;
                at = 0;
                filled = size_t(got);
            }
            const char c = block[at++];
            line[(*length)++] = c;
            if (c == '\n' || *length == line_capacity - 1) return true;
        }
    }
};

// Looks key up in section; true and the value (cut to the line's size) when present.
bool profile_lookup(const char* section, const char* key, char* value, size_t value_size)
{
    char path[4096];
    if (!profile_path(path, sizeof path)) return false;
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    line_reader reader{file, {}};
    bool in_section = false;
    bool found = false;
    char line[line_capacity];
    size_t length = 0;
    while (!found && reader.next(line, &length)) {
        const text_span text = trimmed(line, line + length);
        if (text.empty() || *text.first == ';' || *text.first == '#') continue;
        if (*text.first == '[') {
            const char* close = static_cast<const char*>(std::memchr(text.first, ']', size_t(text.last - text.first)));
            in_section = close && trimmed(text.first + 1, close).is(section);
            continue;
        }
        if (!in_section) continue;
        const char* equals = static_cast<const char*>(std::memchr(text.first, '=', size_t(text.last - text.first)));
        if (!equals || !trimmed(text.first, equals).is(key)) continue;
        const text_span v = trimmed(equals + 1, text.last);
        const size_t n = size_t(v.last - v.first) < value_size - 1 ? size_t(v.last - v.first) : value_size - 1;
        std::memcpy(value, v.first, n);
        value[n] = '\0';
        found = true;
    }
    close(file);
    return found;
}

}  // namespace

int32_t profile_get_int(const char* section, const char* key, int32_t default_value)
{
    char value[line_capacity];
    if (!profile_lookup(section, key, value, sizeof value)) return default_value;
    const long long number = std::strtoll(value, nullptr, 10);
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(number);
}

size_t profile_get_string(const char* section, const char* key, const char* default_value,
                          char* buffer, size_t size)
{
    if (size == 0) return 0;
    char value[line_capacity];
    const char* text = value;
    if (!profile_lookup(section, key, value, sizeof value)) text = default_value ? default_value : "";
    const size_t full = std::strlen(text);
    const size_t length = full < size - 1 ? full : size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return length;
}
