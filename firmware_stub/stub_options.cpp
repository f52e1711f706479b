// The kernel command-line options that steer the stub itself.
#include "firmware_stub/stub_options.h"

#include "base/cmdline.h"
#include "base/string.h"
#include "boot/boot_params.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_seams.h"

namespace {

constexpr char VIDEO_EFIFB_PREFIX[] = "efifb:";
constexpr size_t VIDEO_EFIFB_PREFIX_LENGTH = sizeof VIDEO_EFIFB_PREFIX - 1;

bool same(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}

// nochunk and nosoftreserve are assigned outright, so the last "efi" option decides them:
// "efi=nochunk efi=debug" ends with nochunk false. The other words change their setting only when
// present.
void apply_efi_words(const char *value) {
    stub_options.nochunk = list_has_word(value, "nochunk");
    stub_options.nosoftreserve = list_has_word(value, "nosoftreserve");
    if (list_has_word(value, "disable_early_pci_dma"))
        stub_options.disable_early_pci_dma = true;
    // Checked second, so it wins when both words are in the list.
    if (list_has_word(value, "no_disable_early_pci_dma"))
        stub_options.disable_early_pci_dma = false;
    if (list_has_word(value, "debug"))
        log_level = LOG_LEVEL_DEBUG;
}

// Returns false at "--": the rest of the line is not the stub's.
bool apply_option(const char *name, const char *value) {
    if (!value && same(name, "--"))
        return false;
    if (same(name, "nokaslr")) {
        stub_options.nokaslr = true;
    } else if (same(name, "quiet")) {
        log_level = LOG_LEVEL_QUIET;
    } else if (same(name, "noinitrd")) {
        stub_options.noinitrd = true;
    } else if (same(name, "no5lvl")) {
        stub_options.no5lvl = true;
    } else if (!value) {
        // Guards the branches below, which all read value.
        return true;
    } else if (same(name, "mem_encrypt")) {
        if (list_has_word(value, "on"))
            stub_options.mem_encrypt = 1;
        else if (list_has_word(value, "off"))
            stub_options.mem_encrypt = -1;
    } else if (same(name, "efi")) {
        apply_efi_words(value);
    } else if (same(name, "video") &&
               strncmp(value, VIDEO_EFIFB_PREFIX, VIDEO_EFIFB_PREFIX_LENGTH) == 0) {
        // Passes on what follows "efifb:". The text lies in the working copy that
        // parse_stub_options frees, so it must not be kept by pointer.
        parse_video_option(value + VIDEO_EFIFB_PREFIX_LENGTH);
    }
    return true;
}

} // namespace

extern "C" {

// Static storage starts zeroed, so every option is off until the command line sets it.
stub_options_record stub_options;

bool soft_reserve_enabled(void) {
    return !stub_options.nosoftreserve;
}

efi_status parse_stub_options(const char *cmdline) {
    if (!cmdline)
        return EFI_SUCCESS;
    // Options past the first 2047 characters are not seen by the stub.
    uint64_t length = 0;
    while (length < COMMAND_LINE_MAX && cmdline[length])
        length++;
    void *pool;
    efi_status status = efi_bs_allocate_pool(EFI_LOADER_DATA, length + 1, &pool);
    if (status != EFI_SUCCESS)
        return status;
    // split_next_param takes a writable string, so the splitting is done on a copy and the
    // kernel's command line stays intact.
    char *copy = static_cast<char *>(pool);
    __builtin_memcpy(copy, cmdline, length);
    copy[length] = 0;

    char *pos = copy;
    for (;;) {
        pos = skip_whitespace(pos);
        if (!*pos)
            break;
        char *name, *value;
        pos = split_next_param(pos, &name, &value);
        // A "--" leaves the loop the same way as the end of the text, so the copy is freed in both
        // cases.
        if (!apply_option(name, value))
            break;
    }
    efi_bs_free_pool(copy);
    return EFI_SUCCESS;
}
}
