/*
 * Turns the command line into an encode_options record and prints the help text. parse_options
 * walks argv with a small cursor object and hands each word that starts with a dash to
 * take_option, which fetches and range-checks values through that same cursor. A mistake is
 * reported at once and remembered in a sticky flag, so one run can report several of them before a
 * usage error is returned. Checks that involve more than one option wait until the loop is over,
 * so the order of options does not matter to them. The preset table serves the lookup, the --mpeg1
 * check and the list in the help.
 */
#include "encode_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kolvane.h"
#include "tool_messages.h"

#ifndef KOLVANE_VERSION_TEXT
// Used when the build defines no version text; --version then prints "kolvane_encode unknown".
#define KOLVANE_VERSION_TEXT "unknown"
#endif

namespace {

// The third column names the preset's MPEG-1 form, or is nullptr where there is none and --mpeg1
// is refused. A preset that is already MPEG-1, such as vcd, names itself, so --mpeg1 is accepted
// with it. Every name in that column is also a row of this table. The row order is the order shown
// in the help.
constexpr preset_entry presets[] = {
    {"mpeg1", MPEG_TYPE_MPEG1, "mpeg1"},
    {"vcd", KOLVANE_PRESET_VCD, "vcd"},
    {"mpeg2", MPEG_TYPE_MPEG2, "mpeg1"},
    {"svcd", KOLVANE_PRESET_SVCD, nullptr},
    {"dvd", KOLVANE_PRESET_DVD, "dvd-mpeg1"},
    {"dvd-mpeg1", KOLVANE_PRESET_DVD_MPEG1, "dvd-mpeg1"},
    {"dvd-vr", KOLVANE_PRESET_DVD_VR, "dvd-vr-mpeg1"},
    {"dvd-vr-mpeg1", KOLVANE_PRESET_DVD_VR_MPEG1, "dvd-vr-mpeg1"},
    {"dvb", KOLVANE_PRESET_DVB, nullptr},
    {"micromv", KOLVANE_PRESET_MMV, nullptr},
    {"dvhs", KOLVANE_PRESET_DVHS, nullptr},
    {"atsc", KOLVANE_PRESET_ATSC, nullptr},
    {"atsc-hdr", KOLVANE_PRESET_ATSC_HDR, nullptr},
    {"hdv1", KOLVANE_PRESET_HDV_HD1, nullptr},
    {"hdv2", KOLVANE_PRESET_HDV_HD2, nullptr},
    {"d10-25", KOLVANE_PRESET_D10_25, nullptr},
    {"d10-30", KOLVANE_PRESET_D10_30, nullptr},
    {"d10-40", KOLVANE_PRESET_D10_40, nullptr},
    {"d10-50", KOLVANE_PRESET_D10_50, nullptr},
    {"cablelabs", MPEG_TYPE_CABLELABS, nullptr},
    {"hddvd", KOLVANE_PRESET_HD_DVD, nullptr},
    {"bd", KOLVANE_PRESET_BD, nullptr},
    {"bd-hd", KOLVANE_PRESET_BD_HD, nullptr},
    {"xdcam-hd-25", KOLVANE_PRESET_XDCAM_HD_25, nullptr},
    {"xdcam-hd-17.5", KOLVANE_PRESET_XDCAM_HD_17_5, nullptr},
    {"xdcam-hd-35", KOLVANE_PRESET_XDCAM_HD_35, nullptr},
    {"xdcam-540-12.5", KOLVANE_PRESET_XDCAM_540_12_5, nullptr},
    {"xdcam-540-8.75", KOLVANE_PRESET_XDCAM_540_8_75, nullptr},
    {"xdcam-540-17.5", KOLVANE_PRESET_XDCAM_540_17_5, nullptr},
};

// Limits of the values, in the units the help text gives.
constexpr double min_rate = 192000, max_rate = 300000000;
// 262143 is the largest 18-bit count, here of 16384-bit units, which gives 4294950912. The cast
// comes first because the product does not fit a 32-bit int. The error message and the help text
// repeat the number by hand.
constexpr int64_t max_vbv_bits = int64_t(262143) * 16384;
constexpr int max_picture_side = 16384, min_picture_side = 16;

// A number with an optional k (10^3) or M (10^6) suffix; whole when asked.
bool read_number(const char* text, bool whole, double& value)
{
    if (!*text) return false;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan". A NaN must stop here, because both range comparisons in
    // number() are false for it and would let it through.
    if (end == text || errno == ERANGE || !std::isfinite(v)) return false;
    if (*end == 'k' || *end == 'K') v *= 1e3, ++end;
    else if (*end == 'M') v *= 1e6, ++end;
    // Text left after the one optional suffix refuses the whole value, so "6M" is 6000000 but
    // "6Mb" and "6kk" fail.
    if (*end) return false;
    // Tested after scaling, so "1.5k" counts as the whole number 1500 while "1.5" is refused.
    if (whole && v != std::floor(v)) return false;
    value = v;
    return true;
}

// The cursor over argv. It starts at 1 to skip the program name and always rests on the last word
// consumed; the loop in parse_options steps past it. Once failed is set, nothing clears it.
struct parser {
    int argc;
    char** argv;
    int at = 1;
    bool failed = false;

    // The next word is taken whatever it looks like, which is what lets "--input -" name standard
    // input. On nullptr the error is already reported and failed is set, so callers just do
    // nothing.
    const char* value_of(const char* option)
    {
        if (at + 1 >= argc) {
            tool_error("option %s needs a value (see --help)", option);
            failed = true;
            return nullptr;
        }
        return argv[++at];
    }

    // A number in [low, high]; the message names the option and the range.
    bool number(const char* option, bool whole, double low, double high, const char* range, double& out)
    {
        const char* text = value_of(option);
        if (!text) return false;
        double v = 0;
        // The limits apply to the scaled value: "192k" becomes 192000 and just meets the lower
        // rate limit. On failure out keeps what it held before.
        if (!read_number(text, whole, v) || v < low || v > high) {
            tool_error("%s %s: expected %s", option, text, range);
            failed = true;
            return false;
        }
        out = v;
        return true;
    }

    // The conversion relies on the caller's limits fitting Int. A double holds whole numbers of
    // this size exactly, so even 4294950912 arrives unrounded.
    template <class Int>
    void integer(const char* option, double low, double high, const char* range, Int& out)
    {
        double v = 0;
        if (number(option, true, low, high, range, v)) out = Int(v);
    }
};

bool read_size(const char* text, int& w, int& h)
{
    char tail = 0;
    // The trailing %c converts only when something follows the height, so "720x576" gives 2 and
    // passes while "720x576p" gives 3 and fails. w and h may already be overwritten when the
    // result is false.
    if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2) return false;
    return w >= min_picture_side && w <= max_picture_side && h >= min_picture_side && h <= max_picture_side;
}

struct aspect_name {
    const char* name;
    int code;
};
// No entry uses code 0, which lets take_option use 0 for "no match". Code 4 has two spellings.
constexpr aspect_name aspect_names[] = {{"1:1", 1}, {"4:3", 2}, {"16:9", 3}, {"2.21:1", 4}, {"2.21", 4}};

// rate_mode::preset stands for "no mode option yet". Repeating the same option is accepted; --cbr
// followed by --vbr is an error.
void choose_mode(parser& p, encode_options& o, rate_mode m, const char* option)
{
    if (o.mode != rate_mode::preset && o.mode != m) {
        tool_error("%s: only one of --cbr, --vbr and --cq may be given", option);
        p.failed = true;
    }
    o.mode = m;
}

// Works as choose_mode does, with field_order::source as the "not chosen yet" value.
void choose_fields(parser& p, encode_options& o, field_order f, const char* option)
{
    if (o.fields != field_order::source && o.fields != f) {
        tool_error("%s: only one of --tff and --bff may be given", option);
        p.failed = true;
    }
    o.fields = f;
}

// One option at p.at; false when it is not known.
bool take_option(parser& p, encode_options& o, const std::string& a)
{
    const char* opt = a.c_str();
    if (a == "--preset") {
        if (const char* v = p.value_of(opt)) {
            // An unknown name leaves o.preset null, so code after the loop must test p.failed
            // before it uses the pointer.
            o.preset = find_preset(v);
            if (!o.preset) {
                tool_error("--preset %s: unknown preset (--help lists them)", v);
                p.failed = true;
            }
        }
    } else if (a == "--ntsc") o.ntsc = true;
    else if (a == "--mpeg1") o.mpeg1 = true;
    else if (a == "--bitrate") p.number(opt, false, min_rate, max_rate, "a rate in bit/s from 192k to 300M", o.bitrate);
    else if (a == "--maxrate") p.number(opt, false, min_rate, max_rate, "a rate in bit/s from 192k to 300M", o.maxrate);
    else if (a == "--vbv-size") p.integer(opt, 16384, double(max_vbv_bits), "a size in bits from 16384 to 4294950912", o.vbv_bits);
    else if (a == "--frames") p.integer(opt, 1, 2147483647, "a picture count from 1 to 2147483647", o.frames);
    else if (a == "--level") p.integer(opt, 0, 31, "an effort level from 0 to 31", o.level);
    else if (a == "--gop") p.integer(opt, 1, 128, "a GOP length from 1 to 128 pictures", o.gop);
    else if (a == "--bframes") p.integer(opt, 0, 7, "a count of B pictures from 0 to 7", o.bframes);
    else if (a == "--cq") {
        // The value is read even after a mode conflict; otherwise it would stay in argv and be
        // taken for the output name.
        choose_mode(p, o, rate_mode::cq, opt);
        p.integer(opt, 1, 31, "a quantiser_scale_code from 1 to 31", o.cq);
    } else if (a == "--cbr") choose_mode(p, o, rate_mode::cbr, opt);
    else if (a == "--vbr") choose_mode(p, o, rate_mode::vbr, opt);
    else if (a == "--closed-gop") o.closed_gop = true;
    else if (a == "--tff") choose_fields(p, o, field_order::top_first, opt);
    else if (a == "--bff") choose_fields(p, o, field_order::bottom_first, opt);
    else if (a == "--threads") p.integer(opt, 0, 1024, "a thread count from 0 (all) to 1024", o.threads);
    else if (a == "--aspect") {
        if (const char* v = p.value_of(opt)) {
            // Cleared first so that a code from an earlier --aspect cannot hide an unknown name in
            // this one.
            o.aspect_code = 0;
            for (const aspect_name& n : aspect_names)
                if (!std::strcmp(v, n.name)) o.aspect_code = n.code;
            if (!o.aspect_code) {
                tool_error("--aspect %s: expected 1:1, 4:3, 16:9 or 2.21:1", v);
                p.failed = true;
            }
        }
    } else if (a == "--size") {
        if (const char* v = p.value_of(opt))
            if (!read_size(v, o.raw_width, o.raw_height)) {
                tool_error("--size %s: expected WIDTHxHEIGHT, each from 16 to 16384", v);
                p.failed = true;
            }
    } else if (a == "--input") {
        if (const char* v = p.value_of(opt)) o.input = v;
    } else if (a == "--psnr") o.psnr = true;
    else if (a == "--convert") o.convert = true;
    else if (a == "--force") o.force = true;
    else if (a == "-y") o.overwrite = overwrite_rule::allow;
    else if (a == "-n") o.overwrite = overwrite_rule::refuse;
    else if (a == "--progress") o.progress = progress_rule::always;
    else if (a == "--no-progress") o.progress = progress_rule::never;
    else return false;
    // True means the option was recognised, even if its value was bad; that error is already
    // reported, and the caller must not add "unknown option" to it.
    return true;
}

} // namespace

// The match is exact and case-sensitive. The result points into the constant table, so it stays
// valid for the whole run and is not to be freed; nullptr means no such preset.
const preset_entry* find_preset(const std::string& name)
{
    for (const preset_entry& p : presets)
        if (name == p.name) return &p;
    return nullptr;
}

parse_result parse_options(int argc, char** argv, encode_options& o)
{
    parser p{argc, argv};
    // The default, set before the loop so that --preset can replace it.
    o.preset = find_preset("dvd");
    bool have_output = false;
    for (; p.at < argc; ++p.at) {
        const std::string a = argv[p.at];
        // Words are handled from left to right, so --help ends the run with success even after an
        // earlier option has reported an error.
        if (a == "--help" || a == "-h") {
            print_help(stdout);
            return parse_result::exit_ok;
        }
        if (a == "--version") {
            std::printf("kolvane_encode %s\n", KOLVANE_VERSION_TEXT);
            return parse_result::exit_ok;
        }
        // A lone "-" is too short to count as an option and falls through to become the output
        // name, meaning standard output.
        if (a.size() > 1 && a[0] == '-') {
            if (!take_option(p, o, a)) {
                tool_error("unknown option %s (see --help)", a.c_str());
                p.failed = true;
            }
            continue;
        }
        if (have_output) {
            tool_error("more than one output given: %s and %s", o.output.c_str(), a.c_str());
            p.failed = true;
        }
        o.output = a;
        have_output = true;
    }
    // Skipped after an earlier error, so that one mistake does not also draw a complaint about the
    // output.
    if (!p.failed && !have_output) {
        tool_error("no output file given (see --help)");
        p.failed = true;
    }
    // A bitrate above 0 means --bitrate was given, since accepted rates start at 192000. This is
    // only a warning and the run goes on.
    if (!p.failed && o.mode == rate_mode::cq && (o.bitrate > 0))
        tool_warning("--cq codes with a constant quantiser: --bitrate is not used");
    // p.failed is tested first because o.preset is null after an unknown --preset. Waiting until
    // here lets --mpeg1 come before or after --preset.
    if (!p.failed && o.mpeg1 && !o.preset->mpeg1_form) {
        tool_error("--mpeg1: the %s preset has no MPEG-1 form (mpeg2, dvd and dvd-vr have one)", o.preset->name);
        p.failed = true;
    }
    return p.failed ? parse_result::usage_error : parse_result::run;
}

// The text is in two parts with the preset names between them, so a new table row shows up by
// itself. The ranges and defaults are plain text and must be changed together with the limits in
// take_option.
void print_help(std::FILE* to)
{
    std::fputs(
        "usage: kolvane_encode [OPTIONS] OUTPUT.m2v\n"
        "\n"
        "Encodes YUV4MPEG2 pictures (8-bit 4:2:0 or 4:2:2, as `ffmpeg ... -f yuv4mpegpipe -`\n"
        "writes them), raw I420 pictures (--size) or a built-in moving test pattern into an\n"
        "MPEG-1 or MPEG-2 video elementary stream. OUTPUT - writes to standard output.\n"
        "Rates take k (1000) and M (1000000) suffixes: --bitrate 6M.\n"
        "\n"
        "Input and output:\n"
        "  --input FILE|-     YUV4MPEG2 file or - for standard input (default: the test\n"
        "                     pattern at the preset's picture size); the header's size,\n"
        "                     frame rate, interlacing and sample aspect go into the settings\n"
        "  --size WxH         the input is raw I420 of this size, pels (16 to 16384; odd\n"
        "                     sizes in ffmpeg's layout); rate and field order: the preset's\n"
        "  --frames N         code at most N pictures (default: all; the pattern: 50)\n"
        "  -y                 overwrite an existing OUTPUT (the default)\n"
        "  -n                 never overwrite: stop with an error when OUTPUT exists\n"
        "  --convert          accept a source whose size or frame rate the preset cannot\n"
        "                     code: pictures are centred or cropped into the preset's size\n"
        "                     and coded at the preset's rate (default: refuse)\n"
        "\n"
        "Format:\n"
        "  --preset NAME      the settings preset (default dvd); one of:\n"
        "                    ",
        to);
    // Matches the 20 spaces that end the text above. Each name costs its length plus one leading
    // space: the first nine names bring the column to 79, micromv would make it 87, past 86, so it
    // starts the second row.
    int column = 20;
    for (const preset_entry& p : presets) {
        const int n = int(std::strlen(p.name)) + 1;
        if (column + n > 86) {
            std::fputs("\n                    ", to);
            column = 20;
        }
        std::fprintf(to, " %s", p.name);
        column += n;
    }
    // The leading newline ends the last row of names, which the loop leaves open.
    std::fputs(
        "\n"
        "                     hdv2 streams end without a sequence end code, as HDV asks\n"
        "  --ntsc             the preset's NTSC form, 29.97 pictures/s (default: PAL, 25)\n"
        "  --mpeg1            the preset's MPEG-1 form (mpeg2 -> mpeg1, dvd -> dvd-mpeg1,\n"
        "                     dvd-vr -> dvd-vr-mpeg1)\n"
        "  --aspect A         display aspect 1:1 (square pels), 4:3, 16:9 or 2.21:1\n"
        "                     (default: the source's, else the preset's)\n"
        "  --tff, --bff       the source is interlaced, top or bottom field first\n"
        "                     (default: the YUV4MPEG2 header's, else the preset's)\n"
        "  --force            encode even when the preset's own rules reject the settings\n"
        "                     (default: stop); the general MPEG rules always hold\n"
        "\n"
        "Rate control:\n"
        "  --bitrate BPS      bit rate, bit/s, 192k to 300M (default: the preset's); the\n"
        "                     average rate in VBR, the rate in CBR\n"
        "  --maxrate BPS      peak bit rate of VBR, bit/s, 192k to 300M (default: the\n"
        "                     preset's, raised to --bitrate)\n"
        "  --vbv-size BITS    VBV buffer size, bits, 16384 to 4294950912, kept in units of\n"
        "                     16384 bits, rounded up (default: the preset's)\n"
        "  --cbr              constant bit rate\n"
        "  --vbr              variable bit rate\n"
        "  --cq Q             constant quantiser, quantiser_scale_code 1 to 31\n"
        "                     (default mode: the preset's)\n"
        "\n"
        "GOP and effort:\n"
        "  --gop N            GOP length, pictures, 1 to 128 (default: the preset's,\n"
        "                     12 PAL, 15 NTSC for most)\n"
        "  --bframes M        B pictures between reference pictures, 0 to 7 (default:\n"
        "                     the preset's, 2 for most); a change resets the search\n"
        "                     ranges to those of --level (default 16)\n"
        "  --closed-gop       every GOP closed (default: only the first)\n"
        "  --level L          motion-search effort, 0 (fastest) to 31 (default: the\n"
        "                     preset's own search ranges, most of them those of 16)\n"
        "  --threads N        1: single-threaded; N: at most N processors; 0: every\n"
        "                     processor the process may use (default 0)\n"
        "\n"
        "Reports:\n"
        "  The library's end report (sizes, rates, quantisers) closes every run.\n"
        "  --psnr             PSNR Y/U/V in the end report\n"
        "  --progress         a progress line (pictures, pictures/s, bit rate, size) even\n"
        "                     when standard error is not a terminal\n"
        "  --no-progress      no progress line (default: one on a terminal, updated at\n"
        "                     most four times a second)\n"
        "  --help, -h         this text\n"
        "  --version          the version\n"
        "\n"
        "Exit status: 0 success; 1 an error (input, output, settings, encoder, a truncated\n"
        "input or no pictures); 2 a bad command line; 130 and 143 stopped by SIGINT or\n"
        "SIGTERM after the picture in hand, with a closed stream.\n",
        to);
}
