/*
 * kolvane: MPEG-1 / MPEG-2 video elementary stream encoder.
 *
 * Public interface. Plain C; every record that crosses the boundary has a
 * fixed little-endian byte layout, checked by the static assertions at the
 * end of this file.
 */
#ifndef KOLVANE_H
#define KOLVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* On Windows the macro puts each marked declaration into the DLL's export table. Functions without
   it stay internal, so a new public function needs KOLVANE_API on its declaration here. */
#define KOLVANE_API __declspec(dllexport)
#else
/* Default visibility keeps these symbols exported even when the library is built with
   -fvisibility=hidden, where unmarked functions drop out of the dynamic symbol table. */
#define KOLVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Settings record                                                          */
/* ------------------------------------------------------------------------ */

#pragma pack(push, 1)

/* Search ranges (full pels) and f_codes of one picture position in a run. */
typedef struct motion_data {
    /* The first four fields serve the forward direction and the last four the backward one, in the
       same order. An f_code bounds the vectors that can be coded: in MPEG-2, f_code 1 covers -8 to
       +7.5 pels and each step up doubles that, so a search range beyond its f_code's span finds
       vectors that cannot be written. */
    int32_t forw_hor_f_code;
    int32_t forw_vert_f_code;
    int32_t sxf;
    int32_t syf;
    int32_t back_hor_f_code;
    int32_t back_vert_f_code;
    int32_t sxb;
    int32_t syb;
} motion_data;

/* The host's settings record: 881 bytes, no padding. */
typedef struct mpeg_v_settings {
    /* Field order and width are part of the binary interface: a host fills this record by offset,
       so inserting, removing or widening a field shifts everything after it. The reserved fields
       hold their places for the same reason. Zero is a meaningful value in many fields; a zeroed
       record reads as MPEG_TYPE_MPEG1 with BIT_RATE_MODE_VBR. */
    int32_t mpeg_type;                       /* 0x000 */
    int32_t pulldown;                        /* 0x004 */
    int32_t constrained_parameters_flag;     /* 0x008 */
    int32_t i_frame_distance;                /* 0x00C */
    int32_t p_frame_distance;                /* 0x010 */
    int32_t drop_frame_timecode;             /* 0x014 */
    int32_t timecode_offset;                 /* 0x018 */
    int32_t closed_gop_period;               /* 0x01C */
    int32_t one_field;                       /* 0x020 */
    int32_t frame_drop_period;               /* 0x024 */
    /* A set of SETTINGS_FLAG_* values. Most are single bits to OR in, but the field order part is
       two bits wide and has to be cleared with its mask before a new value is stored. */
    uint32_t flags;                          /* 0x028 */
    int32_t fieldpic;                        /* 0x02C */
    int32_t aspect_ratio;                    /* 0x030 */
    int32_t frame_rate_code;                 /* 0x034 */
    double frame_rate;                       /* 0x038 */
    double bit_rate;                         /* 0x040 */
    double max_bit_rate;                     /* 0x048 */
    uint32_t max_qscale;                     /* 0x050 */
    int32_t vbv_buffer_size;                 /* 0x054 */
    int32_t bit_rate_mode;                   /* 0x058 */
    uint32_t constant_qscale;                /* 0x05C */
    int32_t write_seq_header;                /* 0x060 */
    int32_t write_seq_end_code;              /* 0x064 */
    int32_t profile;                         /* 0x068 */
    int32_t level;                           /* 0x06C */
    int32_t progressive_sequence;            /* 0x070 */
    int32_t chroma_format;                   /* 0x074 */
    int32_t min_gop_distance;                /* 0x078 */
    /* Eight entries of 32 bytes take 256 (0x100) bytes, which is why the next field sits at 0x07C
       + 0x100 = 0x17C. Changing the count or the entry size moves the whole rest of the record. */
    motion_data motion_data[8];              /* 0x07C */
    int32_t reserved1[3];                    /* 0x17C */
    int32_t video_format;                    /* 0x188 */
    int32_t colour_primaries;                /* 0x18C */
    int32_t transfer_characteristics;        /* 0x190 */
    int32_t matrix_coefficients;             /* 0x194 */
    int32_t display_horizontal_size;         /* 0x198 */
    int32_t display_vertical_size;           /* 0x19C */
    int32_t write_display_extension;         /* 0x1A0 */
    int32_t smoothing_strength;              /* 0x1A4 */
    int32_t vbv_margin;                      /* 0x1A8 */
    int32_t load_intra_quantiser_matrix;     /* 0x1AC */
    int32_t load_non_intra_quantiser_matrix; /* 0x1B0 */
    int32_t intra_dc_precision;              /* 0x1B4 */
    int32_t topfirst;                        /* 0x1B8 */
    int32_t frame_pred_dct_tab[3];           /* 0x1BC */
    int32_t conceal_tab[3];                  /* 0x1C8 */
    int32_t qscale_tab[3];                   /* 0x1D4 */
    int32_t intravlc_tab[3];                 /* 0x1E0 */
    int32_t altscan_tab[3];                  /* 0x1EC */
    int32_t repeatfirst;                     /* 0x1F8 */
    int32_t progressive_frame;               /* 0x1FC */
    int32_t reserved2[3];                    /* 0x200 */
    int32_t reaction_parameter;              /* 0x20C */
    int32_t d0i;                             /* 0x210 */
    int32_t d0p;                             /* 0x214 */
    int32_t d0b;                             /* 0x218 */
    int32_t reserved3;                       /* 0x21C */
    int32_t fixed_vbv_delay;                 /* 0x220 */
    int32_t initial_vbv_level;               /* 0x224 */
    int32_t min_picture_fill;                /* 0x228 */
    /* One byte for each coefficient of an 8x8 block, 64 in all, so the second matrix begins at
       0x22C + 0x40 = 0x26C. */
    uint8_t intra_quantiser_matrix[64];      /* 0x22C */
    uint8_t non_intra_quantiser_matrix[64];  /* 0x26C */
    uint8_t reserved4[128];                  /* 0x2AC */
    /* This single byte makes every later offset odd: the next int32_t starts at 0x32D, not 0x330.
       The compiler copes when a field is accessed through the packed struct, but a plain int32_t
       or double pointer to one of the fields below is misaligned and must not be dereferenced;
       copy the value out first. */
    uint8_t performance;                     /* 0x32C */
    int32_t stuffing_alignment_log2;         /* 0x32D */
    int32_t svcd_user_blocks;                /* 0x331 */
    /* A double at 0x335, so not on an 8-byte boundary. Read it through the record or with memcpy. */
    double avg_bit_rate;                     /* 0x335 */
    double min_bit_rate;                     /* 0x33D */
    int32_t display_quality;                 /* 0x345 */
    int32_t reserved5;                       /* 0x349 */
    int32_t motion_search_on;                /* 0x34D */
    int32_t search_threshold;                /* 0x351 */
    int32_t reserved6[2];                    /* 0x355 */
    int32_t frame_centre_offsets;            /* 0x35D */
    int32_t frame_centre_horizontal_offset;  /* 0x361 */
    int32_t frame_centre_vertical_offset;    /* 0x365 */
    int32_t horizontal_size;                 /* 0x369 */
    /* The last field begins at 0x36D = 877 and ends at 881. Packing also removes tail padding, so
       in an array of these records the second one starts at an odd address. */
    int32_t vertical_size;                   /* 0x36D */
} mpeg_v_settings;                           /* 0x371 = 881 bytes */

#pragma pack(pop)

/* mpeg_type: video types (see also the KOLVANE_PRESET_* codes below). */
enum {
    /* These are identifiers stored in mpeg_type, not bits, so they are compared for equality. The
       numbering skips 5 to 7 and then runs without gaps from 8 to 37. The D10 *_B types repeat the
       four D10 types with 8 added, for example 20 and 28. */
    MPEG_TYPE_MPEG1 = 0,
    MPEG_TYPE_VCD = 1,
    MPEG_TYPE_MPEG2 = 2,
    MPEG_TYPE_SVCD = 3,
    MPEG_TYPE_DVD = 4,
    MPEG_TYPE_DVB = 8,
    MPEG_TYPE_MMV = 9,
    MPEG_TYPE_DVHS = 10,
    MPEG_TYPE_ATSC = 11,
    MPEG_TYPE_ATSC_HDR = 12,
    MPEG_TYPE_DVD_MPEG1 = 13,
    MPEG_TYPE_DVD_VR = 14,
    MPEG_TYPE_DVD_VR_MPEG1 = 15,
    MPEG_TYPE_MPEG2_16 = 16,
    MPEG_TYPE_MPEG2_17 = 17,
    MPEG_TYPE_HDV_HD1 = 18,
    MPEG_TYPE_HDV_HD2 = 19,
    MPEG_TYPE_D10_25 = 20,
    MPEG_TYPE_D10_30 = 21,
    MPEG_TYPE_D10_40 = 22,
    MPEG_TYPE_D10_50 = 23,
    MPEG_TYPE_CABLELABS = 24,
    MPEG_TYPE_HD_DVD = 25,
    MPEG_TYPE_BD = 26,
    MPEG_TYPE_BD_HD = 27,
    MPEG_TYPE_D10_25_B = 28,
    MPEG_TYPE_D10_30_B = 29,
    MPEG_TYPE_D10_40_B = 30,
    MPEG_TYPE_D10_50_B = 31,
    MPEG_TYPE_XDCAM_HD_25 = 32,
    MPEG_TYPE_XDCAM_HD_17_5 = 33,
    MPEG_TYPE_XDCAM_HD_35 = 34,
    MPEG_TYPE_XDCAM_540_12_5 = 35,
    MPEG_TYPE_XDCAM_540_8_75 = 36,
    MPEG_TYPE_XDCAM_540_17_5 = 37
};

/* mpeg2_profile */
enum {
    /* High, main and simple carry the MPEG-2 standard's own profile codes, where a larger number
       means a smaller tool set. 7 is not such a code: the standard signals 4:2:2 through an escape
       bit with separate indications, such as 0x85 at main level, so this value cannot simply be
       shifted into the profile and level byte. */
    MPEG2_PROFILE_HIGH = 1,
    MPEG2_PROFILE_MAIN = 4,
    MPEG2_PROFILE_SIMPLE = 5,
    MPEG2_PROFILE_422 = 7
};

/* mpeg2_level */
enum {
    /* The first four values are the standard's level codes and run backwards: a smaller number is
       a higher level, so "at least main" means level <= 8. With main profile, 4 and 8 combine to
       the indication byte 0x48. The value 15 stands outside this order, so handle it before any
       such comparison. */
    MPEG2_LEVEL_HIGH = 4,
    MPEG2_LEVEL_HIGH_1440 = 6,
    MPEG2_LEVEL_MAIN = 8,
    MPEG2_LEVEL_LOW = 10,
    MPEG2_LEVEL_422_UNLIMITED = 15
};

/* bit_rate_mode */
enum {
    /* The modes are numbers, not bits: CBR | CQT would equal 3, which is CQT_STRICT. */
    BIT_RATE_MODE_VBR = 0,
    BIT_RATE_MODE_CBR = 1,
    BIT_RATE_MODE_CQT = 2,
    BIT_RATE_MODE_CQT_STRICT = 3
};

/* settings_flags: bits of mpeg_v_settings.flags */
enum {
    /* Each name is one bit except SETTINGS_FLAG_FIELD_ORDER_MASK, which covers bits 20 and 21 and
       so holds a number from 0 to 3: (flags & 0x300000) >> 20. PUT_FRAME_FIELD_ORDER_MASK is the
       same width 16 bits lower, since 0x300000 >> 16 = 0x30. Bits without a name here, such as
       0x400, should not be taken for a new flag without checking their use. */
    SETTINGS_FLAG_SCENE_CUT_TO_I = 0x10,
    SETTINGS_FLAG_SCENE_ANALYSIS_DIFF = 0x20,
    SETTINGS_FLAG_GOP_AT_ONCE = 0x40,
    SETTINGS_FLAG_GOP_AT_ONCE_OFF_AT_START = 0x80,
    SETTINGS_FLAG_DENOISE = 0x100,
    SETTINGS_FLAG_ALT_INPUT_CODES = 0x200,
    SETTINGS_FLAG_SCENE_ANALYSIS_HIST = 0x800,
    SETTINGS_FLAG_DVD_VOBU_RULE = 0x10000,
    SETTINGS_FLAG_SINGLE_THREADED = 0x20000,
    SETTINGS_FLAG_FIELD_ORDER_MASK = 0x300000,
    SETTINGS_FLAG_IMX = 0x1000000,
    SETTINGS_FLAG_TIMECODE_USER_DATA = 0x2000000,
    SETTINGS_FLAG_RC_MIN_QUANT = 0x4000000
};

/* preset_code: second argument of vantorVideoDefaults besides an mpeg_type. */
enum {
    /* Preset codes start at 0x1000 while the video types end at 37, so one argument can carry
       either kind without ambiguity. A new type number must stay below 0x1000 to keep that true.
       Types 0 (MPEG1), 2 (MPEG2) and 24 (CABLELABS) have no code in this list. */
    KOLVANE_PRESET_VCD = 0x1000,
    KOLVANE_PRESET_SVCD = 0x1001,
    KOLVANE_PRESET_DVD = 0x1010,
    KOLVANE_PRESET_DVD_MPEG1 = 0x1011,
    KOLVANE_PRESET_DVD_VR = 0x1012,
    KOLVANE_PRESET_DVD_VR_MPEG1 = 0x1013,
    KOLVANE_PRESET_MPEG2_16 = 0x1014,
    KOLVANE_PRESET_MPEG2_17 = 0x1015,
    KOLVANE_PRESET_DVB = 0x1020,
    KOLVANE_PRESET_MMV = 0x1021,
    KOLVANE_PRESET_DVHS = 0x1022,
    KOLVANE_PRESET_ATSC = 0x1023,
    KOLVANE_PRESET_ATSC_HDR = 0x1024,
    KOLVANE_PRESET_HDV_HD1 = 0x1030,
    KOLVANE_PRESET_HDV_HD2 = 0x1031,
    KOLVANE_PRESET_D10_25 = 0x1040,
    KOLVANE_PRESET_D10_30 = 0x1041,
    KOLVANE_PRESET_D10_40 = 0x1042,
    KOLVANE_PRESET_D10_50 = 0x1043,
    KOLVANE_PRESET_HD_DVD = 0x2000,
    KOLVANE_PRESET_BD = 0x3000,
    KOLVANE_PRESET_BD_HD = 0x3001,
    KOLVANE_PRESET_D10_25_B = 0x10000,
    KOLVANE_PRESET_D10_30_B = 0x10001,
    KOLVANE_PRESET_D10_40_B = 0x10002,
    KOLVANE_PRESET_D10_50_B = 0x10003,
    KOLVANE_PRESET_XDCAM_HD_25 = 0x10100,
    KOLVANE_PRESET_XDCAM_HD_17_5 = 0x10101,
    KOLVANE_PRESET_XDCAM_HD_35 = 0x10102,
    KOLVANE_PRESET_XDCAM_540_12_5 = 0x10103,
    KOLVANE_PRESET_XDCAM_540_8_75 = 0x10104,
    KOLVANE_PRESET_XDCAM_540_17_5 = 0x10105
};

/* check_options: bits of the options argument of the settings checks. */
enum {
    /* Independent bits that can be combined; 0x3 asks for both and 0 for neither. */
    CHECK_OPTION_SKIP_PRESET_RULES = 0x1,
    CHECK_OPTION_REPORT_ALL = 0x2
};

/* ------------------------------------------------------------------------ */
/* Picture formats                                                          */
/* ------------------------------------------------------------------------ */

/* fourcc_format: four characters, the first in the low byte. */
#define KOLVANE_FOURCC(a, b, c, d)                                                   \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) |                        \
     ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

/* KOLVANE_FOURCC('I', '4', '2', '0') gives 0x49 | 0x34 << 8 | 0x32 << 16 | 0x30 << 24 =
   0x30323449, the first value below. Its uint8_t casts keep a negative char from spreading sign
   bits over the other characters. On a little-endian machine the four bytes in memory then read in
   the order of the text. */
enum {
    FOURCC_I420 = 0x30323449, /* "I420" */
    /* YV12 has the same 4:2:0 planes as I420 but stores V before U. Treating one as the other
       leaves luma correct and swaps the two chroma planes. */
    FOURCC_YV12 = 0x32315659, /* "YV12" */
    FOURCC_BGR4 = 0x34524742, /* "BGR4" */
    FOURCC_BGRA = 0x41524742, /* "BGRA" */
    FOURCC_ARGB = 0x42475241, /* "ARGB" */
    FOURCC_BGR3 = 0x33524742, /* "BGR3" */
    FOURCC_R32C = 0x43323352, /* "R32C" */
    FOURCC_R24C = 0x43343252, /* "R24C" */
    FOURCC_R565 = 0x35363552, /* "R565" */
    FOURCC_R555 = 0x35353552, /* "R555" */
    FOURCC_YUY2 = 0x32595559, /* "YUY2" */
    FOURCC_YUYV = 0x56595559, /* "YUYV" */
    /* Case is significant: YuYv ends up as 0x76597559 and YUYV as 0x56595559, so a
       case-insensitive match would merge separate formats. The same holds for UyVy against UYVY
       and argb against ARGB. */
    FOURCC_YuYv = 0x76597559, /* "YuYv" */
    FOURCC_UYVY = 0x59565955, /* "UYVY" */
    FOURCC_UyVy = 0x79567955, /* "UyVy" */
    FOURCC_VUYA = 0x41595556, /* "VUYA" */
    FOURCC_argb = 0x62677261  /* "argb" */
};

/* ------------------------------------------------------------------------ */
/* Host records                                                             */
/* ------------------------------------------------------------------------ */

#pragma pack(push, 1)

/* A host picture that receives a converted copy of a picture. */
typedef struct host_picture {
    /* Three 8-byte plane pointers fill bytes 16 to 39 and the strides end the record at byte 60,
       four short of a multiple of 8. In an array the second record's pointers would therefore be
       misaligned, so go through the packed type. */
    int32_t width;       /* 0 */
    int32_t height;      /* 4 */
    uint32_t fourcc;     /* 8 */
    /* Because bits are ORed in and not assigned, a value left from an earlier picture survives. A
       host that reuses the record has to clear this field first if it wants to learn what happened
       to the current picture. */
    uint32_t flags;      /* 12: host_picture_flags, ORed by the library */
    uint8_t *plane[3];   /* 16, 24, 32 */
    uint8_t reserved[8]; /* 40 */
    int32_t stride[3];   /* 48, 52, 56 */
} host_picture;

/* host_picture_flags */
enum {
    /* WRITTEN contains the HANDED_BACK bit: 0x120 = 0x100 | 0x20. A plain (flags &
       HOST_PICTURE_WRITTEN) test is thus also true for a picture that was only handed back;
       compare the masked value with 0x120, or test 0x20 alone. */
    HOST_PICTURE_HANDED_BACK = 0x100,
    HOST_PICTURE_WRITTEN = 0x120
};

/* The output stream interface, implemented by the host and by the library. */
typedef struct buffstream buffstream;
/* A hand-built table of functions, each taking the stream as first argument so that an
   implementation can find its own data through priv. Host and library call each other through the
   slots by position, so their order and signatures are fixed. Nine slots take 72 bytes and the two
   reserved pointers bring flags to offset 88. */
struct buffstream {
    uint32_t (*usable)(buffstream *stream);
    /* Output goes through a pair of calls: request returns a pointer for n bytes, and confirm then
       takes a byte count. copy_bytes is the alternative for data that already lies in a buffer of
       the caller. */
    uint8_t *(*request)(buffstream *stream, uint32_t n);
    uint32_t (*confirm)(buffstream *stream, uint32_t n);
    void (*copy_bytes)(buffstream *stream, const void *data, uint32_t n);
    uint32_t (*chunk_size)(buffstream *stream);
    /* A side channel that shares one code argument between AUX_* notices and MULTIPASS_* commands.
       The code decides how info is to be read, and size gives the length of that record in bytes,
       so an implementation must look at the code before it touches info. */
    uint32_t (*auxinfo)(buffstream *stream, uint32_t position, uint32_t code, void *info,
                        uint32_t size);
    void (*split)(buffstream *stream);
    void (*done)(buffstream *stream, uint32_t abort);
    void (*free_stream)(buffstream *stream);
    void *reserved[2];
    uint32_t flags;
    /* Explicit filler: the packing would otherwise put state at 92 and break the 8-byte alignment
       that the offsets 96 and 104 give to the last two fields. */
    uint8_t pad0[4];
    uint64_t state;
    void *priv;
};

/* aux_info_codes */
enum {
    /* The values from 0x100 to 0x1B8 are the MPEG start codes themselves, 0x000001B3 being the
       sequence header. The remaining codes lie far above 0x1FF, the end of the start code range,
       so they cannot collide with one. */
    AUX_SEQUENCE_HEADER = 0x1B3,
    AUX_PICTURE_HEADER = 0x100,
    AUX_USER_DATA = 0x1B2,
    AUX_EXTENSION = 0x1B5,
    AUX_GOP_HEADER = 0x1B8,
    AUX_SEQUENCE_END = 0x1B7,
    /* Watch the number of digits: AUX_UNIT_INFO is 0xF0001, while AUX_QUALITY_INFO further down is
       0xF000001. The codes are matched whole, not by mask. */
    AUX_UNIT_INFO = 0xF0001,
    AUX_HOST_PICTURE_INFO = 0xF000000,
    AUX_GOP_START_INFO = 0xF0008,
    AUX_VBV_FULLNESS_INFO = 0xF000002,
    AUX_QUALITY_INFO = 0xF000001,
    AUX_MEMORY_STREAM_OUT = 0xF0010
};

/* multipass_command: auxinfo codes understood by multipass objects. */
enum {
    /* Consecutive command numbers, not bits: OPEN_WRITE | OPEN_READ would give 0x100003, which is
       CLOSE. None equals an AUX_* value, so one switch on the auxinfo code can handle both groups. */
    MULTIPASS_OPEN_WRITE = 0x100001,
    MULTIPASS_OPEN_READ = 0x100002,
    MULTIPASS_CLOSE = 0x100003,
    MULTIPASS_APPEND = 0x100004,
    MULTIPASS_READ = 0x100005,
    MULTIPASS_REWIND = 0x100006,
    MULTIPASS_DELETE = 0x100007,
    MULTIPASS_DELETE_ALL_AT_END = 0x100008,
    MULTIPASS_SIZE = 0x100009
};

/* Side information records handed to auxinfo. */
typedef struct seq_hdr_info {
    /* Six uint32_t fields make 24 bytes with no holes. The rates here are integers, whereas the
       settings record keeps its bit rates as doubles, so fractions do not carry over. */
    uint32_t mpeg_type;
    uint32_t frame_rate_code;
    uint32_t current_rate;
    uint32_t max_rate;
    uint32_t pulldown;
    uint32_t vbv_size;
} seq_hdr_info;

/* Also 24 bytes, so its size does not tell it apart from seq_hdr_info; only the auxinfo code does.
   In MPEG the picture coding types are 1 for I, 2 for P and 3 for B. */
typedef struct pict_hdr_info {
    uint32_t picture_coding_type;
    uint32_t temporal_reference;
    uint32_t repeat_first_field;
    uint32_t vbv_delay;
    uint32_t top_field_first;
    uint32_t progressive_frame;
} pict_hdr_info;

/* One 32-bit and four 16-bit fields end at byte 12, and gop_i_offset fills the gap up to 16, so
   both 64-bit time stamps are naturally aligned. The two 16-bit offsets can express at most 65535
   bytes. The coding type is 16 bits wide here but 32 in pict_hdr_info. */
typedef struct unit_info {
    uint32_t bytes;
    uint16_t picture_coding_type;
    uint16_t headers_flags;
    uint16_t headers_end_offset;
    uint16_t picture_start_offset;
    uint32_t gop_i_offset;
    uint64_t picture_dts;
    uint64_t picture_pts;
} unit_info;

/* init_options: bits of the third argument of vantorVideoInit. */
enum {
    /* Some bits announce a record that the caller passes through option_ptrs: 0x2000 goes with
       segment_start, and 0x10000 and 0x20000 with user_data_object. MULTIPASS_FIELD is a mask over
       bits 8 to 11 that contains MULTIPASS_OBJECT and MULTIPASS, so setting both gives 0x900
       within it. */
    INIT_OPTION_NONE_1 = 0x1,
    INIT_OPTION_PREFILTER = 0x2,
    INIT_OPTION_SKIP_POINTER = 0x10,
    INIT_OPTION_MULTIPASS_OBJECT = 0x100,
    INIT_OPTION_MULTIPASS = 0x800,
    INIT_OPTION_MULTIPASS_FIELD = 0xF00,
    INIT_OPTION_FRAME_LIST = 0x1000,
    INIT_OPTION_SEGMENT_START = 0x2000,
    INIT_OPTION_SEQ_USER_DATA_FIRST = 0x10000,
    INIT_OPTION_SEQ_USER_DATA_ALL = 0x20000,
    INIT_OPTION_PASS_THROUGH_ONLY = 0x10000000
};

/* put_frame_flags: bits of the flags argument of vantorVideoPutFrame. */
enum {
    /* The low four bits hold one number from 0 to 15 and the next two the field order; the names
       above them are single bits. Values overlap with INIT_OPTION_*: 0x10000 means user data in
       both sets, but 0x1000 is a frame list there and a source copy here, so the two must not be
       mixed. */
    PUT_FRAME_REQUEST_MASK = 0xF,
    PUT_FRAME_FIELD_ORDER_MASK = 0x30,
    PUT_FRAME_REPEAT = 0x100,
    PUT_FRAME_HFILTER = 0x200,
    PUT_FRAME_INVERT_SCENE_CUT_I = 0x400,
    PUT_FRAME_SOURCE_COPY = 0x1000,
    PUT_FRAME_RECON_COPY = 0x2000,
    PUT_FRAME_CONVERT_ONLY = 0x4000,
    PUT_FRAME_USER_DATA = 0x10000,
    PUT_FRAME_UNUSED_RECORD = 0x20000,
    PUT_FRAME_RAW_PICTURE = 0x40000,
    PUT_FRAME_STATS_CALLBACK = 0x80000,
    PUT_FRAME_HOST_ANALYSIS = 0x100000,
    /* Bits 24 and 25 both use the vbv_target_request record. They are separate flags, not a
       two-bit number. */
    PUT_FRAME_VBV_TARGET_A = 0x1000000,
    PUT_FRAME_VBV_TARGET_B = 0x2000000,
    PUT_FRAME_PICTURE_TAG = 0x10000000,
    PUT_FRAME_BIT_RATE_CHANGE = 0x20000000
};

/* A host frame list entry; the list ends with frame 0xFFFFFFFF. */
typedef struct host_frame_list {
    /* The list carries no count, so its end is found only by the terminator. Even an empty list
       needs one entry with frame 0xFFFFFFFF, and that number cannot be used for a real frame. */
    uint32_t frame;
    uint32_t flags;
} host_frame_list;

/* segment_start: the record of init option 0x2000 (bytes not named are not read). */
typedef struct segment_start {
    /* The unused arrays are spacers that keep the named fields at their offsets: after the 8-byte
       buffer pointer at 48, 24 spare bytes lead to stride at 80. stride is signed here, as in
       vantorVideoPutFrame, but unsigned in frame_desc. */
    uint8_t unused0[8];
    uint32_t first_frame;     /* 8 */
    uint32_t last_i_frame;    /* 12 */
    uint32_t vbv_bits_below;  /* 16 */
    uint8_t unused20[12];
    uint32_t width;           /* 32 */
    uint32_t height;          /* 36 */
    uint32_t fourcc;          /* 40 */
    uint8_t unused44[4];
    const uint8_t *buffer;    /* 48 */
    uint8_t unused56[24];
    int32_t stride;           /* 80 */
} segment_start;

/* frame_desc: the picture descriptor of vantorVideoPutFrameV. */
typedef struct frame_desc frame_desc;
struct frame_desc {
    /* Carries in one record what vantorVideoPutFrame takes as separate arguments: picture address,
       stride, size, format and flags. */
    const uint8_t *buffer;             /* 0 */
    uint32_t stride;                   /* 8 */
    uint32_t width;                    /* 12 */
    uint32_t height;                   /* 16 */
    uint32_t fourcc;                   /* 20 */
    uint32_t put_frame_flags;          /* 24 */
    uint8_t unused28[8];               /* 28 */
    /* The pointer lies at 36, which is not a multiple of 8. A host that declares this record
       without packing would place it at 40, and the library would then read a wrong address. The
       function receives the descriptor itself, so a host can embed it in a larger record and find
       its own data from there. */
    void (*release)(frame_desc *desc); /* 36 */
};

/* raw_picture: a pre-encoded picture (put flag 0x40000). */
typedef struct raw_picture {
    /* unused4 puts data at offset 8; without it the packed pointer would follow flags directly at
       4. */
    uint32_t flags;        /* 0 */
    uint8_t unused4[4];
    const uint8_t *data;   /* 8 */
    uint32_t size;         /* 16 */
    uint32_t host_value;   /* 20 */
} raw_picture;

/* user_data_object: user data bytes (put flag 0x10000, init options 0x10000/0x20000). */
typedef struct user_data_object user_data_object;
struct user_data_object {
    uint32_t flags;                                                 /* 0 */
    uint8_t unused4[4];
    /* The second argument passes a free function along with the object, so the callee can release
       memory without knowing the host's allocator. */
    void (*release)(user_data_object *object, void (*host_free)(void *)); /* 8 */
    uint32_t size;                                                  /* 16 */
    uint8_t unused20[4];
    const uint8_t *data;                                            /* 24 */
};

/* stats_callback (put flag 0x80000). */
typedef struct stats_callback {
    /* The callback takes a single untyped pointer and no separate context argument. The layout of
       that record is not declared by this type. */
    uint8_t unused0[8];
    uint64_t host_context;           /* 8 */
    uint32_t host_value;             /* 16 */
    uint8_t unused20[4];
    void (*callback)(void *record);  /* 24 */
} stats_callback;

/* host_analysis (put flag 0x100000). Without a built-in analysis the callback
   gets the host's record and the library's handle of the picture (opaque);
   with the difference method it gets the library's copy of the record, with
   the analysis' value and confidence in it, two pictures later, and null. */
typedef struct host_analysis host_analysis;
/* Several fields are named after their byte offset, such as host_value16 at 16 and host_value56 at
   56, so moving one makes its name wrong as well as its place. Since the callback may get a copy,
   a host should recognise its request by the values it stored, not by the record's address. */
struct host_analysis {
    uint8_t unused0[8];
    void (*callback)(host_analysis *analysis, void *picture); /* 8 */
    uint64_t host_value16;   /* 16 */
    uint32_t host_value24;   /* 24 */
    uint32_t hint;           /* 28 */
    uint8_t unused32[12];
    uint32_t decision;       /* 44 */
    uint32_t host_value48;   /* 48 */
    uint32_t value;          /* 52 */
    uint32_t host_value56;   /* 56 */
};

/* vbv_target_request (put flags bit 24 and 25). */
typedef struct vbv_target_request {
    /* Only the last two fields are described; the four bytes before them keep value at offset 4.
       The target is given in bits, not bytes. */
    uint8_t unused0[4];
    uint32_t value;  /* 4: bits */
    uint32_t count;  /* 8: pictures */
} vbv_target_request;

/* picture_tag (put flag bit 28). */
typedef struct picture_tag {
    /* Packed, the record is 20 bytes; natural alignment would round it up to 24 because of the
       64-bit values. */
    uint64_t value0;         /* 0 */
    uint64_t value1;         /* 8 */
    uint32_t repeat_marker;  /* 16 */
} picture_tag;

/* bit_rate_change (put flag bit 29). */
typedef struct bit_rate_change {
    /* Three whole numbers of 32 bits, unlike the double bit rates of mpeg_v_settings, so a host
       that takes its rates from there has to convert them. */
    uint32_t peak_rate;   /* 0 */
    uint32_t coded_rate;  /* 4 */
    uint32_t floor_rate;  /* 8 */
} bit_rate_change;

#pragma pack(pop)

/* ------------------------------------------------------------------------ */
/* Host callbacks                                                           */
/* ------------------------------------------------------------------------ */

typedef struct video_encoder video_encoder;

/* Maps a name ("malloc", "free", "err_printf", "wrn_printf", "inf_printf",
 * "prg_printf", "dbg_printf") to a function, or returns null. */
typedef void *(*get_resource_fn)(const char *name);
/* The resource lookup returns void *, and the result is called through one of these types. The
   host's function must match exactly, since no compiler check is left after the cast. The size is
   64 bits wide, which agrees with the standard malloc on 64-bit platforms. */
typedef void *(*host_malloc_fn)(uint64_t size);
typedef void (*host_free_fn)(void *ptr);
typedef void (*host_printf_fn)(const char *format, ...);
/* Unlike the other printf callbacks this one has the encoder and a level before the format, so
   plain printf cannot be returned for "dbg_printf". */
typedef void (*host_dbg_printf_fn)(video_encoder *encoder, uint32_t level, const char *format,
                                   ...);

/* encoder_status */
enum {
    /* The failures lie on both sides of zero. Compare with ENCODER_STATUS_OK; a test for < 0
       misses FAILED and a test for > 0 misses ABORTED. */
    ENCODER_STATUS_OK = 0,
    ENCODER_STATUS_FAILED = 2,
    ENCODER_STATUS_ABORTED = -1
};

/* ------------------------------------------------------------------------ */
/* Exports                                                                  */
/* ------------------------------------------------------------------------ */

/* Settings */
/* Fills the record from a preset (preset_code or mpeg_type); pal selects the
 * 25 Hz form. Returns the preset's name, or null for a type without one. */
KOLVANE_API const char *vantorVideoDefaults(mpeg_v_settings *settings, uint32_t preset_code,
                                            int32_t pal);
/* Takes the record writable, as vantorVideoDefaults does. Call it after the defaults, which fill
   the record, and before the checks, which take it as const. */
KOLVANE_API void vantorVideoPerformance(mpeg_v_settings *settings, int32_t performance_mode,
                                        int32_t level);
KOLVANE_API int32_t vantorVideoChkSettings(get_resource_fn get_resource,
                                           const mpeg_v_settings *settings,
                                           uint32_t check_options, void *reserved);
/* Takes neither a resource lookup nor check options, so a caller that needs CHECK_OPTION_* bits
   has to use vantorVideoChkSettings. */
KOLVANE_API int32_t vantorVideoCheckSettings(const mpeg_v_settings *settings);
KOLVANE_API int32_t vantorVideoCheckFirst(get_resource_fn get_resource,
                                          const mpeg_v_settings *settings);
/* The caller passes no handle or settings here, so nothing in the call tells one sequence begun
   with vantorVideoCheckFirst from another. Finish one sequence before starting the next. */
KOLVANE_API int32_t vantorVideoCheckNext(void *unused);
/* Has no encoder argument, so the text does not belong to a particular encoder. It is returned as
   const and is for reading only. */
KOLVANE_API const char *vantorVideoGetLastErrString(void);

/* Encoder */
KOLVANE_API video_encoder *vantorVideoNew(get_resource_fn get_resource,
                                          mpeg_v_settings *settings, void *reserved,
                                          int32_t cpu_mode, uint32_t start_offset,
                                          uint32_t extra);
/* An encoder is created with vantorVideoNew, bound to its output here, fed with pictures, ended
   with vantorVideoDone and finally given to vantorVideoFree. init_options says which records
   option_ptrs supplies. */
KOLVANE_API int32_t vantorVideoInit(video_encoder *encoder, buffstream *output,
                                    uint32_t init_options, void **option_ptrs);
KOLVANE_API int32_t vantorVideoPutFrame(video_encoder *encoder, const uint8_t *buffer,
                                        int32_t stride, uint32_t width, uint32_t height,
                                        uint32_t fourcc, uint32_t put_frame_flags,
                                        void **option_ptrs);
/* Passes only an address: stride, size, format and flags cannot be given, so a picture that needs
   them goes through one of the other two put functions. */
KOLVANE_API int32_t vantorVideoPut(video_encoder *encoder, const uint8_t *buffer);
KOLVANE_API int32_t vantorVideoPutFrameV(video_encoder *encoder, frame_desc *desc,
                                         void **option_ptrs);
KOLVANE_API int32_t vantorVideoDone(video_encoder *encoder, uint32_t abort);
KOLVANE_API void vantorVideoFree(video_encoder *encoder);
KOLVANE_API uint32_t vantorVideoGetMaxBitrate(video_encoder *encoder);

#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
#define KOLVANE_STATIC_ASSERT static_assert
#else
/* The C form needs C11. All these checks run at compile time and add nothing to the library. */
#define KOLVANE_STATIC_ASSERT _Static_assert
#endif

/* offsetof is compared with the documented offset, and #type and #field build the message, for
   example "mpeg_v_settings.flags offset". A failing line therefore names the field that moved. The
   macro is undefined again at the end so that it does not reach the host's code. */
#define KOLVANE_AT(type, field, off) \
    KOLVANE_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

KOLVANE_STATIC_ASSERT(sizeof(motion_data) == 32, "motion_data size");
KOLVANE_STATIC_ASSERT(sizeof(mpeg_v_settings) == 881, "mpeg_v_settings size");
KOLVANE_AT(mpeg_v_settings, mpeg_type, 0x000);
KOLVANE_AT(mpeg_v_settings, pulldown, 0x004);
KOLVANE_AT(mpeg_v_settings, constrained_parameters_flag, 0x008);
KOLVANE_AT(mpeg_v_settings, i_frame_distance, 0x00C);
KOLVANE_AT(mpeg_v_settings, p_frame_distance, 0x010);
KOLVANE_AT(mpeg_v_settings, drop_frame_timecode, 0x014);
KOLVANE_AT(mpeg_v_settings, timecode_offset, 0x018);
KOLVANE_AT(mpeg_v_settings, closed_gop_period, 0x01C);
KOLVANE_AT(mpeg_v_settings, one_field, 0x020);
KOLVANE_AT(mpeg_v_settings, frame_drop_period, 0x024);
KOLVANE_AT(mpeg_v_settings, flags, 0x028);
KOLVANE_AT(mpeg_v_settings, fieldpic, 0x02C);
KOLVANE_AT(mpeg_v_settings, aspect_ratio, 0x030);
KOLVANE_AT(mpeg_v_settings, frame_rate_code, 0x034);
KOLVANE_AT(mpeg_v_settings, frame_rate, 0x038);
KOLVANE_AT(mpeg_v_settings, bit_rate, 0x040);
KOLVANE_AT(mpeg_v_settings, max_bit_rate, 0x048);
KOLVANE_AT(mpeg_v_settings, max_qscale, 0x050);
KOLVANE_AT(mpeg_v_settings, vbv_buffer_size, 0x054);
KOLVANE_AT(mpeg_v_settings, bit_rate_mode, 0x058);
KOLVANE_AT(mpeg_v_settings, constant_qscale, 0x05C);
KOLVANE_AT(mpeg_v_settings, write_seq_header, 0x060);
KOLVANE_AT(mpeg_v_settings, write_seq_end_code, 0x064);
KOLVANE_AT(mpeg_v_settings, profile, 0x068);
KOLVANE_AT(mpeg_v_settings, level, 0x06C);
KOLVANE_AT(mpeg_v_settings, progressive_sequence, 0x070);
KOLVANE_AT(mpeg_v_settings, chroma_format, 0x074);
KOLVANE_AT(mpeg_v_settings, min_gop_distance, 0x078);
KOLVANE_AT(mpeg_v_settings, motion_data, 0x07C);
/* This offset also confirms the length of the motion_data array before it: 0x07C + 8 * 32 = 0x17C. */
KOLVANE_AT(mpeg_v_settings, reserved1, 0x17C);
KOLVANE_AT(mpeg_v_settings, video_format, 0x188);
KOLVANE_AT(mpeg_v_settings, colour_primaries, 0x18C);
KOLVANE_AT(mpeg_v_settings, transfer_characteristics, 0x190);
KOLVANE_AT(mpeg_v_settings, matrix_coefficients, 0x194);
KOLVANE_AT(mpeg_v_settings, display_horizontal_size, 0x198);
KOLVANE_AT(mpeg_v_settings, display_vertical_size, 0x19C);
KOLVANE_AT(mpeg_v_settings, write_display_extension, 0x1A0);
KOLVANE_AT(mpeg_v_settings, smoothing_strength, 0x1A4);
KOLVANE_AT(mpeg_v_settings, vbv_margin, 0x1A8);
KOLVANE_AT(mpeg_v_settings, load_intra_quantiser_matrix, 0x1AC);
KOLVANE_AT(mpeg_v_settings, load_non_intra_quantiser_matrix, 0x1B0);
KOLVANE_AT(mpeg_v_settings, intra_dc_precision, 0x1B4);
KOLVANE_AT(mpeg_v_settings, topfirst, 0x1B8);
KOLVANE_AT(mpeg_v_settings, frame_pred_dct_tab, 0x1BC);
KOLVANE_AT(mpeg_v_settings, conceal_tab, 0x1C8);
KOLVANE_AT(mpeg_v_settings, qscale_tab, 0x1D4);
KOLVANE_AT(mpeg_v_settings, intravlc_tab, 0x1E0);
KOLVANE_AT(mpeg_v_settings, altscan_tab, 0x1EC);
KOLVANE_AT(mpeg_v_settings, repeatfirst, 0x1F8);
KOLVANE_AT(mpeg_v_settings, progressive_frame, 0x1FC);
KOLVANE_AT(mpeg_v_settings, reserved2, 0x200);
KOLVANE_AT(mpeg_v_settings, reaction_parameter, 0x20C);
KOLVANE_AT(mpeg_v_settings, d0i, 0x210);
KOLVANE_AT(mpeg_v_settings, d0p, 0x214);
KOLVANE_AT(mpeg_v_settings, d0b, 0x218);
KOLVANE_AT(mpeg_v_settings, reserved3, 0x21C);
KOLVANE_AT(mpeg_v_settings, fixed_vbv_delay, 0x220);
KOLVANE_AT(mpeg_v_settings, initial_vbv_level, 0x224);
KOLVANE_AT(mpeg_v_settings, min_picture_fill, 0x228);
KOLVANE_AT(mpeg_v_settings, intra_quantiser_matrix, 0x22C);
KOLVANE_AT(mpeg_v_settings, non_intra_quantiser_matrix, 0x26C);
KOLVANE_AT(mpeg_v_settings, reserved4, 0x2AC);
KOLVANE_AT(mpeg_v_settings, performance, 0x32C);
/* The first field that depends on the packing: without it this int32_t would move to 0x330 and the
   build would stop here. */
KOLVANE_AT(mpeg_v_settings, stuffing_alignment_log2, 0x32D);
KOLVANE_AT(mpeg_v_settings, svcd_user_blocks, 0x331);
KOLVANE_AT(mpeg_v_settings, avg_bit_rate, 0x335);
KOLVANE_AT(mpeg_v_settings, min_bit_rate, 0x33D);
KOLVANE_AT(mpeg_v_settings, display_quality, 0x345);
KOLVANE_AT(mpeg_v_settings, reserved5, 0x349);
KOLVANE_AT(mpeg_v_settings, motion_search_on, 0x34D);
KOLVANE_AT(mpeg_v_settings, search_threshold, 0x351);
KOLVANE_AT(mpeg_v_settings, reserved6, 0x355);
KOLVANE_AT(mpeg_v_settings, frame_centre_offsets, 0x35D);
KOLVANE_AT(mpeg_v_settings, frame_centre_horizontal_offset, 0x361);
KOLVANE_AT(mpeg_v_settings, frame_centre_vertical_offset, 0x365);
KOLVANE_AT(mpeg_v_settings, horizontal_size, 0x369);
KOLVANE_AT(mpeg_v_settings, vertical_size, 0x36D);

/* 60 bytes presume 8-byte pointers and no tail padding. With 4-byte pointers the record would
   shrink to 48, so a 32-bit build fails at this check. */
KOLVANE_STATIC_ASSERT(sizeof(host_picture) == 60, "host_picture size");
KOLVANE_AT(host_picture, fourcc, 8);
KOLVANE_AT(host_picture, flags, 12);
KOLVANE_AT(host_picture, plane, 16);
KOLVANE_AT(host_picture, reserved, 40);
KOLVANE_AT(host_picture, stride, 48);

KOLVANE_STATIC_ASSERT(sizeof(buffstream) == 112, "buffstream size");
/* Checking each slot by name also catches two functions that were swapped, which the total size
   alone would not show. */
KOLVANE_AT(buffstream, request, 8);
KOLVANE_AT(buffstream, confirm, 16);
KOLVANE_AT(buffstream, copy_bytes, 24);
KOLVANE_AT(buffstream, chunk_size, 32);
KOLVANE_AT(buffstream, auxinfo, 40);
KOLVANE_AT(buffstream, split, 48);
KOLVANE_AT(buffstream, done, 56);
KOLVANE_AT(buffstream, free_stream, 64);
KOLVANE_AT(buffstream, reserved, 72);
KOLVANE_AT(buffstream, flags, 88);
KOLVANE_AT(buffstream, state, 96);
KOLVANE_AT(buffstream, priv, 104);

KOLVANE_STATIC_ASSERT(sizeof(seq_hdr_info) == 24, "seq_hdr_info size");
KOLVANE_STATIC_ASSERT(sizeof(pict_hdr_info) == 24, "pict_hdr_info size");
KOLVANE_STATIC_ASSERT(sizeof(unit_info) == 32, "unit_info size");
KOLVANE_AT(unit_info, gop_i_offset, 12);
KOLVANE_AT(unit_info, picture_dts, 16);
KOLVANE_AT(unit_info, picture_pts, 24);

KOLVANE_AT(segment_start, first_frame, 8);
KOLVANE_AT(segment_start, last_i_frame, 12);
KOLVANE_AT(segment_start, vbv_bits_below, 16);
KOLVANE_AT(segment_start, width, 32);
KOLVANE_AT(segment_start, height, 36);
KOLVANE_AT(segment_start, fourcc, 40);
KOLVANE_AT(segment_start, buffer, 48);
/* There is no size check for this record; the offsets pin the named fields, and stride is the last
   one. */
KOLVANE_AT(segment_start, stride, 80);
KOLVANE_AT(frame_desc, stride, 8);
KOLVANE_AT(frame_desc, width, 12);
KOLVANE_AT(frame_desc, height, 16);
KOLVANE_AT(frame_desc, fourcc, 20);
KOLVANE_AT(frame_desc, put_frame_flags, 24);
KOLVANE_AT(frame_desc, release, 36);
KOLVANE_AT(raw_picture, data, 8);
KOLVANE_AT(raw_picture, size, 16);
KOLVANE_AT(raw_picture, host_value, 20);
KOLVANE_AT(user_data_object, release, 8);
KOLVANE_AT(user_data_object, size, 16);
KOLVANE_AT(user_data_object, data, 24);
KOLVANE_AT(stats_callback, host_context, 8);
KOLVANE_AT(stats_callback, host_value, 16);
KOLVANE_AT(stats_callback, callback, 24);
KOLVANE_AT(host_analysis, callback, 8);
KOLVANE_AT(host_analysis, hint, 28);
KOLVANE_AT(host_analysis, decision, 44);
KOLVANE_AT(host_analysis, value, 52);
KOLVANE_AT(host_analysis, host_value56, 56);
KOLVANE_AT(vbv_target_request, value, 4);
KOLVANE_AT(vbv_target_request, count, 8);
KOLVANE_AT(picture_tag, repeat_marker, 16);
/* Checking the last field is enough to fix the two 4-byte rates before it as well. */
KOLVANE_AT(bit_rate_change, floor_rate, 8);

#undef KOLVANE_AT

#endif /* KOLVANE_H */
