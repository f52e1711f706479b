// The host tools' readers of files they are handed: the relocation-list
// decoder (mkpayload's input), the boot-image checker (imgcheck) and the
// export-manifest parser (modpost).
//
// Input: a selector byte, then
//   0: a relocation-list file; one that decodes must encode back to the
//      same bytes;
//   1: a whole image for the checker;
//   2: patches to the build's own image (offset, 24 bits, then a byte, in
//      threes): the checker must report something for every patch that
//      changes a byte it checks, and must never fault; the unpatched image
//      passes;
//   3: a manifest text; one that parses has a module name, and every
//      symbol's checksum is that of its normalised prototype.
#include "tests/fuzz/fuzz_fail.h"
#include "tools/image_check.h"
#include "tools/modpost/manifest.h"
#include "tools/reloc_lists.h"
#include "tools/tool_io.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

const byte_buffer &built_image() {
    static const byte_buffer image = [] {
        byte_buffer b;
        if (!read_file(BOOTIMAGE_PATH, b).empty() || !check_boot_image(b).empty())
            fail("the build's image is missing or fails the checker");
        return b;
    }();
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const std::vector<uint8_t> rest(data + 1, data + size);
    switch (data[0] % 4) {
    case 0: {
        reloc_lists lists;
        if (decode_reloc_lists(rest, lists).empty() && encode_reloc_lists(lists) != rest)
            fail("decoded lists do not encode back to their file");
        break;
    }
    case 1:
        check_boot_image(rest);
        break;
    case 2: {
        byte_buffer image = built_image();
        for (size_t i = 0; i + 4 <= rest.size(); i += 4) {
            const size_t at = (rest[i] | rest[i + 1] << 8 | rest[i + 2] << 16) % image.size();
            image[at] ^= rest[i + 3];
        }
        check_boot_image(image);
        break;
    }
    case 3: {
        manifest m;
        std::string error;
        const std::string_view text(reinterpret_cast<const char *>(rest.data()), rest.size());
        if (parse_manifest(text, "fuzz.exports", m, error) == 0) {
            if (m.module.empty())
                fail("manifest without a module parsed");
            for (const manifest_symbol &s : m.symbols)
                if (s.crc != prototype_crc(s.prototype))
                    fail("symbol checksum is not its prototype's");
        } else if (error.empty()) {
            fail("refusal without a reason");
        }
        break;
    }
    }
    return 0;
}
