// Module services: this library's own file name and loading a sibling library.
#pragma once

#include <cstddef>

// Full path of the file that holds this code (the shared library, or the
// program it is linked into). Cut to size - 1 characters; false when unknown.
bool own_module_file_name(char* buffer, size_t size);

void* module_load(const char* path);
void* module_symbol(void* module, const char* name);
void module_unload(void* module);
