// imgcheck [--overhead-limit BYTES] <bootimage>: fails (exit 1) when the
// finished image is malformed, printing every problem found, or when it
// carries more than BYTES beside its payload. Prints the overhead.
#include "tools/image_check.h"
#include "tools/tool_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads the whole image, checks it, measures its overhead, and adds any overhead finding to the
// same error list, so one run reports every problem together. The overhead line goes to stdout and
// the problems to stderr. The exit status is 2 for a bad command line and 1 for an unreadable file
// or any problem.
int main(int argc, char **argv) {
    const char *path = nullptr;
    // A separate flag, because 0 is itself a valid limit and cannot stand for "none given".
    bool limited = false;
    uint64_t limit = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--overhead-limit") == 0 && i + 1 < argc) {
            char *end;
            errno = 0;
            limit = std::strtoull(argv[++i], &end, 0);
            // Catches a value out of range (errno), trailing characters (*end), and an empty
            // argument, which strtoull would turn into 0.
            if (errno || *end || !*argv[i]) {
                std::fprintf(stderr, "imgcheck: bad overhead limit %s\n", argv[i]);
                return 2;
            }
            limited = true;
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            // A second file name, an unknown option or a limit option without its value ends here;
            // clearing path leads to the usage text.
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: %s [--overhead-limit BYTES] <bootimage>\n", argv[0]);
        return 2;
    }
    byte_buffer image;
    if (!read_file(path, image).empty()) {
        std::fprintf(stderr, "imgcheck: cannot read %s\n", path);
        return 1;
    }
    auto errors = check_boot_image(image);
    const image_overhead o = measure_overhead(image);
    std::printf("imgcheck: %s: %llu bytes beside a payload of %llu bytes", path,
                static_cast<unsigned long long>(o.bytes),
                static_cast<unsigned long long>(o.payload_length));
    if (limited)
        std::printf(" (limit %llu)", static_cast<unsigned long long>(limit));
    std::printf("\n");
    if (limited) {
        std::string e = check_overhead(o, limit);
        if (!e.empty())
            errors.push_back(e);
    }
    for (const std::string &e : errors)
        std::fprintf(stderr, "imgcheck: %s: %s\n", path, e.c_str());
    return errors.empty() ? 0 : 1;
}
