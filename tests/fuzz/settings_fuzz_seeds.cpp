// Writes the seed corpus of the settings fuzz target into a folder: the
// defaults of every preset, in both forms, each with a few host choices.
#include <cstdio>
#include <cstring>
#include <string>

#include "kolvane.h"
#include "settings_input.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    int written = 0;
    for (uint32_t preset : settings_fuzz::seed_presets)
        for (int pal = 0; pal < 2; ++pal) {
            mpeg_v_settings s;
            vantorVideoDefaults(&s, preset, pal);
            settings_fuzz::host_choices c{};
            c.pictures = 4;
            c.fourcc = uint8_t(written % 13);
            c.put_flags = uint8_t(written % 3 == 0 ? 0x40 : 0);
            uint8_t bytes[settings_fuzz::input_size];
            std::memcpy(bytes, &s, sizeof s);
            std::memcpy(bytes + sizeof s, &c, sizeof c);
            const std::string name = std::string(argv[1]) + "/preset-" + std::to_string(preset) + (pal ? "-pal" : "-ntsc");
            std::FILE* file = std::fopen(name.c_str(), "wb");
            if (!file || std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes) {
                std::fprintf(stderr, "cannot write %s\n", name.c_str());
                return 1;
            }
            std::fclose(file);
            ++written;
        }
    std::printf("%d seeds\n", written);
    return 0;
}
