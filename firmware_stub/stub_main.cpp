// The stub's main flow, from either entry to the jump into the kernel
// core, and its failure exit.
#include "firmware_stub/stub_main.h"

#include "base/cpu_ops.h"
#include "base/ctype.h"
#include "base/halt.h"
#include "base/random.h"
#include "boot/core_link.h"
#include "firmware_stub/exit_boot.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/kernel_handover.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/random_alloc.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/stub_seams.h"
#include "guest/loader_hooks.h"
#include "guest/sev.h"
#include "loader/payload.h"
#include "loader/unpack.h"

const char kaslr_disabling_words[3][KASLR_WORD_SLOT] = {"mem=", "memmap=", "hugepages="};

namespace {

// UEFI 2.0 firmware of this vendor cannot allocate at the addresses the
// random placement picks.
constexpr uint32_t AMI_BROKEN_REVISION_MAX = 0x20000;
const char16_t AMI_VENDOR[] = u"American Megatrends";

// The comparison covers the literal's closing NUL as well, so a vendor text that continues after
// "American Megatrends" does not match.
bool is_old_ami_firmware() {
    if (efi_systab_revision() > AMI_BROKEN_REVISION_MAX)
        return false;
    const efi_char16 *vendor = efi_systab_fw_vendor();
    if (!vendor)
        return false;
    // Unit by unit, so a shorter vendor text ends the comparison at its NUL.
    for (unsigned i = 0; i < sizeof AMI_VENDOR / sizeof AMI_VENDOR[0]; i++)
        if (vendor[i] != static_cast<efi_char16>(AMI_VENDOR[i]))
            return false;
    return true;
}

// Joins the two 32-bit halves: ext_cmd_line_ptr 1 and cmd_line_ptr 0x20000 give 0x100020000. When
// both are 0 the result converts to a null pointer, which find_kaslr_disabling_word and
// parse_stub_options accept.
uint64_t command_line_of(const boot_params *bp) {
    return (static_cast<uint64_t>(bp->ext_cmd_line_ptr) << 32) | bp->hdr.cmd_line_ptr;
}

// What the failing flow gives back before it ends: the kernel region, and
// the record and command line when the PE entry made them.
struct flow_resources {
    uint64_t region;
    uint64_t region_size;
};

// Works at any stage of the flow, because res stays {0, 0} until the kernel region is allocated
// and the pe_owned values are 0 when the PE entry made nothing. The message comes first, while the
// memory behind the boot record is still held.
[[noreturn]] void fail(efi_handle image, efi_status status, const flow_resources &res) {
    // Once ExitBootServices has been called, even without success, the
    // firmware allows only GetMemoryMap and ExitBootServices: no message,
    // no FreePool or FreePages, no Exit. Nothing is left to report to.
    if (exit_boot_services_called)
        halt_forever();
    stub_printk(STUB_LOG_ERR "ERROR: efi_stub_entry() failed!\n");
    free_pages(res.region_size, res.region);
    if (pe_owned_cmdline)
        efi_bs_free_pool(reinterpret_cast<void *>(pe_owned_cmdline));
    free_pages(pe_owned_record ? EFI_PAGE_SIZE : 0, pe_owned_record);
    exit_to_firmware(image, status);
}

} // namespace

extern "C" {

void *efi_loaded_image;
void *efi_dxe_services;
void *efi_memory_attribute;
const char *kaslr_disabling_word;
// Both are addresses, with 0 meaning that there is nothing for fail() to give back.
uint64_t pe_owned_record;
uint64_t pe_owned_cmdline;

// Only reports the text. The failure itself reaches efi_stub_entry as the -1 that
// unpack_load_relocate returns.
void decompress_error_callback(const char *message) {
    stub_printk(STUB_LOG_WARNING "WARNING: Decompression failed: %s\n", message);
}

// Tries the words in table order, not in command-line order: "memmap=1G mem=2G" gives "mem=". The
// result points into kaslr_disabling_words, so it stays valid whatever happens to the command
// line.
const char *find_kaslr_disabling_word(const char *cmdline) {
    if (!cmdline)
        return nullptr;
    for (const auto &word : kaslr_disabling_words) {
        const char *hit = __builtin_strstr(cmdline, word);
        // "xmem=1" contains "mem=" but is a different option, hence the look at the character
        // before the hit. The start of the line is tested first because hit[-1] would lie outside
        // the string there.
        if (hit && (hit == cmdline || ctype_is_space(hit[-1])))
            return word;
    }
    return nullptr;
}

uint64_t kernel_virtual_offset(uint64_t seed, uint64_t core_mem_size) {
    const uint64_t range = CORE_KERNEL_MAPPING_SIZE - CORE_LINK_PHYS - core_mem_size;
    const uint64_t offset = ((range * (seed >> 32)) >> 32) + CORE_LINK_PHYS;
    return offset & ~(KERNEL_REGION_ALIGN - 1);
}

void efi_stub_entry(efi_handle image, const void *system_table, boot_params *bp) {
    active_boot_params = bp;
    efi_system_table = system_table;
    if (efi_systab_signature() != EFI_SYSTEM_TABLE_SIGNATURE)
        exit_to_firmware(image, EFI_INVALID_PARAMETER);

    flow_resources res{0, 0};
    const uint64_t sev_unsupported = unsupported_sev_features(read_sev_status());
    if (sev_unsupported) {
        stub_printk(STUB_LOG_ERR "ERROR: Unsupported SEV-SNP features detected: 0x%llx\n",
                    static_cast<unsigned long long>(sev_unsupported));
        exit_to_firmware(image, EFI_UNSUPPORTED);
    }

    efi_dxe_services = find_config_table(DXE_SERVICES_TABLE_GUID);
    if (efi_dxe_services && static_cast<const efi_table_header *>(efi_dxe_services)->signature !=
                                EFI_DXE_SERVICES_SIGNATURE) {
        stub_printk(STUB_LOG_WARNING "WARNING: Ignoring DXE services table: invalid signature\n");
        efi_dxe_services = nullptr;
    }
    efi_bs_locate_protocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &efi_memory_attribute);

    efi_status status = efi_setup_5level_paging();
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: efi_setup_5level_paging() failed!\n");
        fail(image, status, res);
    }

    const char *cmdline = reinterpret_cast<const char *>(command_line_of(bp));
    kaslr_disabling_word = find_kaslr_disabling_word(cmdline);

    status = parse_stub_options(cmdline);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to parse options\n");
        fail(image, status, res);
    }
    if (stub_options.mem_encrypt > 0)
        bp->hdr.xloadflags |= XLF_MEM_ENCRYPTION;

    const payload_layout payload = image_payload();
    const uint64_t core_size = payload.decompressed_size > payload.core_memory_size
                                   ? payload.decompressed_size
                                   : payload.core_memory_size;
    const uint64_t load_size = (core_size + KERNEL_REGION_ALIGN - 1) & ~(KERNEL_REGION_ALIGN - 1);
    uint64_t seed = 0;
    uint64_t virt = CORE_LINK_PHYS;
    if (!stub_options.nokaslr) {
        rng_get_bytes(sizeof seed, &seed);
        seed ^= mix_random_bits("EFI");
        virt = kernel_virtual_offset(seed, payload.core_memory_size);
        if (is_old_ami_firmware()) {
            stub_printk(STUB_LOG_DEBUG "DEBUG: AMI firmware v2.0 or older detected - disabling "
                                       "physical KASLR\n");
            seed &= ~0xffffffffull;
        } else if (kaslr_disabling_word) {
            stub_printk(STUB_LOG_INFO
                        "%s detected on the kernel command line - disabling physical KASLR\n",
                        kaslr_disabling_word);
            seed &= ~0xffffffffull;
        }
        active_boot_params->hdr.loadflags |= KASLR_FLAG;
    }

    uint64_t region = 0;
    status = allocate_random_slot(load_size, KERNEL_REGION_ALIGN, &region,
                                  static_cast<uint32_t>(seed), EFI_LOADER_CODE, CORE_LINK_PHYS,
                                  efi_is_native64() ? ~0ull : 0xffffffffull);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to decompress kernel\n");
        fail(image, status, res);
    }
    res = {region, load_size};

    // The zstd library was built for ordinary programs and keeps data below
    // its stack pointer; a firmware interrupt taken on this stack would
    // overwrite it. So the unpacking runs with interrupts held off.
    const uint64_t flags = cpu_read_flags();
    cpu_write_flags(flags & ~RFLAGS_IF);
    const int64_t entry = unpack_load_relocate(region, virt, decompress_error_callback);
    cpu_write_flags(flags);
    if (entry == -1) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to decompress kernel\n");
        fail(image, EFI_LOAD_ERROR, res);
    }

    status = set_kernel_code_protection(region, KERNEL_CODE_PROTECT_SIZE);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to decompress kernel\n");
        fail(image, status, res);
    }

    vorna_efi_initrd *initrd = nullptr;
    status = load_initrd(efi_loaded_image, bp->hdr.initrd_addr_max, ~0ull, &initrd);
    if (status != EFI_SUCCESS)
        fail(image, status, res);
    if (initrd && initrd->size) {
        bp->hdr.ramdisk_image = static_cast<uint32_t>(initrd->base);
        bp->ext_ramdisk_image = static_cast<uint32_t>(initrd->base >> 32);
        bp->hdr.ramdisk_size = static_cast<uint32_t>(initrd->size);
        bp->ext_ramdisk_size = static_cast<uint32_t>(initrd->size >> 32);
    }

    if (bp->secure_boot == 0)
        bp->secure_boot = get_secure_boot_state();
    request_memory_overwrite();
    install_random_seed_table();
    install_tpm_event_log();

    __builtin_memset(&bp->screen_info, 0, sizeof bp->screen_info);
    setup_graphics(&bp->screen_info);
    collect_firmware_device_data(bp);

    status = exit_boot(image, bp);
    if (status != EFI_SUCCESS) {
        if (!exit_boot_services_called)
            stub_printk(STUB_LOG_ERR "ERROR: exit_boot() failed!\n");
        fail(image, status, res);
    }

    sev_setup(bp);
    efi_switch_paging_levels();
    enter_kernel_core(region + static_cast<uint64_t>(entry), bp);
}
}
