// The image's load options, measured and turned into the kernel core's
// command line; where the firmware passed a whole load-option record, its
// optional data stands in for them.
#include "firmware_stub/load_options.h"

#include "base/ctype.h"
#include "base/unaligned.h"
#include "base/vsprintf.h"
#include "boot/boot_params.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/stub_seams.h"

namespace {

// Attribute bits of a load-option record besides active, hidden and category.
constexpr uint32_t LOAD_OPTION_OTHER_BITS = 0xffffe0f6;
constexpr uint32_t LOAD_OPTION_DESCRIPTION = 6;

bool warned_descriptor;
bool warned_workaround;

// Offset just past the description's NUL unit, or 0 when it has none.
uint32_t description_end(const uint8_t *p, uint32_t size) {
    for (uint32_t pos = LOAD_OPTION_DESCRIPTION; size - pos >= 2; pos += 2)
        if (load_unaligned<uint16_t>(p + pos) == 0)
            return pos + 2;
    return 0;
}

// Offset just past the end-of-path node of the list at `pos`, or 0 when the
// list is malformed or runs past the options.
uint32_t path_list_end(const uint8_t *p, uint32_t pos, uint32_t size) {
    for (;;) {
        const uint32_t remaining = size - pos;
        if (remaining < 4)
            return 0;
        const uint16_t length = load_unaligned<uint16_t>(p + pos + 2);
        if (length < 4 || length > remaining)
            return 0;
        const uint8_t type = p[pos] & 0x7f, subtype = p[pos + 1];
        pos += length;
        if (type == 0x7f && subtype == 0xff)
            return pos;
    }
}

// UTF-8 length of the first `units` units, stopping at NUL or LF and cut at
// the last unquoted space when it exceeds the command-line limit. The
// formatter goes on from a high surrogate only with room for a pair, so a
// run of lone high surrogates that ends the text (or the text before the
// cut) is not counted: the formatter would stop at its first unit.
uint64_t utf8_length(const efi_char16 *text, uint64_t units) {
    uint64_t length = 0, cut = 0, lone_run = 0;
    bool quoted = false;
    for (uint64_t i = 0; i < units; i++) {
        const efi_char16 c = text[i];
        if (c == 0 || c == '\n')
            break;
        uint64_t lone = 0;
        if (c < 0x80) {
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && (ctype_table[c] & CTYPE_SPACE))
                cut = length - lone_run;
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (c >= 0xd800 && c <= 0xdbff) {
            if (i + 1 == units)
                break;
            if (text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
                length += 4;
                i++;
            } else {
                length += 3;
                lone = lone_run + 3;
            }
        } else {
            length += 3;
        }
        lone_run = lone;
        if (length > COMMAND_LINE_MAX) {
            stub_printk(STUB_LOG_ERR "ERROR: Command line is too long: truncated to %d bytes\n",
                        static_cast<int>(cut));
            return cut;
        }
    }
    return length - lone_run;
}

} // namespace

extern "C" {

void load_option_workaround(const void **options, uint32_t *size) {
    const auto *p = static_cast<const uint8_t *>(*options);
    const uint32_t total = *size;
    if (!p || total <= 5 || (load_unaligned<uint32_t>(p) & LOAD_OPTION_OTHER_BITS))
        return;
    const uint32_t path_start = description_end(p, total);
    if (!path_start)
        return;
    const uint32_t path_end = path_list_end(p, path_start, total);
    if (!path_end || path_end - path_start != load_unaligned<uint16_t>(p + 4))
        return;

    *options = path_end < total ? p + path_end : nullptr;
    *size = total - path_end;
    if (!warned_descriptor) {
        warned_descriptor = true;
        stub_printk(STUB_LOG_WARNING
                    "WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n");
    }
    if (!warned_workaround) {
        warned_workaround = true;
        stub_printk(STUB_LOG_WARNING
                    "WARNING: [Firmware Bug]: Using OptionalData as a workaround\n");
    }
}

char *convert_load_options(const void *loaded_image, uint32_t *out_size) {
    const void *options = reinterpret_cast<const void *>(efi_loaded_image_options(loaded_image));
    uint32_t size = efi_loaded_image_options_size(loaded_image);
    if (size != 0)
        measure_tagged_event(options, size, 1);
    load_option_workaround(&options, &size);

    const auto *text = static_cast<const efi_char16 *>(options);
    const uint64_t length = text ? utf8_length(text, size / 2) : 0;

    void *pool;
    if (efi_bs_allocate_pool(EFI_LOADER_DATA, length + 1, &pool) != EFI_SUCCESS)
        return nullptr;
    char *cmdline = static_cast<char *>(pool);
    // The precision keeps the formatter inside the units counted above, so
    // options without a terminator are never read past their size.
    if (text)
        stub_snprintf(cmdline, length + 1, "%.*ls", static_cast<int>(length), text);
    else
        cmdline[0] = 0;
    *out_size = static_cast<uint32_t>(length + 1);
    return cmdline;
}
}
