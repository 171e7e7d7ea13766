// The rate model: the quantiser that b bits per macroblock give a picture of
// complexity c, and the two g-curves of the macroblock formula and the skip
// levels.
#include <algorithm>
#include <cmath>

#include "ratecontrol/rate_control.h"

namespace {

// y of the curve; the small-picture form up to 900 macroblocks.
double curve_exponent(int32_t mb_count, double b, double c)
{
    if (mb_count <= 900) return 1.991 * std::atan2(1.41 * c, b - 7.0) + 0.0058 * c - 0.0081 * b;
    return 1.7165 * std::atan2(2.9294 * c, b - 7.0) + 0.001652 * c - 0.004464 * b;
}

double curve_value(int32_t mb_count, double y)
{
    if (mb_count <= 900) return (2.10785 * std::exp(y) + 0.5) * 0.5;
    return (4.3622 * std::exp(y) + 0.5) * 0.5;
}

double rate_model(int32_t mb_count, double b, double c, double cap, bool early_out)
{
    const double bb = std::max(b, 8.0);
    const double y = curve_exponent(mb_count, bb, c);
    if (early_out && y > 10.0) return 512.0;
    const double q = curve_value(mb_count, y);
    return q < cap ? q : cap;  // also caps an infinite q
}

double g_curve(double x, double h)
{
    double g = (std::sqrt(x) - 1.0) * 1.2 + 1.0;
    if (x > h) {
        const double s = (x - h) / (2.0 * x - h);
        g = (1.0 - s) * g + s * x;
    }
    return g;
}

}  // namespace

double rc_model_curve(int32_t mb_count, uint32_t, double b, double c)
{
    return rate_model(mb_count, b, c, 65536.0, false);
}

double rc_model_qscale(int32_t mb_count, uint32_t, double b, double c)
{
    return rate_model(mb_count, b, c, 512.0, true);
}

double rc_window_curve(int32_t mb_count, double b, double c)
{
    return rate_model(mb_count, b, c, 512.0, false);
}

double rc_curve_g(double x) { return g_curve(std::max(x, 1.0), 50.0); }

double rc_curve_g_threshold(double x, double h) { return g_curve(x, h); }
