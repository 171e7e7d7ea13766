/* A host written in C against the public header: it creates an encoder from a
 * preset, receives its messages through its own sinks, and frees it with every
 * allocation returned. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kolvane.h"

/* Successful allocations minus frees of non-null pointers, so zero means that everything was
   returned. */
static long live_allocations;
static int info_lines;
static int saw_processor_line;

static void *host_malloc(uint64_t size)
{
    /* malloc(0) may return null, which would look like a failed allocation, so at least one byte
       is requested. */
    void *p = malloc(size ? size : 1);
    if (p) ++live_allocations;
    return p;
}

static void host_free(void *p)
{
    if (p) --live_allocations;
    free(p);
}

static void host_info(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    /* Longer text is cut at 511 characters, which leaves the prefix test below unaffected. */
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ++info_lines;
    if (strncmp(text, "MMX:", 4) == 0) saw_processor_line = 1;
}

static void host_error(const char *format, ...)
{
    (void)format;
    fprintf(stderr, "unexpected error message\n");
}

/* Host functions are found by name, and an unknown name gives NULL. They travel as void *, so the
   caller must use exactly the signatures defined here. */
static void *get_resource(const char *name)
{
    if (strcmp(name, "malloc") == 0) return (void *)host_malloc;
    if (strcmp(name, "free") == 0) return (void *)host_free;
    if (strcmp(name, "inf_printf") == 0) return (void *)host_info;
    if (strcmp(name, "err_printf") == 0) return (void *)host_error;
    return NULL;
}

static uint8_t chunk[65536];
/* Requests share one buffer, so new data overwrites old; more than 65536 bytes gets NULL. */
static uint8_t *out_request(buffstream *s, uint32_t n) { (void)s; return n <= sizeof chunk ? chunk : NULL; }
static uint32_t out_confirm(buffstream *s, uint32_t n) { (void)s; return n; }
static uint32_t out_chunk_size(buffstream *s) { (void)s; return sizeof chunk; }
static uint32_t out_auxinfo(buffstream *s, uint32_t p, uint32_t c, void *i, uint32_t n)
{
    (void)s; (void)p; (void)c; (void)i; (void)n;
    return 0;
}

int main(void)
{
    mpeg_v_settings settings;
    buffstream out;
    video_encoder *encoder;
    const char *name = vantorVideoDefaults(&settings, KOLVANE_PRESET_DVD, 1);
    if (!name) { fprintf(stderr, "no preset name\n"); return 1; }
    settings.horizontal_size = 720;
    settings.vertical_size = 576;
    /* Checked after the size is changed, so the result covers 720 x 576 together with the preset's
       other values. */
    if (vantorVideoCheckSettings(&settings) != 0) { fprintf(stderr, "preset fails its checks\n"); return 1; }

    encoder = vantorVideoNew(get_resource, &settings, NULL, 0, 0, 0);
    if (!encoder) { fprintf(stderr, "no encoder\n"); return 1; }
    /* The processor line and at least one more message must have arrived by the time the encoder
       exists. */
    if (!saw_processor_line || info_lines < 2) { fprintf(stderr, "messages missing\n"); return 1; }

    /* Members of out that are not set below stay zero. */
    memset(&out, 0, sizeof out);
    out.request = out_request;
    out.confirm = out_confirm;
    out.chunk_size = out_chunk_size;
    out.auxinfo = out_auxinfo;
    if (vantorVideoInit(encoder, &out, 0, NULL) != 0) { fprintf(stderr, "init failed\n"); return 1; }
    vantorVideoDone(encoder, 1);
    vantorVideoFree(encoder);
    /* Tested after vantorVideoFree, so a single block still held fails the run. */
    if (live_allocations != 0) { fprintf(stderr, "%ld allocations left\n", live_allocations); return 1; }
    printf("C host: %s\n", name);
    return 0;
}
