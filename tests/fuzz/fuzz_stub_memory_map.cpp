// What the firmware hands the stub as its memory map: the map read through
// GetMemoryMap (with the firmware's stride and any over-reported size), the
// random-slot count and allocation over it, the unaccepted-memory table made
// from it, and the final map's conversion into the e820 table (any stride,
// any size, with the extension node past 128 entries).
//
// Input: 8 bytes of controls, then 40-byte descriptors (type, pad, physical
// and virtual address, pages, attribute).
//   c[0] bits 0-2: the firmware's stride 40 + 8 * n; bit 3: the buffer-less
//        probe succeeds; bit 4: over-report 8 bytes; bit 5: "nosoftreserve";
//        bit 6: adopt a firmware unaccepted-memory table (c[7] its unit
//        shift, version 1) instead of making one; bit 7: the map is
//        installed as a table.
//   c[1]: the final map's stride for the conversion (0-255, any value).
//   c[2..3]: random-slot size in pages; c[4]: alignment shift (12 + n % 20);
//   c[5..6]: seed.
//
// Checks: a map read succeeds with a record whose descriptors all lie in
// its room; a random slot, when found, is aligned, above the minimum, below
// the maximum and inside one conventional descriptor; the e820 table equals
// a plain model of the merge (whole descriptors only, touching ranges of one
// type merged) split at 128 entries into the extension node, which is linked
// into the setup_data chain; nothing stays allocated.
#include "tests/fuzz/stub_fuzz_env.h"

#include "firmware_stub/e820_table.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/random_alloc.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/stub_seams.h"
#include "guest/accept_memory.h"
#include "guest/unaccepted_table.h"
#include "tests/fuzz/fuzz_fail.h"
#include "tests/unit/guest/fakes/snp_accept_fake.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t DESC = 40;

efi_memory_desc_t desc_at(const uint8_t *p) {
    efi_memory_desc_t d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

void check_random_slot(fake_firmware &fw, const uint8_t *c) {
    const uint64_t pages = (c[2] | c[3] << 8) + 1;
    const uint64_t align = 1ull << (12 + c[4] % 20);
    const uint32_t seed = static_cast<uint32_t>(c[5] | c[6] << 8) * 0x10001u;
    const uint64_t min = 0x100000, max = 0xffffffffull + (c[4] & 0x80 ? 0x100000000ull : 0);
    uint64_t out = 0x5a5a;
    const size_t before = fw.page_requests.size();
    efi_status st =
        allocate_random_slot(pages * 4096, align, &out, seed, EFI_LOADER_DATA, min, max);
    if (st != EFI_SUCCESS) {
        if (fw.pages.size())
            fail("failed slot allocation left pages");
        return;
    }
    if (out % align || out < min || out + pages * 4096 - 1 > max || out + pages * 4096 < out)
        fail("slot outside the limits");
    bool inside = false;
    // A descriptor reaching past the top of the address space ends there.
    for (const efi_memory_desc_t &d : fw.map) {
        const unsigned __int128 end =
            static_cast<unsigned __int128>(d.num_pages) * 4096 + d.phys_addr;
        inside |=
            d.type == EFI_CONVENTIONAL_MEMORY && out >= d.phys_addr && out + pages * 4096 <= end;
    }
    if (!inside)
        fail("slot outside every conventional descriptor");
    if (fw.page_requests.size() != before + 1 ||
        fw.page_requests.back().kind != EFI_ALLOCATE_ADDRESS ||
        fw.page_requests.back().address != out || fw.page_requests.back().pages != pages)
        fail("slot not allocated where it was picked");
    free_pages(pages * 4096, out);
}

void check_unaccepted(fake_firmware &fw, const uint8_t *c, std::vector<uint8_t> &firmware_table) {
    memory_map_record *map = nullptr;
    if (get_memory_map(&map, false) != EFI_SUCCESS)
        fail("second map read failed");
    pending_acceptance_table = nullptr;
    if (c[0] & 0x40) {
        firmware_table.assign(sizeof(efi_unaccepted_memory) + 64, 0);
        auto *t = reinterpret_cast<efi_unaccepted_memory *>(firmware_table.data());
        *t = {1, 1u << (c[7] % 32), 0x100000000ull, 64};
        fw.add_table(__builtin_bit_cast(efi_guid, UNACCEPTED_MEMORY_TABLE_GUID), t);
    }
    setup_unaccepted_table(static_cast<uint32_t>(memory_map_count(map)), map);
    efi_bs_free_pool(map);
}

void check_e820(const uint8_t *descs, size_t bytes, uint64_t stride) {
    std::unique_ptr<uint8_t[]> final_map(new uint8_t[bytes ? bytes : 1]);
    std::memcpy(final_map.get(), descs, bytes);
    boot_params bp{};
    const uint64_t a = reinterpret_cast<uint64_t>(final_map.get());
    bp.efi_info.efi_memmap = static_cast<uint32_t>(a);
    bp.efi_info.efi_memmap_hi = static_cast<uint32_t>(a >> 32);
    bp.efi_info.efi_memmap_size = static_cast<uint32_t>(bytes);
    bp.efi_info.efi_memdesc_size = static_cast<uint32_t>(stride);
    const uint64_t n = stride >= DESC ? bytes / stride : 0;
    const uint64_t ext_size = e820_extension_size(n);
    std::unique_ptr<uint8_t[]> ext(new uint8_t[ext_size ? ext_size : 1]);
    auto *extension = ext_size ? reinterpret_cast<setup_data *>(ext.get()) : nullptr;

    std::vector<boot_e820_entry> model;
    for (uint64_t i = 0; i < n; i++) {
        const efi_memory_desc_t d = desc_at(descs + i * stride);
        uint32_t type;
        if (!efi_type_to_e820(d.type, d.attribute, &type))
            continue;
        const uint64_t size = d.num_pages * 4096;
        if (!model.empty() && model.back().type == type &&
            model.back().addr + model.back().size == d.phys_addr)
            model.back().size += size;
        else
            model.push_back({d.phys_addr, size, type});
    }
    if (convert_memmap_to_e820(&bp, extension, ext_size) != EFI_SUCCESS)
        fail("conversion failed with an extension of the advertised size");
    const size_t in_record = model.size() < 128 ? model.size() : 128;
    if (bp.e820_entries != in_record)
        fail("entry count");
    for (size_t i = 0; i < model.size(); i++) {
        boot_e820_entry got;
        if (i < 128)
            got = bp.e820_table[i];
        else
            std::memcpy(&got, extension->data + (i - 128) * sizeof got, sizeof got);
        if (got.addr != model[i].addr || got.size != model[i].size || got.type != model[i].type)
            fail("entry differs from the merge model");
    }
    if (model.size() > 128) {
        if (bp.hdr.setup_data != reinterpret_cast<uint64_t>(extension) ||
            extension->type != SETUP_DATA_E820_EXTENSION ||
            extension->len != (model.size() - 128) * sizeof(boot_e820_entry) ||
            sizeof(setup_data) + extension->len > ext_size)
            fail("extension node");
    } else if (bp.hdr.setup_data != 0) {
        fail("extension linked without entries for it");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > 8 + 300 * DESC)
        return 0;
    const uint8_t *c = data;
    const uint8_t *descs = data + 8;
    const size_t bytes = size - 8;

    std::vector<uint8_t> firmware_table;
    {
        stub_fuzz_firmware fw;
        stub_options.nosoftreserve = c[0] & 0x20;
        snp_accept_fake() = {};
        snp_accept_fake().snp = true;
        tdx_checked = false;
        fw.desc_stride = 40 + 8 * (c[0] & 7);
        fw.probe_succeeds = c[0] & 8;
        fw.overreport = c[0] & 0x10 ? 8 : 0;
        for (size_t off = 0; off + DESC <= bytes; off += DESC)
            fw.map.push_back(desc_at(descs + off));

        // Firmware always has a map; the fake's answers assume one.
        memory_map_record *map = nullptr;
        efi_status st = fw.map.empty() ? EFI_LOAD_ERROR : get_memory_map(&map, c[0] & 0x80);
        if (st == EFI_SUCCESS) {
            if (map->desc_size < DESC || map->map_size > map->buff_size ||
                memory_map_count(map) != fw.map.size())
                fail("map record");
            if (c[0] & 0x80) {
                if (fw.find_table(BOOT_MEMMAP_TABLE_GUID) != map)
                    fail("map not installed");
                efi_bs_install_configuration_table(&BOOT_MEMMAP_TABLE_GUID, nullptr);
            }
            efi_bs_free_pool(map);
            check_random_slot(fw, c);
            check_unaccepted(fw, c, firmware_table);
        } else if (!fw.map.empty() && !(fw.probe_succeeds || fw.overreport)) {
            fail("map read failed on a sound firmware");
        }
        // The stub's own table stays for the kernel core; only it may be left.
        std::vector<uint64_t> kept;
        if (pending_acceptance_table)
            kept.push_back(reinterpret_cast<uint64_t>(pending_acceptance_table));
        if (!fw.leftovers(kept).empty())
            fail(("left allocated: " + fw.leftovers(kept).front()).c_str());
        if (!fw.errors.empty())
            fail(fw.errors.front().c_str());

        check_e820(descs, bytes, c[1]);
        pending_acceptance_table = nullptr;
    }
    return 0;
}
