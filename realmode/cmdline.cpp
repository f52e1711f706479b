// Option lookups on the kernel command line from the setup code, read through FS.
#include "realmode/cmdline.h"

#include "base/cmdline_scan.h"
#include "realmode/boot_record.h"
#include "realmode/seg_mem.h"

// The scan ends at the NUL or at the end of the 64 KiB window that begins
// at the command line's address with its low 4 bits cleared.
constexpr uint32_t WINDOW_END = 0x10000;

static bool reachable(uint32_t cmdline) {
    return cmdline && cmdline < RM_LOW_MEMORY_END;
}

// The scanner shared with the loader, reading through FS: FS is the command
// line's segment, and byte i lies at offset (cmdline & 0xf) + i.
static int lookup(uint32_t cmdline, const char *option, cmdline_lookup kind, char *buf, int size) {
    if (!reachable(cmdline))
        return -1;
    rm_set_fs(uint16_t(cmdline >> 4));
    const uint32_t start = cmdline & 0xf;
    return scan_command_line([start](uint32_t i) { return rm_rdfs8(uint16_t(start + i)); },
                             WINDOW_END - start, option, kind, buf, size);
}

int rm_cmdline_value(uint32_t cmdline, const char *option, char *buf, int size) {
    return lookup(cmdline, option, cmdline_lookup::value, buf, size);
}

int rm_cmdline_flag(uint32_t cmdline, const char *option) {
    return lookup(cmdline, option, cmdline_lookup::flag, nullptr, 0);
}

uint32_t rm_cmdline_ptr(void) {
    return rm_boot_params.hdr.cmd_line_ptr;
}
