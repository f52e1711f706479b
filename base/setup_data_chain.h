// Bounded walk of the setup_data chain that a boot loader hangs off the
// record, and appending at its tail (the stub's nodes). The chain comes from
// outside: a node that links back to an earlier one must not keep the
// loader or the stub walking for ever.
#pragma once

#include "base/phys_mem.h"
#include "boot/boot_params.h"

// More nodes than any loader writes (one e820 extension, a few option ROMs,
// the firmware and confidential-computing records).
constexpr unsigned SETUP_DATA_MAX_NODES = 256;

// Calls visit(node address, node header) for each node in chain order until
// visit returns false, the chain ends, a node cannot be read, or
// SETUP_DATA_MAX_NODES nodes have been seen.
template <typename Visit> void for_each_setup_data(const boot_params *bp, Visit visit) {
    uint64_t addr = bp->hdr.setup_data;
    for (unsigned n = 0; addr != 0 && n < SETUP_DATA_MAX_NODES; n++) {
        const setup_data *node = phys_as<const setup_data>(addr);
        if (!node || !visit(addr, node))
            return;
        addr = node->next;
    }
}

// The node's data, or nullptr when the node holds fewer than `need` bytes.
inline const void *setup_data_payload(uint64_t node_addr, const setup_data *node, uint64_t need) {
    if (node->len < need)
        return nullptr;
    return phys_ptr(node_addr + sizeof(setup_data), need);
}

// The chain's last node; null when the chain is empty or its end is not
// reached within the walk (too long, looping, or a node unreadable).
inline setup_data *setup_data_tail(const boot_params *bp) {
    uint64_t last = 0;
    bool ended = false;
    for_each_setup_data(bp, [&](uint64_t addr, const setup_data *node) {
        last = addr;
        ended = node->next == 0;
        return !ended;
    });
    return ended ? phys_as<setup_data>(last) : nullptr;
}

// Links `node` after `prev`, or at the chain's head when `prev` is null (so
// nodes linked one after the other keep their order either way).
inline void setup_data_link_after(boot_params *bp, setup_data *prev, setup_data *node) {
    const uint64_t address = reinterpret_cast<uint64_t>(node);
    if (prev) {
        node->next = prev->next;
        prev->next = address;
    } else {
        node->next = bp->hdr.setup_data;
        bp->hdr.setup_data = address;
    }
}

// Appends `node` at the chain's tail; at its head when no tail is found.
inline void setup_data_append(boot_params *bp, setup_data *node) {
    setup_data_link_after(bp, setup_data_tail(bp), node);
}
