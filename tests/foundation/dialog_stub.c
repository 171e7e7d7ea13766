/* A stand-in for the settings dialog library: checks the block it receives and
 * rewrites the record. ORMISH_RESULT selects its answer; ORMISH_CHROMA_FORMAT,
 * when set, is written into the record as its chroma_format. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kolvane.h"

__attribute__((visibility("default"))) int vantorDialog(uint8_t *block, int32_t a, int32_t b,
                                                         int32_t c)
{
    const char *mode = getenv("ORMISH_RESULT");
    mpeg_v_settings settings;
    uint32_t marker;
    int contract_kept = a == 0 && b == 103 && c == 0;
    size_t i;
    memcpy(&marker, block + 1029, 4);
    contract_kept = contract_kept && marker == 0xFFFFFFFFu;
    for (i = sizeof settings; i < 1041; ++i)
        if ((i < 1029 || i >= 1033) && block[i] != 0) contract_kept = 0;
    memcpy(&settings, block, sizeof settings);
    settings.i_frame_distance = contract_kept ? 7 : 99;
    if (getenv("ORMISH_CHROMA_FORMAT")) settings.chroma_format = atoi(getenv("ORMISH_CHROMA_FORMAT"));
    memcpy(block, &settings, sizeof settings);
    return mode && strcmp(mode, "1") == 0 ? 1 : 0;
}
