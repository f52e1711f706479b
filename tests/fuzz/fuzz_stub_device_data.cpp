// What the firmware hands the stub as device data: SMBIOS records and their
// strings (bounded by the entry point's table, or by 64 KiB without one),
// PCI option ROMs behind the PCI I/O protocol, and the properties blob of
// the Apple properties protocol, which become setup_data nodes.
//
// Input: c[0] flags (bits 0-1: no entry point, an SMBIOS 3 one, an SMBIOS 2
// one (table below 4 GiB), an SMBIOS 3 one that does not hold the record;
// bit 2: the properties protocol; bit 3: its version is wrong), c[1] the
// record type asked for, c[2] the string number, c[3] device count (mod 4),
// then per device 4 bytes (ROM size, 16 bits; failure bits: vendor read,
// device read, location, no image), then 3 sizes of 16 bits the properties
// protocol reports in turn, then the SMBIOS table's length (16 bits), the
// table, and the rest: the bytes ROMs and properties are taken from.
//
// Checks: a string found is the model's (the n-th NUL-terminated string
// after the record's formatted area, all inside the table); every
// setup_data node is one pool block that holds its header + len bytes, of
// the kinds expected, with the ROM or properties bytes the firmware gave;
// nothing else stays allocated.
#include "tests/fuzz/stub_fuzz_env.h"
#include "tests/unit/firmware_stub/fake_graphics.h"
#include "tests/unit/firmware_stub/fake_pci.h"

#include "firmware_stub/apple_firmware.h"
#include "firmware_stub/pci_roms.h"
#include "firmware_stub/smbios.h"
#include "tests/fuzz/fuzz_fail.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Memory that ends at an inaccessible page, so a read past it faults.
struct guarded {
    uint8_t *base = nullptr;
    size_t map_len = 0;
    uint8_t *data = nullptr;
    guarded(const uint8_t *bytes, size_t len, bool low) {
        const size_t pages = (len + 4095) / 4096 + 1;
        map_len = pages * 4096;
        void *m = mmap(nullptr, map_len, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | (low ? MAP_32BIT : 0), -1, 0);
        if (m == MAP_FAILED)
            fail("mmap");
        base = static_cast<uint8_t *>(m);
        mprotect(base + map_len - 4096, 4096, PROT_NONE);
        data = base + map_len - 4096 - len;
        if (len)
            std::memcpy(data, bytes, len);
    }
    ~guarded() { munmap(base, map_len); }
};

// n bytes of the input's remainder, repeated.
std::vector<uint8_t> repeated(const std::vector<uint8_t> &src, size_t n) {
    std::vector<uint8_t> out(n ? n : 1, 0);
    for (size_t at = 0; !src.empty() && at < n; at += src.size())
        std::memcpy(out.data() + at, src.data(), std::min(src.size(), n - at));
    return out;
}

struct fake_smbios {
    efi_smbios_protocol_t<efi_form64> protocol{};
    const uint8_t *table = nullptr;
    size_t len = 0;
};
fake_smbios *smbios;

// The first record of the type: records are walked by their formatted
// length and their string set's double NUL, inside the table. As the
// firmware's protocol does, it hands out only records whose formatted area
// lies in the table; their strings are the stub's to check.
EFIAPI efi_status smbios_get_next(void *, uint16_t *handle, uint8_t *type, smbios_header **record,
                                  efi_handle *) {
    const fake_smbios &s = *smbios;
    size_t at = 0;
    while (at + 4 <= s.len && at + s.table[at + 1] <= s.len) {
        if (s.table[at] == *type) {
            *record = reinterpret_cast<smbios_header *>(const_cast<uint8_t *>(s.table + at));
            *handle = static_cast<uint16_t>(at);
            return EFI_SUCCESS;
        }
        size_t p = at + std::max<size_t>(s.table[at + 1], 4);
        while (p + 1 < s.len && (s.table[p] || s.table[p + 1]))
            p++;
        at = p + 2;
    }
    return EFI_NOT_FOUND;
}

// The model: string n of the record at `rec`, when it ends before `end`.
const uint8_t *model_string(const uint8_t *rec, const uint8_t *end, uint8_t n) {
    if (n == 0)
        return nullptr;
    const uint8_t *p = rec + rec[1];
    for (uint8_t i = 1;; i++) {
        if (p >= end || *p == 0)
            return nullptr;
        const uint8_t *s = p;
        while (p < end && *p)
            p++;
        if (p >= end)
            return nullptr;
        if (i == n)
            return s;
        p++;
    }
}

struct fake_properties {
    apple_properties_protocol_t<efi_form64> protocol{};
    const uint8_t *blob = nullptr;
    uint32_t sizes[3] = {};
    unsigned calls = 0;
};
fake_properties *props;

EFIAPI efi_status props_get_all(void *, void *buffer, uint32_t *size) {
    fake_properties &p = *props;
    const uint32_t need = p.sizes[std::min(p.calls++, 2u)];
    if (!buffer || *size < need) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, p.blob, need);
    *size = need;
    return EFI_SUCCESS;
}

void check_smbios(stub_fuzz_firmware &fw, const uint8_t *c, const uint8_t *table, size_t len) {
    const unsigned mode = c[0] & 3;
    // Without an entry point the walk may go 64 KiB past the record: the
    // table is then followed by zeros up to there.
    std::vector<uint8_t> bytes(table, table + len);
    if (mode == 0 || mode == 3)
        bytes.resize(len + 0x10000, 0);
    guarded mem(bytes.data(), bytes.size(), mode == 2);
    fake_smbios s;
    s.table = mem.data;
    s.len = len;
    s.protocol.get_next = smbios_get_next;
    smbios = &s;
    fw.add_protocol(EFI_SMBIOS_PROTOCOL_GUID, &s);
    uint8_t ep[0x20] = {};
    const uint64_t base = reinterpret_cast<uint64_t>(mem.data);
    const uint32_t len32 = static_cast<uint32_t>(len);
    if (mode == 1 || mode == 3) {
        const uint64_t ep_base = mode == 3 ? base + len : base;
        std::memcpy(ep + 0x0c, &len32, 4);
        std::memcpy(ep + 0x10, &ep_base, 8);
        fw.add_table(SMBIOS3_TABLE_GUID, ep);
    } else if (mode == 2) {
        const uint16_t len16 = static_cast<uint16_t>(len);
        const uint32_t base32 = static_cast<uint32_t>(base);
        std::memcpy(ep + 0x16, &len16, 2);
        std::memcpy(ep + 0x18, &base32, 4);
        fw.add_table(SMBIOS_TABLE_GUID, ep);
    }
    const smbios_header *rec = get_smbios_record(c[1]);
    if (!rec)
        return;
    const uint8_t *r = reinterpret_cast<const uint8_t *>(rec);
    if (r < mem.data || r + 4 > mem.data + len)
        fail("record outside the table");
    const uint8_t *end = mode == 1 || mode == 2 ? mem.data + len : r + 0xffff;
    const char *got = get_smbios_string(rec, &c[2]);
    const uint8_t *want = model_string(r, end, c[2]);
    if (reinterpret_cast<const uint8_t *>(got) != want)
        fail("string differs from the model");
    apple_set_os();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    const uint8_t *c = data;
    const unsigned devices = c[3] % 4;
    size_t at = 4;
    if (size < at + 4 * devices + 6 + 2)
        return 0;
    const uint8_t *dev = data + at;
    at += 4 * devices;
    const uint8_t *sizes = data + at;
    at += 6;
    const size_t table_len = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    const uint8_t *table = data + at;
    at += table_len;
    const std::vector<uint8_t> pool_bytes(data + at, data + size);

    stub_fuzz_firmware fw;
    check_smbios(fw, c, table, table_len);

    fake_graphics handles{fw, false};
    std::vector<std::unique_ptr<fake_pci_device>> pci;
    std::vector<std::vector<uint8_t>> roms;
    for (unsigned i = 0; i < devices; i++) {
        const uint8_t *d = dev + 4 * i;
        pci.push_back(std::make_unique<fake_pci_device>(0x0300, 1 + i));
        fake_pci_device &p = *pci.back();
        p.set_word(PCI_VENDOR_ID, static_cast<uint16_t>(0x1000 + i));
        p.set_word(PCI_DEVICE_ID, static_cast<uint16_t>(0x2000 + i));
        if (d[2] & 1)
            p.read_fails.push_back(PCI_VENDOR_ID);
        if (d[2] & 2)
            p.read_fails.push_back(PCI_DEVICE_ID);
        if (d[2] & 4)
            p.location_status = EFI_ERROR_BIT | 7;
        // The firmware's ROM image holds rom_size bytes.
        const size_t rom_size = d[0] | d[1] << 8;
        roms.push_back(repeated(pool_bytes, rom_size));
        p.protocol.rom_size = rom_size;
        p.protocol.rom_image = d[2] & 8 ? nullptr : roms.back().data();
        handles.add_handle({{EFI_PCI_IO_PROTOCOL_GUID, &p.protocol}});
    }

    fake_properties pr;
    for (int k = 0; k < 3; k++)
        pr.sizes[k] = sizes[2 * k] | sizes[2 * k + 1] << 8;
    const std::vector<uint8_t> blob =
        repeated(pool_bytes, *std::max_element(pr.sizes, pr.sizes + 3));
    pr.blob = blob.data();
    pr.protocol.version = c[0] & 8 ? 0x20000 : APPLE_PROPERTIES_VERSION;
    pr.protocol.get_all = props_get_all;
    props = &pr;
    if (c[0] & 4)
        fw.add_protocol(APPLE_PROPERTIES_PROTOCOL_GUID, &pr);

    boot_params bp{};
    collect_pci_roms(&bp);
    collect_apple_properties(&bp);

    std::vector<uint64_t> kept;
    unsigned rom_nodes = 0, prop_nodes = 0;
    for (auto *n = reinterpret_cast<const setup_data *>(bp.hdr.setup_data); n;
         n = reinterpret_cast<const setup_data *>(n->next)) {
        if (kept.size() > devices + 1)
            fail("chain longer than its nodes");
        auto pool = fw.pools.find(const_cast<setup_data *>(n));
        if (pool == fw.pools.end() || pool->second < sizeof(setup_data) + n->len)
            fail("node is not one block holding its length");
        kept.push_back(reinterpret_cast<uint64_t>(n));
        if (n->type == SETUP_DATA_PCI_ROM) {
            const auto *rom = reinterpret_cast<const pci_setup_rom *>(n);
            const unsigned i = rom->bus - 1;
            if (i >= devices || rom->pcilen != pci[i]->protocol.rom_size ||
                std::memcmp(rom->romdata, roms[i].data(), rom->pcilen) != 0)
                fail("ROM node");
            rom_nodes++;
        } else if (n->type == SETUP_DATA_APPLE_PROPERTIES) {
            if (n->len > blob.size() || std::memcmp(n->data, blob.data(), n->len) != 0)
                fail("properties node");
            prop_nodes++;
        } else {
            fail("node of another kind");
        }
    }
    if (rom_nodes > devices || prop_nodes > 1)
        fail("node count");
    if (!fw.leftovers(kept).empty())
        fail(fw.leftovers(kept).front().c_str());
    return 0;
}
