// imgcheck <bootimage>: fails (exit 1) when the finished image is malformed,
// printing every problem found.
#include "tools/image_check.h"
#include "tools/tool_io.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <bootimage>\n", argv[0]);
        return 2;
    }
    const char *path = argv[1];
    byte_buffer image;
    if (!read_file(path, image).empty()) {
        std::fprintf(stderr, "imgcheck: cannot read %s\n", path);
        return 1;
    }
    const auto errors = check_boot_image(image);
    for (const std::string &e : errors)
        std::fprintf(stderr, "imgcheck: %s: %s\n", path, e.c_str());
    return errors.empty() ? 0 : 1;
}
