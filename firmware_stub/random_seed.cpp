// Randomness from the firmware: the RNG protocol for the stub's own use, and
// the seed table that joins the RNG, the "RandomSeed" variable and a table
// an earlier boot stage left.
#include "firmware_stub/random_seed.h"

#include "firmware_stub/firmware_services.h"
#include "firmware_stub/get_variable.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_main.h"
#include "firmware_stub/stub_seams.h"

namespace {

const efi_char16 *random_seed_name() {
    return efi_text16(u"RandomSeed");
}

// Seed bytes must not linger in freed memory; the barrier keeps the
// compiler from dropping the stores before the buffer goes back.
void wipe(void *p, uint64_t size) {
    __builtin_memset(p, 0, size);
    asm volatile("" : : "r"(p) : "memory");
}

efi_status get_rng(void *rng, const efi_guid *algorithm, efi_uintn size, uint8_t *out) {
    return efi_call<efi_rng_protocol_t>(
        rng, [](const auto &t) { return t.get_rng; }, rng, algorithm, size, out);
}

// The allocation for the table, or all ones (which the firmware refuses)
// when the shares do not fit the table's 32-bit size.
efi_uintn seed_allocation(uint64_t rng_share, uint64_t variable_size, uint64_t previous_share) {
    const uint64_t total =
        sizeof(vorna_efi_random_seed) + rng_share + variable_size + previous_share;
    if (variable_size > UINT32_MAX || total > UINT32_MAX)
        return ~efi_uintn(0);
    return total;
}

} // namespace

extern "C" efi_status rng_get_bytes(uint64_t size, void *out) {
    void *rng = nullptr;
    const efi_status status = efi_bs_locate_protocol(&EFI_RNG_PROTOCOL_GUID, &rng);
    if (status != EFI_SUCCESS)
        return status;
    return get_rng(rng, nullptr, size, static_cast<uint8_t *>(out));
}

extern "C" efi_status install_random_seed_table(void) {
    void *rng = nullptr;
    const efi_status located = efi_bs_locate_protocol(&EFI_RNG_PROTOCOL_GUID, &rng);
    const uint32_t rng_share = located == EFI_SUCCESS && rng ? RANDOM_SEED_RNG_BYTES : 0;

    // The probe's status does not matter: size is 0 unless a variable exists.
    efi_uintn variable_size = 0;
    get_variable(random_seed_name(), &RANDOM_SEED_TABLE_GUID, nullptr, &variable_size, nullptr);

    if (rng_share == 0 && variable_size == 0)
        return located;

    auto *previous =
        static_cast<vorna_efi_random_seed *>(find_config_table(RANDOM_SEED_TABLE_GUID));
    const bool take_previous = previous && previous->size <= RANDOM_SEED_PREVIOUS_MAX;
    const uint32_t previous_share = take_previous ? previous->size : 0;

    vorna_efi_random_seed *seed = nullptr;
    const efi_uintn allocation = seed_allocation(rng_share, variable_size, previous_share);
    efi_status status =
        efi_bs_allocate_pool(EFI_ACPI_RECLAIM_MEMORY, allocation, reinterpret_cast<void **>(&seed));
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        if (previous)
            stub_printk(STUB_LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
        return status;
    }

    uint32_t n = 0;
    if (rng_share) {
        status = get_rng(rng, &EFI_RNG_ALGORITHM_RAW, rng_share, seed->bits);
        if (status == EFI_UNSUPPORTED)
            status = get_rng(rng, nullptr, rng_share, seed->bits);
        if (status == EFI_SUCCESS)
            n = rng_share;
        else if (variable_size == 0)
            goto fail;
    }

    if (variable_size != 0) {
        // Only bytes whose variable is gone afterwards are used, so that
        // the same seed never serves two boots.
        efi_uintn size = variable_size;
        status = get_variable(random_seed_name(), &RANDOM_SEED_TABLE_GUID, nullptr, &size,
                              seed->bits + n);
        if (status == EFI_SUCCESS)
            status =
                efi_rt_set_variable(random_seed_name(), &RANDOM_SEED_TABLE_GUID, 0, 0, nullptr);
        if (status == EFI_SUCCESS)
            n += static_cast<uint32_t>(size);
        else
            wipe(seed->bits + n, variable_size);
        if (n == 0)
            goto fail;
    }

    if (previous_share) {
        __builtin_memcpy(seed->bits + n, previous->bits, previous_share);
        n += previous_share;
    }

    seed->size = n;
    status = efi_bs_install_configuration_table(&RANDOM_SEED_TABLE_GUID, seed);
    if (status != EFI_SUCCESS)
        goto fail;

    if (take_previous) {
        wipe(previous->bits, previous_share);
        efi_bs_free_pool(previous);
    }
    return EFI_SUCCESS;

fail:
    wipe(seed, allocation);
    efi_bs_free_pool(seed);
    stub_printk(STUB_LOG_WARNING
                "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
    if (previous)
        stub_printk(STUB_LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
    return status;
}
