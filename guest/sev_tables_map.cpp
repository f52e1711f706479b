// The CC blob and its CPUID page under the loader's new identity tables,
// for the kernel core, which reads both; then the encryption-bit check of
// those tables.
#include "base/identity_map.h"
#include "base/phys_mem.h"
#include "guest/sev.h"

extern "C" {

uint64_t map_sev_tables_and_verify(uint64_t top_table) {
    uint64_t blob_address = active_boot_params ? active_boot_params->cc_blob_address : 0;
    if ((sev_status_bits & SEV_STATUS_SNP) && blob_address) {
        map_identity_range(blob_address, blob_address + sizeof(cc_blob_sev_info));
        const auto *blob = phys_as<const cc_blob_sev_info>(blob_address);
        if (blob)
            map_identity_range(blob->cpuid_phys, blob->cpuid_phys + blob->cpuid_len);
    }
    return verify_cbit_mapping(top_table);
}
}
