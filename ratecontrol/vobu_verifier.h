// The DVD video object unit rule: consecutive GOPs are grouped into units of
// 0.4 to 1.0 seconds, and a GOP start that would leave a unit too short is
// refused. The verifier keeps the GOP lengths of the unit being filled.
#pragma once

#include <cstdint>

inline constexpr int32_t VOBU_QUEUE_LENGTH = 30;
inline constexpr uint32_t VOBU_MODE_ACTIVE = 4;

struct VOBU_Verifier {
    uint32_t lengths[VOBU_QUEUE_LENGTH];  // GOP lengths not yet grouped into closed units
    int32_t count;
    int32_t max_len;   // longest unit in pictures
    int32_t min_len;   // shortest unit in pictures
    int32_t open_sum;  // pictures in the unit being filled
    uint32_t mode;     // VOBU_MODE_ACTIVE, anything else switches the rule off
};

void vobu_verifier_configure(VOBU_Verifier* verifier, double picture_rate, uint32_t mode);
void vobu_verifier_reset(VOBU_Verifier* verifier);
// Appends a GOP length and regroups: 0 when inactive, else the grouping's result.
int32_t vobu_verifier_push(VOBU_Verifier* verifier, uint32_t length);
// May a GOP of length pictures end here: 0 yes, 1 yes (it must), -1 too short.
int32_t vobu_verifier_query(const VOBU_Verifier* verifier, int32_t length);
// Closes the complete units at the front of the queue: the room left in the
// open unit, or -1 after a unit that came out too short or too long.
int32_t vobu_verifier_group(VOBU_Verifier* verifier);
