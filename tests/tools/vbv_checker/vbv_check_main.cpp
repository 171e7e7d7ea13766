// vbv_check <file.m2v>: checks an elementary stream against the VBV and
// prints a summary; exit status 0 when it passes, 1 on a violation, 2 when
// the file cannot be read or parsed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "vbv_checker.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vbv_check <file.m2v>\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "vbv_check: cannot open %s\n", argv[1]);
        return 2;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    vbv_check::stream_info info;
    std::string error;
    if (!vbv_check::parse_stream(bytes, info, error)) {
        std::fprintf(stderr, "vbv_check: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    const vbv_check::report r = vbv_check::check_buffer(info);
    std::fputs(vbv_check::summary(info, r).c_str(), stdout);
    return r.ok() ? 0 : 1;
}
