/*
 * Captures what a settings check prints so that table-driven tests can compare it. run_check
 * empties the shared list, runs the check with capture_printf as its printer, then copies the list
 * into the outcome; expect_check_cases does this for each row. The list is one static with no
 * lock, so checks must run one at a time.
 */
#include "capture_printer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

std::vector<std::string>& captured_messages() {
    static std::vector<std::string> messages;
    return messages;
}

void capture_printf(const char* format, ...) {
    // Longer messages are cut to 1023 characters, since vsnprintf keeps the last byte for the
    // terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    captured_messages().emplace_back(text);
}

void* capture_get_resource(const char* name) {
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&capture_printf);
    return nullptr;
}

mpeg_v_settings preset_record(uint32_t preset_code, bool pal) {
    mpeg_v_settings s;
    vantorVideoDefaults(&s, preset_code, pal ? 1 : 0);
    if (s.horizontal_size == 0) s.horizontal_size = s.display_horizontal_size;
    if (s.vertical_size == 0) s.vertical_size = s.display_vertical_size;
    return s;
}

check_outcome run_check(const mpeg_v_settings& settings, uint32_t options, checker_fn checker) {
    captured_messages().clear();
    check_outcome outcome;
    outcome.code = checker != nullptr
                       ? checker(capture_printf, settings, options)
                       : vantorVideoChkSettings(capture_get_resource, &settings, options, nullptr);
    outcome.messages = captured_messages();
    return outcome;
}

void expect_check_cases(std::span<const check_case> cases) {
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg_v_settings s = preset_record(c.preset_code, c.pal);
        if (c.change != nullptr) c.change(s);
        const check_outcome outcome = run_check(s, 0, c.checker);
        EXPECT_EQ(outcome.code, c.code);
        if (c.message == nullptr) {
            // front() runs just on failure, when the list has an entry: the macro skips the
            // streamed part when the condition holds.
            EXPECT_TRUE(outcome.messages.empty()) << outcome.messages.front();
        } else {
            // Joining the messages makes an extra one fail the row too.
            std::string all;
            for (const std::string& m : outcome.messages) all += m + "\n";
            EXPECT_EQ(all, std::string(c.message) + "\n");
        }
    }
}
