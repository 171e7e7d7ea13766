// The library's profile: section [KOLVANE] of an INI file named by the
// environment variable KOLVANE_PROFILE (default ~/.config/kolvane.ini), with
// Key=value lines. The file is read at every call, so a key changed while an
// encoder runs takes effect at the next read.
#pragma once

#include <cstddef>
#include <cstdint>

// The integer value of key in section, or default_value when the key is absent.
// A value that does not start with a number reads as 0.
int32_t profile_get_int(const char* section, const char* key, int32_t default_value);

// Copies the string value of key (or default_value) into buffer, cut to size - 1
// characters; returns the number of characters copied.
size_t profile_get_string(const char* section, const char* key, const char* default_value,
                          char* buffer, size_t size);
