#include "platform/profile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string profile_path()
{
    if (const char* path = std::getenv("KOLVANE_PROFILE"); path && *path) return path;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config/kolvane.ini";
}

std::string trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

bool same_name(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Looks key up in section; true and the value when present.
bool profile_lookup(const char* section, const char* key, std::string* value)
{
    FILE* file = std::fopen(profile_path().c_str(), "r");
    if (!file) return false;
    bool in_section = false;
    bool found = false;
    char line[1024];
    while (!found && std::fgets(line, sizeof line, file)) {
        std::string text = trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text.front() == '[') {
            const size_t close = text.find(']');
            in_section = close != std::string::npos && same_name(trim(text.substr(1, close - 1)), section);
            continue;
        }
        if (!in_section) continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (same_name(trim(text.substr(0, equals)), key)) {
            *value = trim(text.substr(equals + 1));
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

}  // namespace

int32_t profile_get_int(const char* section, const char* key, int32_t default_value)
{
    std::string value;
    if (!profile_lookup(section, key, &value)) return default_value;
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(number);
}

size_t profile_get_string(const char* section, const char* key, const char* default_value,
                          char* buffer, size_t size)
{
    if (size == 0) return 0;
    std::string value;
    if (!profile_lookup(section, key, &value)) value = default_value ? default_value : "";
    const size_t length = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
    return length;
}
