/*
 * Builds the encoder's settings record from a preset, the source's format and the user's options.
 * The record starts as the preset's defaults and is then changed in place: picture size and rate
 * first, then scan, aspect, GOP, search effort and bit rates, because later steps read what
 * earlier ones settled. Where the source disagrees with the preset, copies of the record are tried
 * against the library's rules before a change is kept. The finished record must pass the general
 * MPEG rules; the preset's own rules can be overridden by force.
 */
#include "source_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_messages.h"

namespace {

// The index is the MPEG frame_rate_code, so the order is fixed; index 0 stands for no rate.
constexpr double rate_table[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// MPEG-1 pel aspect ratios (pel height over width) of aspect codes 1 to 14.
constexpr double mpeg1_pel_aspect[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                         0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};

// Display aspects of MPEG-2 codes 2 to 4; code 1 means square pels.
constexpr double mpeg2_display_aspect[5] = {0, 0, 4.0 / 3, 16.0 / 9, 2.21};

// The closest match of a source value that still counts as the same aspect.
constexpr double aspect_tolerance = 0.03;

// Decides which aspect table applies and whether interlaced coding is available.
bool mpeg1_syntax(const mpeg_v_settings& s)
{
    return s.mpeg_type < 2 || s.mpeg_type == MPEG_TYPE_DVD_MPEG1 || s.mpeg_type == MPEG_TYPE_DVD_VR_MPEG1;
}

// Types without preset rules take any size and rate the syntax allows.
bool without_rules(const mpeg_v_settings& s) { return s.mpeg_type == MPEG_TYPE_MPEG1 || s.mpeg_type == MPEG_TYPE_MPEG2; }

bool rules_pass(const mpeg_v_settings& s) { return vantorVideoCheckSettings(&s) == 0; }

// 0 when the source gives no rate, -1 when its rate has no code. The tolerance of 1 in 10000 takes
// 2997:100 as code 4 (30000/1001), yet keeps 23.976 and 24 apart, which differ by 1 in 1000.
int rate_code_of(int num, int den)
{
    if (num <= 0 || den <= 0) return 0;
    const double fps = double(num) / den;
    for (int code = 1; code <= 8; ++code)
        if (std::fabs(fps - rate_table[code]) < rate_table[code] * 1e-4) return code;
    return -1;
}

// Trailing zeros go first, then a bare point: 29.970 becomes 29.97 and 25.000 becomes 25. The
// point keeps the zero of 30 from being stripped.
std::string rate_text(double fps)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", fps);
    std::string t = text;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// The code and the rate in pictures per second describe the same thing, so they are changed
// together.
void set_rate(mpeg_v_settings& s, int code)
{
    s.frame_rate_code = code;
    s.frame_rate = rate_table[code];
}

// The size and rate of the source, where they differ from the form's.
mpeg_v_settings with_source(mpeg_v_settings s, const source_format& src, int rate_code)
{
    s.horizontal_size = src.width;
    s.vertical_size = src.height;
    if (rate_code > 0) set_rate(s, rate_code);
    return s;
}

// What is unknown does not count as a difference: a preset without a size fits any source, and a
// rate code of 0 or below fits any preset.
bool same_picture(const mpeg_v_settings& s, const source_format& src, int rate_code)
{
    const bool size = s.horizontal_size <= 0 || (s.horizontal_size == src.width && s.vertical_size == src.height);
    return size && (rate_code <= 0 || s.frame_rate_code == rate_code);
}

std::string picture_text(int w, int h, double fps)
{
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d at %s pictures/s", w, h, rate_text(fps).c_str());
    return text;
}

// Size and frame rate from the source into the form, or the reason it cannot.
bool fit_source(const encode_options& o, const preset_entry& preset, const source_format& src, run_settings& run)
{
    mpeg_v_settings& s = run.settings;
    const int rate_code = rate_code_of(src.rate_num, src.rate_den);
    // With --convert a rate without a code goes on as -1, which the steps below treat like an
    // unknown rate, so the preset's rate stays.
    if (rate_code < 0 && !o.convert) {
        tool_error("the source's frame rate %d:%d has no MPEG code (23.976, 24, 25, 29.97, 30, 50, 59.94, 60); "
                   "--convert codes it at the preset's %s pictures/s",
                   src.rate_num, src.rate_den, rate_text(s.frame_rate).c_str());
        return false;
    }
    if (same_picture(s, src, rate_code) || without_rules(s)) {
        // These are the cases where the preset does not dictate a size, so the source's is taken
        // even with --convert.
        if (s.horizontal_size <= 0 || without_rules(s)) {
            s.horizontal_size = src.width;
            s.vertical_size = src.height;
        }
        if (rate_code > 0) set_rate(s, rate_code);
        return true;
    }
    const double source_fps = rate_code > 0 ? rate_table[rate_code] : s.frame_rate;
    const std::string form = picture_text(s.horizontal_size, s.vertical_size, s.frame_rate);
    const std::string seen = picture_text(src.width, src.height, source_fps);
    if (o.convert) {
        tool_warning("the source is %s; --convert codes it as %s", seen.c_str(), form.c_str());
        return true;
    }
    // The other form of the preset, when it takes the source as it is.
    mpeg_v_settings other;
    // The third argument is the reverse of the one in build_settings, which gives the other
    // television form of the same preset.
    vantorVideoDefaults(&other, preset.code, o.ntsc ? 1 : 0);
    if (same_picture(other, src, rate_code) && rules_pass(with_source(other, src, rate_code))) {
        tool_error("the source is %s, the %s preset's %s form codes %s: %s, or --convert to centre or crop "
                   "and code at %s pictures/s",
                   seen.c_str(), preset.name, o.ntsc ? "NTSC" : "PAL", form.c_str(),
                   o.ntsc ? "leave out --ntsc for the PAL form" : "give --ntsc for the NTSC form",
                   rate_text(s.frame_rate).c_str());
        return false;
    }
    // A size or rate of the preset's own rules, e.g. 352x288 on a DVD.
    const mpeg_v_settings taken = with_source(s, src, rate_code);
    if (rules_pass(taken)) {
        // run.settings changes only here, after the copy has passed; a refused source leaves the
        // preset's values.
        s = taken;
        return true;
    }
    tool_error("the source is %s, which the %s preset's %s form (%s) cannot code; --convert centres or crops "
               "it and codes at %s pictures/s",
               seen.c_str(), preset.name, o.ntsc ? "NTSC" : "PAL", form.c_str(), rate_text(s.frame_rate).c_str());
    return false;
}

enum class scan { keep, progressive, top_first, bottom_first };

scan wanted_scan(const encode_options& o, const source_format* src)
{
    // The user's field order wins over the source's tag, and also applies to the test pattern,
    // which has no source format.
    if (o.fields == field_order::top_first) return scan::top_first;
    if (o.fields == field_order::bottom_first) return scan::bottom_first;
    if (!src) return scan::keep;
    switch (src->interlace) {
    case 'p': return scan::progressive;
    case 't': return scan::top_first;
    case 'b': return scan::bottom_first;
    case 'm':
        tool_warning("the source mixes progressive and interlaced pictures (Im): coded with the preset's "
                     "scan and field order (--tff or --bff chooses)");
        return scan::keep;
    default: return scan::keep;
    }
}

void set_scan(mpeg_v_settings& s, scan how)
{
    if (how == scan::keep) return;
    if (mpeg1_syntax(s)) {
        if (how != scan::progressive)
            tool_warning("MPEG-1 has no interlaced coding: the fields are coded together in progressive pictures");
        return;
    }
    const int progressive = how == scan::progressive ? 1 : 0;
    s.progressive_frame = progressive;
    s.progressive_sequence = progressive;
    // Frame prediction and frame DCT go with progressive frames; MPEG-2 requires them in a
    // progressive sequence. Interlaced material gets 0, which leaves the choice of field modes
    // open.
    for (int32_t& t : s.frame_pred_dct_tab) t = progressive;
    s.topfirst = how == scan::top_first ? 1 : 0;
    // Repeated fields and pulldown belong to the preset's former scan and would alter the field
    // cadence of the new one.
    s.repeatfirst = 0;
    s.pulldown = 0;
    if (progressive) {
        s.fieldpic = 0;
        // Progressive frames in an interlaced sequence where the preset's
        // rules ask for one.
        mpeg_v_settings frames_only = s;
        frames_only.progressive_sequence = 0;
        // The fallback is taken only when it cures the failure. If both forms fail, the
        // progressive sequence stays and the final check reports it.
        if (!rules_pass(s) && rules_pass(frames_only)) s = frames_only;
    }
}

// The aspect code that carries a display aspect (MPEG-2) or a pel aspect
// (MPEG-1); 0 when there is none.
int aspect_code_of(const mpeg_v_settings& s, double sar, int width, int height)
{
    if (mpeg1_syntax(s)) {
        // The table holds height over width and sar is width over height, so a perfect match
        // multiplies to 1. For 16:15, code 8 gives 0.9157 * 1.0667 = 0.977, an error of 0.023 and
        // the smallest in the table.
        int best = 0;
        double best_error = aspect_tolerance;
        for (int code = 1; code <= 14; ++code) {
            const double error = std::fabs(mpeg1_pel_aspect[code] * sar - 1.0);
            if (error < best_error) best = code, best_error = error;
        }
        return best;
    }
    // A 720x576 picture with 16:15 samples has a display aspect of 1.333, code 2. Display shapes
    // are tried before square pels, so 640x480 at 1:1 also gets code 2, while 352x288 at 1:1
    // matches none and gets code 1.
    const double display = sar * width / height;
    for (int code = 2; code <= 4; ++code)
        if (std::fabs(display / mpeg2_display_aspect[code] - 1.0) < aspect_tolerance) return code;
    return std::fabs(sar - 1.0) < 1e-9 ? 1 : 0;
}

// --aspect: the MPEG-2 code, or its MPEG-1 pel aspect for the picture size.
bool set_user_aspect(mpeg_v_settings& s, int code)
{
    if (!mpeg1_syntax(s)) {
        s.aspect_ratio = code;
        return true;
    }
    // Square pels have no display aspect in the table, only a 0, so they must not reach the
    // division below.
    if (code == 1) {
        s.aspect_ratio = 1;
        return true;
    }
    // The display aspect is turned back into a sample aspect: 4:3 at 352x288 gives 1.333 * 288 /
    // 352 = 1.091, which is MPEG-1 code 8.
    const double sar = mpeg2_display_aspect[code] * s.vertical_size / s.horizontal_size;
    const int c = aspect_code_of(s, sar, s.horizontal_size, s.vertical_size);
    if (!c) {
        tool_error("--aspect: MPEG-1 has no pel aspect for that display aspect at %dx%d", s.horizontal_size,
                   s.vertical_size);
        return false;
    }
    s.aspect_ratio = c;
    return true;
}

void take_source_aspect(mpeg_v_settings& s, const source_format& src, const char* preset)
{
    if (src.sar_num <= 0 || src.sar_den <= 0) return; // A0:0: not known
    const double sar = double(src.sar_num) / src.sar_den;
    const int code = aspect_code_of(s, sar, src.width, src.height);
    char shape[64];
    std::snprintf(shape, sizeof shape, "sample aspect %d:%d (display %.3g:1)", src.sar_num, src.sar_den,
                  sar * src.width / src.height);
    if (!code) {
        tool_warning("the source's %s has no MPEG aspect code: coded with the preset's (--aspect chooses)", shape);
        return;
    }
    if (code == s.aspect_ratio) return;
    mpeg_v_settings taken = s;
    taken.aspect_ratio = code;
    // If the record already breaks the rules without the new aspect, a failure says nothing about
    // the aspect, so it is taken and the final check decides.
    if (rules_pass(taken) || !rules_pass(s)) {
        s.aspect_ratio = code;
        return;
    }
    tool_warning("the %s preset cannot carry the source's %s: coded with the preset's aspect (--aspect chooses)",
                 preset, shape);
}

void set_rates(const encode_options& o, mpeg_v_settings& s)
{
    const double b = o.bitrate;
    switch (o.mode) {
    case rate_mode::preset:
        if (b > 0) {
            if (s.bit_rate_mode == BIT_RATE_MODE_CBR) {
                s.bit_rate = b;
            } else {
                s.avg_bit_rate = b;
                // A preset's floor above the new average could not be kept, so it is dropped.
                if (s.min_bit_rate > b) s.min_bit_rate = 0;
            }
            // The peak is raised to the new rate, never lowered; an explicit --maxrate then
            // replaces it.
            if (s.max_bit_rate < b) s.max_bit_rate = b;
        }
        if (o.maxrate > 0) {
            if (s.bit_rate_mode == BIT_RATE_MODE_CBR)
                tool_warning("--maxrate is the peak rate of VBR and --cq; this preset codes CBR");
            s.max_bit_rate = o.maxrate;
        }
        return;
    case rate_mode::cbr:
        s.bit_rate_mode = BIT_RATE_MODE_CBR;
        if (b > 0) s.bit_rate = b;
        // A constant rate is its own peak, so --maxrate has no effect in this mode.
        s.max_bit_rate = s.bit_rate;
        s.min_bit_rate = 0;
        s.fixed_vbv_delay = 0;
        return;
    case rate_mode::vbr: {
        // A CBR preset may have no average, and its constant rate then serves as one.
        const double preset_average = s.avg_bit_rate > 0 ? s.avg_bit_rate : s.bit_rate;
        s.bit_rate_mode = BIT_RATE_MODE_VBR;
        s.avg_bit_rate = b > 0 ? b : preset_average;
        if (o.maxrate > 0) s.max_bit_rate = o.maxrate;
        else if (s.max_bit_rate < s.avg_bit_rate) s.max_bit_rate = s.avg_bit_rate;
        // The presets' own floor of VBR.
        s.min_bit_rate = s.avg_bit_rate * 0.85 * s.avg_bit_rate / s.max_bit_rate;
        // With an average of 6 and a peak of 8 Mbit/s the floor is 6 * 0.85 * 6 / 8 = 3.825. A
        // --maxrate below 0.85 of the average would push the floor above the average, and it is
        // then dropped.
        if (s.min_bit_rate > s.avg_bit_rate) s.min_bit_rate = 0;
        s.fixed_vbv_delay = 1;
        return;
    }
    case rate_mode::cq:
        s.bit_rate_mode = BIT_RATE_MODE_CQT;
        s.constant_qscale = uint32_t(o.cq);
        if (o.maxrate > 0) s.max_bit_rate = o.maxrate;
        s.fixed_vbv_delay = 1;
        return;
    }
}

void set_gop(const encode_options& o, mpeg_v_settings& s)
{
    if (o.gop > 0) s.i_frame_distance = o.gop;
    if (o.closed_gop) s.closed_gop_period = 1;
    // M, the distance between reference pictures, is one more than the B pictures between them:
    // --bframes 2 gives 3.
    const int m = o.bframes >= 0 ? o.bframes + 1 : s.p_frame_distance;
    const bool new_m = m != s.p_frame_distance;
    s.p_frame_distance = m;
    // The shortest GOP holds one M group, plus one picture when GOPs are closed: M = 3 gives 3 or
    // 4. The preset's value stays if no GOP option changed anything.
    if (o.gop > 0 || o.closed_gop || new_m) s.min_gop_distance = m + (s.closed_gop_period ? 1 : 0);
    // The search ranges of the motion_data entries follow M.
    if (new_m && o.level < 0) vantorVideoPerformance(&s, 0, 16);
}

} // namespace

// Codes outside 1 to 8 give 0.
double pictures_per_second(int frame_rate_code)
{
    return frame_rate_code >= 1 && frame_rate_code <= 8 ? rate_table[frame_rate_code] : 0;
}

bool build_settings(const encode_options& o, const source_format* src, run_settings& run)
{
    run.preset = o.mpeg1 ? find_preset(o.preset->mpeg1_form) : o.preset;
    mpeg_v_settings& s = run.settings;
    // The third argument is 1 for PAL and 0 for NTSC. The name returned here may be null; the
    // caller then shows the preset's.
    run.name = vantorVideoDefaults(&s, run.preset->code, o.ntsc ? 0 : 1);
    if (src) {
        if (!fit_source(o, *run.preset, *src, run)) return false;
    } else if (s.horizontal_size <= 0) {
        // The pattern takes the size that the preset's display values name.
        s.horizontal_size = s.display_horizontal_size;
        s.vertical_size = s.display_vertical_size;
    }
    // The size is final from here on, which the aspect steps need, and the scan is set before them
    // because their rule checks look at the whole record.
    set_scan(s, wanted_scan(o, src));
    if (src && !o.aspect_code) take_source_aspect(s, *src, run.preset->name);
    if (o.aspect_code && !set_user_aspect(s, o.aspect_code)) return false;
    set_gop(o, s);
    // Has to follow set_gop, as the search ranges depend on the M chosen there.
    if (o.level >= 0) vantorVideoPerformance(&s, 0, o.level);
    set_rates(o, s);
    // The buffer size is counted in units of 16384 bits and rounded up, so 16385 bits become 2
    // units.
    if (o.vbv_bits > 0) s.vbv_buffer_size = int32_t((o.vbv_bits + 16383) / 16384);
    // Only a single thread is asked for through the record; higher counts are applied by the
    // caller, which limits the processors.
    if (o.threads == 1) s.flags |= SETTINGS_FLAG_SINGLE_THREADED;
    if (o.psnr) s.display_quality = 1;

    // The general rules first: the encoder refuses a record that breaks them.
    const int32_t general = vantorVideoChkSettings(library_resource, &s,
                                                   CHECK_OPTION_SKIP_PRESET_RULES | CHECK_OPTION_REPORT_ALL, nullptr);
    // --force does not reach this check; it excuses only the preset's rules below.
    if (general != 0) {
        tool_error("the settings break the MPEG rules above (check result 0x%X)", unsigned(general));
        return false;
    }
    // With --force the library's complaints appear as warnings. The switch is set back right after
    // the check, so later library errors are shown as errors again.
    library_errors_as_warnings(o.force);
    const int32_t result = vantorVideoChkSettings(library_resource, &s, CHECK_OPTION_REPORT_ALL, nullptr);
    library_errors_as_warnings(false);
    if (result == 0) return true;
    if (o.force) {
        tool_warning("the settings break the %s preset's rules above; encoding anyway (--force)", run.preset->name);
        return true;
    }
    tool_error("the settings break the %s preset's rules above (check result 0x%X); --force encodes anyway",
               run.preset->name, unsigned(result));
    return false;
}
