/* A program of another project built against the installed kolvane: it
 * codes two grey pictures of the DVD preset into memory and checks that the
 * stream begins with a sequence header and ends with its end code. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kolvane.h>

static uint8_t stream[1 << 20];
static uint8_t chunk[1 << 16];
static uint32_t stream_size;

static uint8_t *request(buffstream *s, uint32_t n)
{
    (void)s;
    return n <= sizeof chunk ? chunk : NULL;
}

static uint32_t confirm(buffstream *s, uint32_t n)
{
    (void)s;
    if (stream_size + n > sizeof stream) return 0;
    memcpy(stream + stream_size, chunk, n);
    stream_size += n;
    return n;
}

static uint32_t chunk_size(buffstream *s)
{
    (void)s;
    return sizeof chunk;
}

static uint32_t auxinfo(buffstream *s, uint32_t position, uint32_t code, void *info, uint32_t size)
{
    (void)s, (void)position, (void)code, (void)info, (void)size;
    return 0;
}

int main(void)
{
    mpeg_v_settings settings;
    const char *name = vantorVideoDefaults(&settings, KOLVANE_PRESET_DVD, 1);
    if (!name || vantorVideoCheckSettings(&settings) != 0) return 1;
    buffstream out;
    memset(&out, 0, sizeof out);
    out.request = request;
    out.confirm = confirm;
    out.chunk_size = chunk_size;
    out.auxinfo = auxinfo;
    video_encoder *encoder = vantorVideoNew(NULL, &settings, NULL, -1, 0, 0);
    if (!encoder || vantorVideoInit(encoder, &out, 0, NULL) != 0) return 2;
    const size_t luma = 720 * 576;
    uint8_t *picture = malloc(luma * 3 / 2);
    memset(picture, 128, luma * 3 / 2);
    for (int k = 0; k < 2; ++k)
        if (vantorVideoPutFrame(encoder, picture, 720, 720, 576, FOURCC_I420, 0, NULL) != 0) return 3;
    vantorVideoDone(encoder, 0);
    vantorVideoFree(encoder);
    free(picture);
    static const uint8_t header[4] = {0, 0, 1, 0xB3}, end[4] = {0, 0, 1, 0xB7};
    if (stream_size < 8 || memcmp(stream, header, 4) || memcmp(stream + stream_size - 4, end, 4)) return 4;
    printf("%s: %u bytes\n", name, stream_size);
    return 0;
}
