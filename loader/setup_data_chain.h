// Bounded walk of the setup_data chain that a boot loader hangs off the
// record. The chain comes from outside: a node that links back to an
// earlier one must not keep the loader walking for ever.
#pragma once

#include "boot/boot_params.h"
#include "loader/phys_mem.h"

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
