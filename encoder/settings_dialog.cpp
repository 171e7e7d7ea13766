/*
 * Runs a settings dialog from a library beside the encoder's own. The path is derived from the
 * encoder's module path, and the dialog edits a copy of the settings held in a larger block. If
 * the path, library or entry can't be had, the settings stay as they are.
 */
#include <cstring>

#include "encoder/host_services.h"
#include "platform/module_path.h"

namespace {

constexpr size_t dialog_block_size = 1041;
constexpr size_t dialog_marker_offset = 1029;
constexpr const char own_name[] = "kolvane.so";
constexpr const char dialog_name[] = "ormish.so";

using dialog_entry = int (*)(uint8_t* block, int32_t, int32_t, int32_t);

}  // namespace

bool dialog_library_path(const char* own_path, char* out, uint32_t size)
{
    const char* found = std::strstr(own_path, own_name);
    if (!found) return false;
    const size_t prefix = static_cast<size_t>(found - own_path);
    // The size of dialog_name includes its terminator, so a prefix of 5 needs 15 bytes.
    if (prefix + sizeof dialog_name > size) return false;
    std::memcpy(out, own_path, prefix);
    std::memcpy(out + prefix, dialog_name, sizeof dialog_name);
    return true;
}

void settings_dialog(mpeg_v_settings* settings)
{
    char own_path[261];
    char path[261];
    if (!own_module_file_name(own_path, sizeof own_path)) return;
    if (!dialog_library_path(own_path, path, sizeof path)) return;
    void* library = module_load(path);
    if (!library) return;
    auto entry = reinterpret_cast<dialog_entry>(module_symbol(library, "vantorDialog"));
    if (entry) {
        uint8_t block[dialog_block_size] = {};
        std::memcpy(block, settings, sizeof *settings);
        const uint32_t marker = 0xFFFFFFFFu;
        std::memcpy(block + dialog_marker_offset, &marker, sizeof marker);
        // A result of 0 accepts the edited copy; with another result it is dropped.
        if (entry(block, 0, 103, 0) == 0) std::memcpy(settings, block, sizeof *settings);
    }
    module_unload(library);
}
