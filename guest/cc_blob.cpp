// Where the firmware or the boot loader left the confidential-computing
// blob: a UEFI configuration table first, else the first setup_data node of
// kind 7.
#include "base/efi_config_tables.h"
#include "base/setup_data_chain.h"
#include "guest/sev.h"

extern "C" {

uint64_t find_cc_blob(const boot_params *bp) {
    if (!bp)
        return 0;
    uint64_t tables;
    uint32_t count;
    if (efi_config_table_location(bp, &tables, &count) == 0) {
        uint64_t blob = efi_vendor_table_address(bp, tables, count, CC_BLOB_TABLE_GUID);
        if (blob)
            return blob;
    }

    // The first kind-7 node decides, even when it names no blob; a node too
    // short to hold the address names none either.
    uint64_t blob = 0;
    for_each_setup_data(bp, [&](uint64_t addr, const setup_data *node) {
        if (node->type != SETUP_DATA_CC_BLOB)
            return true;
        constexpr uint64_t need =
            offsetof(cc_setup_data, cc_blob_address) - sizeof(setup_data) + sizeof(uint32_t);
        const auto *address = static_cast<const uint32_t *>(setup_data_payload(addr, node, need));
        if (address)
            blob = *address;
        return false;
    });
    return blob;
}
}
