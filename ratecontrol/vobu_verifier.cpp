#include "ratecontrol/vobu_verifier.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

bool active(const VOBU_Verifier* v) { return v->mode == VOBU_MODE_ACTIVE; }

void remove_front(VOBU_Verifier* v, int32_t n)
{
    if (n <= 0) return;
    if (n > v->count) n = v->count;
    std::memmove(v->lengths, v->lengths + n, sizeof(uint32_t) * uint32_t(v->count - n));
    v->count -= n;
    std::memset(v->lengths + v->count, 0, sizeof(uint32_t) * uint32_t(VOBU_QUEUE_LENGTH - v->count));
}

void report_error() { std::fputs("VOBU_Verifier error\n", stdout); }

}  // namespace

void vobu_verifier_configure(VOBU_Verifier* v, double picture_rate, uint32_t mode)
{
    v->max_len = int32_t(std::floor(picture_rate));
    v->min_len = int32_t(std::ceil(0.4 * picture_rate));
    v->mode = mode;
}

void vobu_verifier_reset(VOBU_Verifier* v)
{
    std::memset(v->lengths, 0, sizeof v->lengths);
    v->count = 0;
    v->open_sum = 0;
}

int32_t vobu_verifier_group(VOBU_Verifier* v)
{
    if (!active(v)) return 0;
    int32_t result = 0;
    bool failed = false;
    int64_t sum = 0;
    int32_t i = 0;
    while (i < v->count) {
        const int64_t length = v->lengths[i];
        if (sum + length > v->max_len) {
            if (i == 0) {
                // A single GOP longer than a whole unit: it is a unit of its
                // own, too long, and leaves the queue like any closed unit.
                remove_front(v, 1);
                report_error();
                failed = true;
            } else {
                remove_front(v, i);
                if (sum < v->min_len) {
                    report_error();
                    failed = true;
                }
            }
            sum = 0;
            i = 0;
            continue;
        }
        sum += length;
        ++i;
        if (sum == v->max_len) {
            remove_front(v, i);
            sum = 0;
            i = 0;
        }
    }
    v->open_sum = int32_t(sum);
    result = v->max_len - v->open_sum;
    return failed ? -1 : result;
}

int32_t vobu_verifier_push(VOBU_Verifier* v, uint32_t length)
{
    if (!active(v)) return 0;
    if (length != 0) {  // the start of the very first GOP pushes an empty one
        if (v->count >= VOBU_QUEUE_LENGTH) {
            // Only GOPs of one or two pictures fill the queue: the queued
            // GOPs close a unit of their own before the next one is taken.
            int64_t sum = 0;
            for (int32_t i = 0; i < v->count; ++i) sum += v->lengths[i];
            remove_front(v, v->count);
            v->open_sum = 0;
            if (sum < v->min_len) report_error();
        }
        v->lengths[v->count++] = length;
    }
    return vobu_verifier_group(v);
}

int32_t vobu_verifier_query(const VOBU_Verifier* v, int32_t n)
{
    if (!active(v)) return 0;
    if (n < v->max_len - v->open_sum) return 0;
    if (v->open_sum < v->min_len) return 1;
    if (n < v->min_len) return -1;
    return n > v->max_len ? 1 : 0;
}
