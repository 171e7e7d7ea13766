// How every settings check reports: a failing rule prints its numbered
// message once through the printer and yields its code. The first code is the
// result; without CHECK_OPTION_REPORT_ALL the check stops at the first failure,
// with it every later rule still runs and prints.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kolvane.h"
#include "settings/messages.h"

// A message argument's conversion: 'd' i32, 'f' double, 's' text.
template <class T>
constexpr char message_arg_kind() {
    if constexpr (std::is_same_v<T, int32_t>) return 'd';
    else if constexpr (std::is_same_v<T, double>) return 'f';
    else if constexpr (std::is_same_v<T, const char*>) return 's';
    else return '?';
}

// True when the conversions of `format` take exactly the arguments `kinds`.
constexpr bool message_format_fits(const char* format, const char* kinds, int count) {
    int used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        while (*p == '.' || (*p >= '0' && *p <= '9')) ++p;
        if (used >= count || kinds[used] != *p) return false;
        ++used;
    }
    return used == count;
}

class check_report {
public:
    check_report(host_printf_fn printer, uint32_t options) : printer_(printer), options_(options) {}

    // Prints message `number` with its values and records `code`. Returns true
    // when the check must stop now. Each message's arguments are checked against
    // its text when the rule is compiled.
    template <int number, class... Args>
    bool fail(int32_t code, Args... args) {
        constexpr const char* text = message_text(number);
        static_assert(text != nullptr, "no message with this number");
        constexpr char kinds[] = {message_arg_kind<Args>()..., '\0'};
        static_assert(message_format_fits(text, kinds, sizeof...(Args)),
                      "arguments do not match the message's conversions");
        printer_(text, args...);
        return record(code);
    }

    // Takes the result of a sub-check as if it were a rule of this check.
    bool join(int32_t sub_result) { return sub_result != 0 && record(sub_result); }

    int32_t result() const { return first_code_; }
    host_printf_fn printer() const { return printer_; }
    uint32_t options() const { return options_; }

private:
    bool record(int32_t code) {
        if (first_code_ == 0) first_code_ = code;
        return (options_ & CHECK_OPTION_REPORT_ALL) == 0;
    }

    host_printf_fn printer_;
    uint32_t options_;
    int32_t first_code_ = 0;
};

// A double printed with %d: truncated toward zero, saturated to the i32 range
// (NaN prints as 0), so no out-of-range conversion happens.
constexpr int32_t print_int(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}
