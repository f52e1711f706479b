// What the placement must keep clear: the loader's own ranges, the regions
// that "memmap" options reserve, and the setup_data nodes with the data that
// indirect nodes point to; and the command-line options that restrict where
// the kernel core may go.
#include "base/cmdline.h"
#include "base/console.h"
#include "base/phys_mem.h"
#include "base/setup_data_chain.h"
#include "base/string.h"
#include "loader/boot_heap.h"
#include "loader/placement.h"

namespace {

// Length of the NUL-terminated text at addr, counting at most
// COMMAND_LINE_MAX bytes.
uint64_t command_line_length(uint64_t addr) {
    uint64_t n = 0;
    while (n < COMMAND_LINE_MAX) {
        // The length is not known yet, so each byte is looked up on its own; an address that
        // yields no pointer ends the text just as a NUL does.
        const char *c = phys_as<const char>(addr + n);
        if (!c || *c == 0)
            break;
        n++;
    }
    return n;
}

// Only ever lowers the limit, so the smallest size wins whatever the order of the options, and 0
// means no limit was given. The limit must already hold its starting value, since nothing is below
// the zero it has at entry.
void limit_placement(uint64_t size) {
    if (size != 0 && size < placement.placement_limit)
        placement.placement_limit = size;
}

// Walks a comma-separated list. "64M$1G" reserves 64 MiB from 1 GiB on, a bare "2G" lowers the
// placement limit to 2 GiB, and an '@' entry changes nothing. A start of 0 is handled like a bare
// size.
void memmap_option(char *value) {
    placement_state &st = placement;
    if (st.memmap_region_count == MAX_MEMMAP_REGIONS) {
        st.memmap_too_many = true;
        return;
    }
    char *p = value;
    for (;;) {
        if (strncmp(p, "exactmap", 8) == 0)
            return;
        char *end;
        uint64_t size = parse_size_suffix(p, &end);
        if (end == p)
            return;
        char c = *end;
        if (c == '#' || c == '$' || c == '!') {
            uint64_t start = parse_size_suffix(end + 1, &end);
            if (start != 0) {
                st.reserved_ranges[AVOID_MEMMAP_FIRST + st.memmap_region_count] = {start, size};
                st.memmap_region_count++;
            } else {
                limit_placement(size);
            }
        } else if (c != '@') {
            limit_placement(size);
        }
        // After '@' the address has not been parsed, so end still stands in front of it; searching
        // for the comma steps over it.
        char *comma = strchr(end, ',');
        if (!comma)
            return;
        p = comma + 1;
        // Four regions fill entries 4 to 7 of reserved_ranges. Text after a fourth one could name
        // a range that has no entry, so the flag makes pick_random_placement give up the physical
        // choice.
        if (st.memmap_region_count == MAX_MEMMAP_REGIONS) {
            st.memmap_too_many = true;
            return;
        }
    }
}

// The order of the options matters: a page count applies only while the last size given was 1G.
// "hugepagesz=1G hugepages=2 hugepagesz=2M hugepages=512" leaves gigantic_pages_left at 2.
void hugepage_option(const char *param, const char *value) {
    placement_state &st = placement;
    if (strcmp(param, "hugepagesz") == 0) {
        if (parse_size_suffix(value, nullptr) == GIGANTIC_PAGE_SIZE) {
            if (st.gigantic_page_size_set)
                print_warning("Repeatedly set hugeTLB page size of 1G!\n");
            st.gigantic_page_size_set = true;
        } else {
            st.gigantic_page_size_set = false;
        }
    } else if (strcmp(param, "hugepages") == 0 && st.gigantic_page_size_set) {
        st.gigantic_pages_left = parse_unsigned_auto(value, nullptr, 0);
    }
}

// False when the option ends the scan.
bool mem_option(const char *value) {
    if (strcmp(value, "nopentium") == 0)
        return true;
    uint64_t size = parse_size_suffix(value, nullptr);
    // A value that parses to 0 stops the scan, so the options after it are not read; "nopentium"
    // is no size and lets it go on.
    if (size == 0)
        return false;
    limit_placement(size);
    return true;
}

// Keeps the lowest-starting range that meets [lo, hi); *best holds nothing valid until *have is
// true. On equal starts the earlier candidate stays.
void consider(const mem_range &r, uint64_t lo, uint64_t hi, bool *have, mem_range *best) {
    // An empty range (an unused entry, an initrd of size 0) covers nothing.
    if (r.size == 0 || !(r.start < hi && lo < saturating_end(r.start, r.size)))
        return;
    if (!*have || r.start < best->start) {
        *best = r;
        *have = true;
    }
}

} // namespace

void reserve_loader_ranges(uint64_t input, uint64_t output) {
    const boot_params *bp = active_boot_params;
    placement_state &st = placement;

    // Runs from the input to the end of the output buffer as it stands before the random choice:
    // input 0x1000000, output 0x2000000 and init_size 0x3000000 give a size of 0x4000000.
    st.reserved_ranges[AVOID_IMAGE] = {input, output + bp->hdr.init_size - input};
    st.reserved_ranges[AVOID_INITRD] = {
        bp->hdr.ramdisk_image | (uint64_t)bp->ext_ramdisk_image << 32,
        bp->hdr.ramdisk_size | (uint64_t)bp->ext_ramdisk_size << 32};
    uint64_t cmdline = bp->hdr.cmd_line_ptr | (uint64_t)bp->ext_cmd_line_ptr << 32;
    // The extra byte covers the terminating NUL. Without a command line the entry stays empty and
    // consider skips it.
    if (cmdline != 0)
        st.reserved_ranges[AVOID_COMMAND_LINE] = {cmdline, command_line_length(cmdline) + 1};
    st.reserved_ranges[AVOID_BOOT_PARAMS] = {(uint64_t)bp, sizeof(boot_params)};
}

void scan_placement_options(uint64_t cmdline) {
    uint64_t len = command_line_length(cmdline);
    char *tmp = static_cast<char *>(boot_heap_alloc((int)len + 1));
    if (!tmp)
        fatal_error("Failed to allocate space for tmp_cmdline");
    if (len)
        memcpy(tmp, phys_ptr(cmdline, len), len);
    // Text cut off at COMMAND_LINE_MAX brings no NUL of its own, and the parsing below relies on
    // one.
    tmp[len] = 0;

    char *p = skip_whitespace(tmp);
    while (*p) {
        char *param, *value;
        p = split_next_param(p, &param, &value);
        if (!value && strcmp(param, "--") == 0)
            break;
        if (strcmp(param, "memmap") == 0) {
            if (value)
                memmap_option(value);
        } else if (strstr(param, "hugepages")) {
            // The substring test lets both "hugepagesz" and "hugepages" in, and longer names too;
            // hugepage_option compares the exact name.
            if (value)
                hugepage_option(param, value);
        } else if (strcmp(param, "mem") == 0) {
            if (value && !mem_option(value))
                break;
        }
    }
    boot_heap_free(tmp);
}

bool lowest_avoided_overlap(uint64_t lo, uint64_t hi, mem_range *found) {
    bool have = false;
    for (const mem_range &r : placement.reserved_ranges)
        consider(r, lo, hi, &have, found);

    for_each_setup_data(active_boot_params, [&](uint64_t addr, const setup_data *node) {
        consider({addr, sizeof(setup_data) + node->len}, lo, hi, &have, found);
        if (node->type == SETUP_DATA_INDIRECT) {
            // The node's own length bounds what may be read as its record.
            const auto *ind = static_cast<const setup_indirect *>(
                setup_data_payload(addr, node, sizeof(setup_indirect)));
            // An indirect record that names the indirect type again is not followed; only the node
            // itself is avoided then.
            if (ind && ind->type != SETUP_DATA_INDIRECT)
                consider({ind->addr, ind->len}, lo, hi, &have, found);
        }
        return true;
    });
    return have;
}
