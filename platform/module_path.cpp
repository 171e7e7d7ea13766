/*
 * Finds the file this code was loaded from by asking the dynamic linker about an address inside
 * it, and wraps dlopen, dlsym and dlclose.
 */
#include "platform/module_path.h"

#include <dlfcn.h>

#include <cstring>

namespace {
void module_anchor() {}
}  // namespace

bool own_module_file_name(char* buffer, size_t size)
{
    Dl_info info{};
    if (size == 0 || !dladdr(reinterpret_cast<void*>(&module_anchor), &info) || !info.dli_fname)
        return false;
    std::strncpy(buffer, info.dli_fname, size - 1);
    // strncpy writes no terminator when it cuts a long path.
    buffer[size - 1] = '\0';
    return true;
}

void* module_load(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* module_symbol(void* module, const char* name)
{
    return dlsym(module, name);
}

void module_unload(void* module)
{
    if (module) dlclose(module);
}
