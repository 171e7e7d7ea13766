/*
 * Checks settings against the rules for HD DVD and Blu Ray discs. Both entry points test profile
 * and level first and then branch on the coded width, because the width decides which heights,
 * display widths and other values may go together. On the HD DVD side each group of widths has a
 * helper. A helper returns true to stop, which the entry point can ignore because only the result
 * is left to return. Checking may also go on after a failure, so some later tests look at the
 * height again.
 */
#include "settings/check_report.h"
#include "settings/checks.h"

// Every HD DVD rule yields one code, and every Blu Ray rule another.

namespace {

constexpr int32_t hd_dvd_code = 0x19000;
constexpr int32_t blu_ray_code = 0x19500;

// Pulldown cadences of the HD DVD rules that accept 3:2 (and 2:3) only.
bool check_film_cadence(check_report& r, const mpeg_v_settings& s) {
    // Callers come here only with a pulldown set, as 0 would break this first rule. The coded rate
    // must then be the film rate, code 1.
    if (!is_one_of(s.pulldown, {1, 2}) && r.fail<511>(hd_dvd_code, "3:2", "2:3")) return true;
    return s.frame_rate_code != 1 && r.fail<512>(hd_dvd_code, "23.97");
}

// V503: a display width that names an aspect ratio needs that ratio.
bool check_display_aspect(check_report& r, const mpeg_v_settings& s, int32_t display_width,
                          int32_t aspect_ratio, const char* aspect_name) {
    // Other display widths pass with any ratio. Called with 540 and ratio 2, this fails a display
    // width of 540 with ratio 3 but leaves 720 with ratio 3 alone.
    return s.display_horizontal_size == display_width && s.aspect_ratio != aspect_ratio &&
           r.fail<503>(hd_dvd_code, aspect_name);
}

bool check_any_aspect(check_report& r, const mpeg_v_settings& s) {
    return !is_one_of(s.aspect_ratio, {3, 2}) && r.fail<505>(hd_dvd_code);
}

bool check_hd_dvd_720(check_report& r, const mpeg_v_settings& s) {
    const int32_t v = s.vertical_size;
    const int32_t code = s.frame_rate_code;
    if (!is_one_of(v, {480, 576}) && r.fail<508>(hd_dvd_code, v)) return true;
    if (check_any_aspect(r, s)) return true;
    if (check_display_aspect(r, s, 540, 2, "4:3")) return true;
    // Each pulldown block is tied to its own height, so a height already refused above draws no
    // second complaint about its cadence.
    if (s.pulldown != 0 && v == 480) {
        if (!is_one_of(s.pulldown, {1, 2, 4, 5}) &&
            r.fail<511>(hd_dvd_code, "3:2 (3:2p)", "2:3 (2:3p)"))
            return true;
        if (code != 1 && r.fail<512>(hd_dvd_code, "23.97")) return true;
    }
    if (s.pulldown != 0 && v == 576) {
        if (!is_one_of(s.pulldown, {6, 7}) && r.fail<511>(hd_dvd_code, "2:2", "2:2p")) return true;
        if (code != 3 && r.fail<512>(hd_dvd_code, "25")) return true;
    }
    if (s.pulldown == 0) {
        // Without pulldown the rate has to match the height: 480 lines pass with code 4 but fail
        // with code 3, which belongs to 576 lines.
        const bool fits = (is_one_of(code, {4, 7}) && v == 480) || (is_one_of(code, {3, 6}) && v == 576);
        if (!fits && r.fail<507>(hd_dvd_code)) return true;
    }
    return false;
}

bool check_hd_dvd_544(check_report& r, const mpeg_v_settings& s) {
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;
    const int32_t code = s.frame_rate_code;
    if (!is_one_of(v, {480, 576}) && r.fail<514>(hd_dvd_code, v, "480", "576")) return true;
    if (check_any_aspect(r, s)) return true;
    // The 4:3 display width follows the coded width: 405 for 544 and 360 for 480.
    if (check_display_aspect(r, s, h == 544 ? 405 : 360, 2, "4:3")) return true;
    if (s.pulldown != 0 && v != 480 && r.fail<510>(hd_dvd_code, "None")) return true;
    if (s.pulldown != 0 && v == 480 && check_film_cadence(r, s)) return true;
    if (s.pulldown == 0) {
        const bool fits = (code == 4 && v == 480) || (code == 3 && v == 576);
        if (!fits && r.fail<507>(hd_dvd_code)) return true;
    }
    return false;
}

bool check_hd_dvd_352(check_report& r, const mpeg_v_settings& s) {
    const int32_t v = s.vertical_size;
    const int32_t code = s.frame_rate_code;
    if (!is_one_of(v, {480, 576, 240, 288}) &&
        r.fail<515>(hd_dvd_code, v, "240", "288", "480", "576"))
        return true;
    if (check_any_aspect(r, s)) return true;
    if (check_display_aspect(r, s, 270, 2, "4:3")) return true;
    // 240 lines follow the rules of 480 and 288 lines those of 576, so pulldown is open to the
    // first pair only.
    const bool ntsc_height = is_one_of(v, {480, 240});
    if (s.pulldown != 0 && !ntsc_height && r.fail<510>(hd_dvd_code, "None")) return true;
    if (s.pulldown != 0 && ntsc_height && check_film_cadence(r, s)) return true;
    if (s.pulldown == 0) {
        const bool fits = (code == 4 && ntsc_height) || (code == 3 && is_one_of(v, {576, 288}));
        if (!fits && r.fail<507>(hd_dvd_code)) return true;
    }
    return false;
}

// Widths 1920 and 1440: 1080 lines; `wide_display` and `narrow_display` name
// the display widths of the 16:9 and 4:3 forms.
bool check_hd_dvd_1080(check_report& r, const mpeg_v_settings& s, int32_t wide_display,
                       int32_t narrow_display) {
    if (s.vertical_size != 1080 && r.fail<502>(hd_dvd_code, s.vertical_size)) return true;
    // The same display width can stand for either form: 1440 needs ratio 3 when the coded width is
    // 1440, but ratio 2 when it is 1920. Display widths other than the two passed in leave the
    // ratio unchecked.
    if (check_display_aspect(r, s, wide_display, 3, "16:9")) return true;
    if (check_display_aspect(r, s, narrow_display, 2, "4:3")) return true;
    // The cadence helper also settles the frame rate, so the rule after this one is for pictures
    // without pulldown.
    if (s.pulldown != 0) return check_film_cadence(r, s);
    return !is_one_of(s.frame_rate_code, {3, 4}) && r.fail<504>(hd_dvd_code);
}

bool check_hd_dvd_1280(check_report& r, const mpeg_v_settings& s) {
    const int32_t v = s.vertical_size;
    const int32_t code = s.frame_rate_code;
    if (!is_one_of(v, {1080, 720}) && r.fail<506>(hd_dvd_code, v)) return true;
    if (check_display_aspect(r, s, 1280, 3, "16:9")) return true;
    if (check_display_aspect(r, s, 960, 2, "4:3")) return true;
    if (s.pulldown != 0 && v == 720) {
        // At 720 lines the frame rate picks the cadence: code 1 takes pulldown 4 or 5, and code 3
        // takes 6 or 7. The three tests exclude one another, so at most one of them fails.
        if (code == 1 && !is_one_of(s.pulldown, {4, 5}) && r.fail<511>(hd_dvd_code, "3:2p", "2:3p"))
            return true;
        if (code == 3 && !is_one_of(s.pulldown, {6, 7}) && r.fail<511>(hd_dvd_code, "2:2", "2:2p"))
            return true;
        if (!is_one_of(code, {1, 3}) && r.fail<513>(hd_dvd_code, "23.97", "25")) return true;
    }
    if (s.pulldown != 0 && v == 1080 && check_film_cadence(r, s)) return true;
    if (s.pulldown == 0) {
        // 1280x720 passes at code 7 and 1280x1080 does not, because codes 6 and 7 are open to 720
        // lines only.
        const bool fits = (is_one_of(code, {3, 4}) && v == 1080) || (is_one_of(code, {6, 7}) && v == 720);
        if (!fits && r.fail<507>(hd_dvd_code)) return true;
    }
    return false;
}

bool check_hd_dvd_960(check_report& r, const mpeg_v_settings& s) {
    if (s.vertical_size != 1080 && r.fail<502>(hd_dvd_code, s.vertical_size)) return true;
    if (check_any_aspect(r, s)) return true;
    if (check_display_aspect(r, s, 960, 3, "16:9")) return true;
    if (check_display_aspect(r, s, 720, 2, "4:3")) return true;
    // The height is tested again because rule 502 may have let checking go on.
    if (s.pulldown != 0 && s.vertical_size == 1080 && check_film_cadence(r, s)) return true;
    return s.pulldown == 0 && !is_one_of(s.frame_rate_code, {3, 4}) && r.fail<504>(hd_dvd_code);
}

// Blu Ray: high-definition pictures need the BT.709 colour values.
bool check_blu_ray_hd_colour(check_report& r, const mpeg_v_settings& s) {
    if (s.colour_primaries != 1 && r.fail<810>(blu_ray_code, 1)) return true;
    if (s.transfer_characteristics != 1 && r.fail<811>(blu_ray_code, 1)) return true;
    return s.matrix_coefficients != 1 && r.fail<812>(blu_ray_code, 1);
}

}  // namespace

int32_t check_hd_dvd(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    if (!is_one_of(s.profile, {4, 5}) && r.fail<500>(hd_dvd_code)) return r.result();
    if (!is_one_of(s.level, {4, 8}) && r.fail<501>(hd_dvd_code)) return r.result();
    switch (s.horizontal_size) {
        case 720:
        case 704: check_hd_dvd_720(r, s); break;
        case 544:
        case 480: check_hd_dvd_544(r, s); break;
        case 352: check_hd_dvd_352(r, s); break;
        case 1920: check_hd_dvd_1080(r, s, 1920, 1440); break;
        case 1440: check_hd_dvd_1080(r, s, 1440, 1080); break;
        case 1280: check_hd_dvd_1280(r, s); break;
        case 960: check_hd_dvd_960(r, s); break;
        default: r.fail<509>(hd_dvd_code, s.horizontal_size); break;
    }
    return r.result();
}

int32_t check_blu_ray(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<800>(blu_ray_code)) return r.result();
    if (!is_one_of(s.level, {4, 8}) && r.fail<801>(blu_ray_code)) return r.result();
    const int32_t v = s.vertical_size;
    switch (s.horizontal_size) {
        case 1920:
        case 1440:
            if (v != 1080 && r.fail<802>(blu_ray_code, v)) return r.result();
            // Here the ratio is tested only when the display width is one of these two; for a
            // coded width of 1280 it is tested whatever the display width.
            if (is_one_of(s.display_horizontal_size, {1920, 1440}) &&
                !is_one_of(s.aspect_ratio, {1, 3}) && r.fail<805>(blu_ray_code, "16:9"))
                return r.result();
            check_blu_ray_hd_colour(r, s);
            break;
        case 1280:
            if (v != 720 && r.fail<803>(blu_ray_code, v)) return r.result();
            if (!is_one_of(s.aspect_ratio, {1, 3}) && r.fail<805>(blu_ray_code, "16:9"))
                return r.result();
            check_blu_ray_hd_colour(r, s);
            break;
        // The braces give the constant declared below its own scope. Without them the jump to the
        // default label would cross its initialisation, which C++ does not allow.
        case 720: {
            if (!is_one_of(v, {480, 576}) && r.fail<804>(blu_ray_code, v)) return r.result();
            if (!is_one_of(s.aspect_ratio, {3, 2}) && r.fail<806>(blu_ray_code)) return r.result();
            // Rule 804 may let checking go on with a wrong height. Without this exit such a height
            // would be held to 5, the colour value of 576 lines.
            if (!is_one_of(v, {480, 576})) break;
            // One number serves all three colour fields: 6 for 480 lines and 5 for 576.
            const int32_t expected = v == 480 ? 6 : 5;
            if (s.colour_primaries != expected && r.fail<810>(blu_ray_code, expected))
                return r.result();
            if (s.transfer_characteristics != expected && r.fail<811>(blu_ray_code, expected))
                return r.result();
            if (s.matrix_coefficients != expected && r.fail<812>(blu_ray_code, expected))
                return r.result();
            break;
        }
        default: r.fail<809>(blu_ray_code, s.horizontal_size); break;
    }
    return r.result();
}
