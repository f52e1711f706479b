/*
 * Walks and edits the list that starts in bp->hdr.setup_data and ends at a next of 0.
 */
#include "firmware_stub/setup_chain.h"

setup_data *setup_chain_tail(boot_params *bp) {
    auto *node = reinterpret_cast<setup_data *>(bp->hdr.setup_data);
    for (unsigned n = 1; node && node->next; n++) {
        // A chain of 256 nodes still yields its tail; with 257 the answer is null.
        if (n == SETUP_CHAIN_WALK_LIMIT)
            return nullptr;
        node = reinterpret_cast<setup_data *>(node->next);
    }
    return node;
}

void setup_chain_link_after(boot_params *bp, setup_data *prev, setup_data *node) {
    const uint64_t address = reinterpret_cast<uint64_t>(node);
    if (prev) {
        node->next = prev->next;
        prev->next = address;
    } else {
        node->next = bp->hdr.setup_data;
        bp->hdr.setup_data = address;
    }
}
