// The fake 64-bit UEFI firmware's services: memory map, pages and pool, tables, console, variables
// and exits.
#include "fake_firmware.h"

#include "firmware_stub/kernel_handover.h"
#include "phys_mem_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// Stands in for the jump into the kernel, which does not return. Throwing unwinds the stub's
// frames to the test and carries the entry address and the boot_params pointer with it, so the
// test can check both.
void enter_kernel_core(uint64_t entry, boot_params *bp) {
    throw kernel_entered{entry, bp};
}
}

namespace {

// The service functions below get no context argument that would lead to the fixture, so they find
// their state through this pointer. The constructor sets it and the destructor clears it.
fake_firmware *active;

// Needs a living fake_firmware: outside its lifetime the pointer is null and this dereference is
// invalid.
fake_firmware &fw() {
    return *active;
}

// From the first ExitBootServices call on, successful or not, the firmware
// allows nothing but GetMemoryMap and ExitBootServices.
void note_late(const char *service) {
    // The call is recorded, not refused: the service goes on and does its work, and the test finds
    // the name in late_calls. fake_exit_boot_services raises the counter before it decides its
    // result, so a failed exit counts as well.
    if (fw().exit_boot_services_calls > 0)
        fw().late_calls.push_back(service);
}

// Serves the three kinds of page request. Requests are logged before the checks, so refused ones
// show up in page_requests too. A page_budget of 0 refuses with page_failure, a positive one
// counts down per request, and a negative one sets no limit.
EFIAPI efi_status fake_allocate_pages(uint32_t kind, uint32_t type, efi_uintn pages,
                                      efi_u64 *address) {
    (void)type;
    note_late("AllocatePages");
    fw().page_requests.push_back({kind, *address, pages});
    if (fw().page_budget == 0)
        return fw().page_failure;
    if (fw().page_budget > 0)
        fw().page_budget--;
    uint64_t at;
    if (kind == EFI_ALLOCATE_ADDRESS) {
        if (fw().allocate_at_status != EFI_SUCCESS)
            return fw().allocate_at_status;
        // A fixed address is taken as given, with no host memory behind it unless back_fixed_pages
        // is set. In that case the bytes come from the physical memory fixture, which owns them,
        // and are reached through phys_ptr(), not by using the address as a pointer.
        at = *address;
        if (fw().back_fixed_pages)
            phys_fake_alloc(at, pages * 4096);
    } else {
        void *p = std::aligned_alloc(4096, pages * 4096);
        if (!p)
            return EFI_OUT_OF_RESOURCES;
        at = reinterpret_cast<uint64_t>(p);
        // The limit applies to the last byte, not the start. Two pages at 0x1000 end at 0x2fff: a
        // limit of 0x2fff accepts them, 0x2ffe does not.
        if (kind == EFI_ALLOCATE_MAX_ADDRESS && at + pages * 4096 - 1 > *address) {
            std::free(p);
            return EFI_OUT_OF_RESOURCES;
        }
        // A non-zero fill, so code that counts on cleared pages reads garbage here instead of
        // passing by luck.
        std::memset(p, 0xa5, pages * 4096);
    }
    fw().pages[at] = pages;
    *address = at;
    return EFI_SUCCESS;
}

// Address and page count must both match one earlier allocation. Four pages allocated and two
// freed leave an entry in errors and the allocation in place, because partial frees are not
// modelled.
EFIAPI efi_status fake_free_pages(efi_u64 address, efi_uintn pages) {
    note_late("FreePages");
    auto it = fw().pages.find(address);
    if (it == fw().pages.end() || it->second != pages) {
        fw().errors.push_back("FreePages of pages never allocated");
        return EFI_NOT_FOUND;
    }
    fw().pages.erase(it);
    // Host memory was handed out for every kind but a fixed address.
    bool fixed = false;
    // The address alone does not tell who owns the memory, so the request log is searched. Passing
    // a fixed address to std::free() would be undefined, as it never came from the host allocator.
    for (const auto &r : fw().page_requests)
        fixed |= r.kind == EFI_ALLOCATE_ADDRESS && r.address == address;
    if (!fixed)
        std::free(reinterpret_cast<void *>(address));
    return EFI_SUCCESS;
}

// There is no note_late() here because this call stays legal after a failed ExitBootServices. The
// stride is f.desc_stride, which can be larger than the descriptor, so a caller has to step by
// *desc_size. With 3 entries and a stride of 48, 144 bytes are needed.
EFIAPI efi_status fake_get_memory_map(efi_uintn *size, void *map, efi_uintn *key,
                                      efi_uintn *desc_size, uint32_t *desc_ver) {
    fake_firmware &f = fw();
    const uint64_t needed = f.map.size() * f.desc_stride;
    *desc_size = f.desc_stride;
    *desc_ver = 1;
    // Models firmware that answers the size probe with success instead of EFI_BUFFER_TOO_SMALL:
    // the size and key are filled in, but no descriptors are written.
    if (!map && f.probe_succeeds) {
        *size = needed;
        *key = f.map_key;
        return EFI_SUCCESS;
    }
    // The key is left untouched on this path, so a caller can't take one from a call that returned
    // no map.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    auto *out = static_cast<uint8_t *>(map);
    if (needed) // an empty map may come with no buffer at all
        std::memset(out, 0, needed);
    // Copies the descriptor's own size to stride-spaced slots; the gap up to the next slot keeps
    // the zeros from the memset. Afterwards the reported size may exceed the bytes written by
    // f.overreport.
    for (size_t i = 0; i < f.map.size(); i++)
        std::memcpy(out + i * f.desc_stride, &f.map[i], sizeof f.map[i]);
    *size = needed + f.overreport;
    *key = f.map_key;
    return EFI_SUCCESS;
}

// The hook runs first, before the type and budget checks, so a test can change the firmware's
// state, for instance the memory map, between two calls of the stub. pool_budget works like
// page_budget: 0 refuses, positive counts down, negative sets no limit.
EFIAPI efi_status fake_allocate_pool(uint32_t type, efi_uintn size, void **buffer) {
    note_late("AllocatePool");
    if (fw().on_allocate_pool)
        fw().on_allocate_pool(fw());
    // As the firmware does: free memory, persistent memory and the types
    // between the last one defined and the vendors' range are no pool type.
    if (type == EFI_CONVENTIONAL_MEMORY || (type >= EFI_PERSISTENT_MEMORY && type < 0x70000000))
        return EFI_INVALID_PARAMETER;
    if (fw().pool_budget == 0)
        return EFI_OUT_OF_RESOURCES;
    if (fw().pool_budget > 0)
        fw().pool_budget--;
    // malloc(0) may return null, which the next check would take for exhausted memory, so an empty
    // request gets one byte. The recorded size stays 0.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    // As with pages, a non-zero pattern exposes code that expects cleared memory.
    std::memset(p, 0x5a, size);
    fw().pools[p] = size;
    fw().pool_types[p] = type;
    // The firmware's memory is identity-mapped: what the stub reads by
    // physical address (a setup_data chain) is found at the block itself.
    phys_fake_map(reinterpret_cast<uint64_t>(p), p, size);
    *buffer = p;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_free_pool(void *buffer) {
    note_late("FreePool");
    auto it = fw().pools.find(buffer);
    if (it == fw().pools.end()) {
        fw().errors.push_back("FreePool of a block never allocated");
        return EFI_INVALID_PARAMETER;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    // The contents are copied before the block goes, so a test can still see what it held when it
    // was released. This has to precede the erase, since the length comes from the map entry.
    fw().freed_pools.emplace_back(bytes, bytes + it->second);
    fw().pools.erase(it);
    fw().pool_types.erase(buffer);
    std::free(buffer);
    return EFI_SUCCESS;
}

// The system table holds a raw pointer and a count taken from the vector. Both go out of date when
// entries are added or removed, so this must run after such a change.
void publish_tables() {
    fw().systab.nr_tables = fw().tables.size();
    fw().systab.tables = fw().tables.data();
}

// Follows the UEFI rules for one GUID: a known GUID with a table replaces the pointer, a known
// GUID with null removes the entry, an unknown GUID with null gives EFI_NOT_FOUND, and an unknown
// GUID with a table appends.
EFIAPI efi_status fake_install_configuration_table(const efi_guid *guid, void *table) {
    note_late("InstallConfigurationTable");
    if (fw().install_table_status != EFI_SUCCESS)
        return fw().install_table_status;
    auto &t = fw().tables;
    for (size_t i = 0; i < t.size(); i++) {
        if (efi_guid_equal(t[i].guid, *guid)) {
            if (table)
                t[i].table = table;
            else
                t.erase(t.begin() + static_cast<long>(i));
            publish_tables();
            return EFI_SUCCESS;
        }
    }
    if (!table)
        return EFI_NOT_FOUND;
    t.push_back({*guid, table});
    publish_tables();
    return EFI_SUCCESS;
}

efi_status initrd_handle_protocol(efi_handle, const efi_guid *, void **);

// A forced status overrides everything. Then the file and initrd protocols get their turn, and the
// loaded image answers last, whatever handle was passed.
EFIAPI efi_status fake_handle_protocol(efi_handle handle, const efi_guid *protocol,
                                       void **interface) {
    note_late("HandleProtocol");
    if (fw().handle_protocol_status != EFI_SUCCESS)
        return fw().handle_protocol_status;
    if (initrd_handle_protocol(handle, protocol, interface) == EFI_SUCCESS)
        return EFI_SUCCESS;
    if (!efi_guid_equal(*protocol, EFI_LOADED_IMAGE_PROTOCOL_GUID))
        return EFI_UNSUPPORTED;
    *interface = &fw().loaded_image;
    return EFI_SUCCESS;
}

efi_status initrd_locate_protocol(const efi_guid *, void **);

EFIAPI efi_status fake_locate_protocol(const efi_guid *protocol, void *, void **interface) {
    note_late("LocateProtocol");
    // Protocols a test registered are searched first, so they take precedence over the built-in
    // text-to-path protocol.
    for (const auto &p : fw().protocols) {
        if (efi_guid_equal(p.first, *protocol)) {
            *interface = p.second;
            return EFI_SUCCESS;
        }
    }
    return initrd_locate_protocol(protocol, interface);
}

EFIAPI efi_status fake_locate_device_path(const efi_guid *, void **, efi_handle *);
void init_initrd_protocols(fake_firmware &);

// The result is decided in a fixed order: stale keys, then the key comparison, then the forced
// status. So exit_boot_services_status is seen only by a caller that passes the current key.
EFIAPI efi_status fake_exit_boot_services(efi_handle, efi_uintn key) {
    fake_firmware &f = fw();
    f.exit_boot_services_calls++;
    // Acts as if the map changed just before the call: the key moves on, so the caller must fetch
    // the map again. With stale_keys at 2, the third call succeeds if it brings a fresh key.
    // stale_growth adds descriptors as well, so a buffer that was large enough may now be too
    // small.
    if (f.stale_keys > 0) {
        f.stale_keys--;
        f.map_key++;
        // Alternating types at fresh addresses: none of them merges.
        for (int i = 0; i < f.stale_growth; i++)
            f.map.push_back(fake_desc(f.map.size() % 2 ? EFI_ACPI_RECLAIM_MEMORY : EFI_LOADER_DATA,
                                      0x800000000ull + f.map.size() * 0x2000, 1));
        return EFI_INVALID_PARAMETER;
    }
    if (key != f.map_key)
        return EFI_INVALID_PARAMETER;
    if (f.exit_boot_services_status != EFI_SUCCESS)
        return f.exit_boot_services_status;
    f.exited_boot_services = true;
    return EFI_SUCCESS;
}

// Exit does not return to the image that calls it, so the fake leaves by an exception that carries
// the status to the test.
EFIAPI efi_status fake_exit(efi_handle, efi_status status, efi_uintn, efi_char16 *) {
    note_late("Exit");
    throw firmware_exit{status};
}

EFIAPI efi_status fake_output_string(void *, const efi_char16 *text) {
    note_late("OutputString");
    std::u16string s;
    for (; *text; text++)
        s.push_back(static_cast<char16_t>(*text));
    // One entry per call, so tests can see how the text was split up; console() joins the entries.
    fw().output_calls.push_back(s);
    return EFI_SUCCESS;
}

// Variables are keyed by name alone; the vendor GUID is recorded in variable_calls but takes no
// part in the lookup. There is no note_late() because variable access is a runtime service, which
// outlives the boot services.
EFIAPI efi_status fake_get_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attr,
                                    efi_uintn *size, void *data) {
    std::u16string key;
    for (; *name; name++)
        key.push_back(static_cast<char16_t>(*name));
    fw().variable_calls.push_back({false, key, *vendor, 0, *size, {}});
    if (auto forced = fw().get_variable_status.find(key); forced != fw().get_variable_status.end())
        return forced->second;
    auto it = fw().variables.find(key);
    if (it == fw().variables.end())
        return EFI_NOT_FOUND;
    if (attr) {
        auto a = fw().variable_attributes.find(key);
        *attr = a == fw().variable_attributes.end() ? 7 : a->second;
    }
    // Lets a variable claim a larger size when probed than it delivers. With 10 real bytes and a
    // reported size of 50, a call with size 0 is told 50, and the retry with 50 gets 10 bytes and
    // a size of 10.
    if (auto r = fw().variable_reported_size.find(key); r != fw().variable_reported_size.end()) {
        if (*size < r->second) {
            *size = r->second;
            return EFI_BUFFER_TOO_SMALL;
        }
    }
    if (*size < it->second.size()) {
        *size = it->second.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    *size = it->second.size();
    std::memcpy(data, it->second.data(), it->second.size());
    return EFI_SUCCESS;
}

// The call is logged before a forced status is applied, so a refused write is visible in
// variable_calls while the stored value stays as it was. The attributes go only to the log: a
// later read takes them from variable_attributes or uses the default.
EFIAPI efi_status fake_set_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t attr,
                                    efi_uintn size, const void *data) {
    std::u16string key;
    for (; *name; name++)
        key.push_back(static_cast<char16_t>(*name));
    const auto *bytes = static_cast<const uint8_t *>(data);
    fw().variable_calls.push_back(
        {true, key, *vendor, attr, size,
         bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{}});
    if (auto forced = fw().set_variable_status.find(key); forced != fw().set_variable_status.end())
        return forced->second;
    // A write of size 0 deletes the variable, as in UEFI.
    if (size == 0)
        fw().variables.erase(key);
    else
        fw().variables[key].assign(static_cast<const uint8_t *>(data),
                                   static_cast<const uint8_t *>(data) + size);
    return EFI_SUCCESS;
}

// --- initrd loading ---------------------------------------------------------
const efi_device_path_node *path_node(void *path) {
    return static_cast<const efi_device_path_node *>(path);
}

// The node a converted "<name>:" prefix starts with: hardware vendor kind,
// 8 bytes, the volume's address following the header.
constexpr uint8_t VOLUME_NODE_TYPE = 1, VOLUME_NODE_SUBTYPE = 4, VOLUME_NODE_LENGTH = 12;

// On success *path is moved past the matched node, so the caller is left with the rest of the
// path, and *device receives the handle that fake_handle_protocol recognises.
EFIAPI efi_status fake_locate_device_path(const efi_guid *protocol, void **path,
                                          efi_handle *device) {
    note_late("LocateDevicePath");
    const efi_device_path_node *node = path_node(*path);
    auto *bytes = static_cast<uint8_t *>(*path);
    if (efi_guid_equal(*protocol, EFI_LOAD_FILE2_PROTOCOL_GUID)) {
        efi_guid guid;
        std::memcpy(&guid, bytes + 4, sizeof guid);
        // The length 20 is the 4-byte node header plus the 16-byte GUID.
        if (!fw().load_file2.present || node->type != FW_MEDIA_NODE ||
            node->subtype != FW_MEDIA_VENDOR || efi_device_path_node_length(node) != 20 ||
            !efi_guid_equal(guid, VORNA_EFI_INITRD_MEDIA_GUID))
            return EFI_NOT_FOUND;
        *device = &fw().load_file2;
        *path = bytes + 20;
        return EFI_SUCCESS;
    }
    if (efi_guid_equal(*protocol, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
        if (node->type != VOLUME_NODE_TYPE || node->subtype != VOLUME_NODE_SUBTYPE)
            return EFI_NOT_FOUND;
        // The node body is the address of the fake_file_system, and that address serves as the
        // volume's handle. It is copied bytewise because a device path does not guarantee
        // alignment.
        std::memcpy(device, bytes + 4, sizeof *device);
        *path = bytes + VOLUME_NODE_LENGTH;
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

EFIAPI efi_status fake_load_file(void *self, void *, uint8_t boot_policy, efi_uintn *size,
                                 void *buffer) {
    // The stub holds a pointer to the proto member. The cast back to the whole object requires
    // proto to stay the first member of fake_load_file2.
    auto *lf = reinterpret_cast<fake_load_file2 *>(self);
    lf->size_in.push_back(*size);
    if (boot_policy)
        fw().errors.push_back("LoadFile2 called with a boot policy");
    // A null buffer is the size probe: it gets the length along with probe_status, which the test
    // can set to what the firmware under test would return.
    if (!buffer) {
        *size = lf->data.size();
        return lf->probe_status;
    }
    if (lf->load_status != EFI_SUCCESS)
        return lf->load_status;
    const uint64_t n = std::min<uint64_t>(*size, lf->data.size());
    std::memcpy(buffer, lf->data.data(), n);
    *size = lf->second_size >= 0 ? static_cast<uint64_t>(lf->second_size) : n;
    return EFI_SUCCESS;
}

// File handles given to the stub are addresses of fake_file objects, used through the protocol at
// their start, so proto must remain the first member.
fake_file *as_file(void *self) {
    return reinterpret_cast<fake_file *>(self);
}

EFIAPI efi_status fake_file_close(void *self) {
    fake_file *f = as_file(self);
    if (!f->open)
        fw().errors.push_back("Close of a closed file");
    // The handle is marked closed but stays in the list, which lets a second Close be noticed and
    // open_handles() count what is left.
    f->open = false;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_file_read(void *self, efi_uintn *size, void *buffer) {
    fake_file *f = as_file(self);
    fake_file_system *fs = f->fs;
    fs->read_requests.push_back(*size);
    if (!f->open || !f->data)
        return EFI_INVALID_PARAMETER;
    // A value of 2 lets two reads through and fails the ones after them; a negative value sets no
    // limit.
    if (fs->reads_before_failure == 0)
        return fs->read_failure;
    if (fs->reads_before_failure > 0)
        fs->reads_before_failure--;
    // The request, the per-read cap and the rest of the file bound the read together. At position
    // 8 of a 10-byte file, a request for 4096 with a cap of 4 yields 2 bytes, and the next read
    // yields 0, which marks the end of the file. read_overclaim is added to the reported count
    // only.
    uint64_t n = std::min<uint64_t>({*size, fs->read_max, f->data->size() - f->pos});
    std::memcpy(buffer, f->data->data() + f->pos, n);
    f->pos += n;
    *size = n + fs->read_overclaim;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_file_get_info(void *self, const efi_guid *type, efi_uintn *size,
                                     void *buffer) {
    fake_file *f = as_file(self);
    if (f->fs->get_info_status != EFI_SUCCESS)
        return f->fs->get_info_status;
    if (!efi_guid_equal(*type, EFI_FILE_INFO_ID) || !f->data)
        return EFI_UNSUPPORTED;
    if (*size < 0x50) {
        *size = 0x50;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memset(buffer, 0, 0x50);
    // A test can make a file report a length other than its real one, keyed by the name it was
    // opened with. The length goes to offset 8 of the info block; the other fields remain zero.
    auto reported = f->fs->reported_sizes.find(f->name);
    const uint64_t file_size =
        reported != f->fs->reported_sizes.end() ? reported->second : f->data->size();
    std::memcpy(static_cast<uint8_t *>(buffer) + 8, &file_size, 8);
    *size = 0x50;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_file_open(void *self, void **out, const efi_char16 *name, efi_u64 mode,
                                 efi_u64 attributes);

// The caller uses the address of the new element as the file handle, so handles must keep its
// elements in place while it grows. Null data marks a volume root, which the read and info calls
// refuse.
fake_file *new_handle(fake_file_system *fs, const std::vector<uint8_t> *data) {
    fs->handles.push_back({});
    fake_file &f = fs->handles.back();
    f.fs = fs;
    f.data = data;
    f.proto.open = fake_file_open;
    f.proto.close = fake_file_close;
    f.proto.read = fake_file_read;
    f.proto.get_info = fake_file_get_info;
    return &f;
}

EFIAPI efi_status fake_file_open(void *self, void **out, const efi_char16 *name, efi_u64 mode,
                                 efi_u64 attributes) {
    fake_file *root = as_file(self);
    std::u16string key;
    for (; *name; name++)
        key.push_back(static_cast<char16_t>(*name));
    root->fs->opened.push_back(key);
    // A wrong mode is noted in errors but the open goes on, so the test reports the misuse without
    // sending the stub down a failure path.
    if (mode != 1 || attributes != 0)
        fw().errors.push_back("Open not in plain read mode");
    // The name must equal the key exactly; neither separators nor letter case are normalised.
    auto it = root->fs->files.find(key);
    if (it == root->fs->files.end())
        return EFI_NOT_FOUND;
    // The handle points at the bytes inside files, so a test must not remove that entry while the
    // handle is in use.
    fake_file *f = new_handle(root->fs, &it->second);
    f->name = key;
    *out = f;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_open_volume(void *self, void **root) {
    auto *fs = reinterpret_cast<fake_file_system *>(self);
    if (fs->open_volume_status != EFI_SUCCESS)
        return fs->open_volume_status;
    *root = new_handle(fs, nullptr);
    return EFI_SUCCESS;
}

void push_node(std::vector<uint8_t> &out, uint8_t type, uint8_t subtype, const void *body,
               size_t length) {
    // The length in a node header includes the header's own 4 bytes and is stored low byte first.
    // A body of 300 bytes gives 304, or 0x130, stored as 0x30 0x01.
    const size_t total = length + 4;
    out.insert(out.end(), {type, subtype, uint8_t(total), uint8_t(total >> 8)});
    const auto *b = static_cast<const uint8_t *>(body);
    out.insert(out.end(), b, b + length);
}

// "<name>:<path>" with a known name: the volume node, then (when <path> is
// not empty) a file-path node, or the bytes file_nodes holds for <path>;
// anything else: one file-path node.
EFIAPI void *fake_text_to_path(const efi_char16 *text) {
    // For a known volume "vol", the text "vol:\k" becomes a 12-byte volume node, a 10-byte file
    // node (header plus "\k" and its terminator in UTF-16) and a 4-byte end node, 26 bytes in all.
    // If the name is unknown, the whole text, colon included, goes into one file node.
    std::u16string s;
    for (; *text; text++)
        s.push_back(static_cast<char16_t>(*text));
    std::vector<uint8_t> path;
    const size_t colon = s.find(u':');
    if (colon != std::u16string::npos && fw().named_fs.count(s.substr(0, colon))) {
        fake_file_system *fs = &fw().named_fs[s.substr(0, colon)];
        push_node(path, VOLUME_NODE_TYPE, VOLUME_NODE_SUBTYPE, &fs, sizeof fs);
        s = s.substr(colon + 1);
    }
    if (!path.empty() && fw().file_nodes.count(s)) {
        const auto &node = fw().file_nodes[s];
        path.insert(path.end(), node.begin(), node.end());
        push_node(path, FW_END_NODE, FW_END_ENTIRE_PATH, nullptr, 0);
    } else if (!path.empty() && s.empty()) {
        push_node(path, FW_END_NODE, FW_END_ENTIRE_PATH, nullptr, 0);
    } else {
        push_node(path, FW_MEDIA_NODE, FW_MEDIA_FILE_PATH, s.c_str(), (s.size() + 1) * 2);
        push_node(path, FW_END_NODE, FW_END_ENTIRE_PATH, nullptr, 0);
    }
    // Pool memory, as the firmware hands it out: the caller's to free.
    void *pool = std::malloc(path.size());
    std::memcpy(pool, path.data(), path.size());
    // Recording the block lets FreePool accept it and leftovers() report it if the stub forgets
    // it. pool_budget is not charged for it.
    fw().pools[pool] = path.size();
    return pool;
}

efi_device_path_from_text_t<efi_form64> path_from_text_proto = {nullptr, fake_text_to_path};

efi_status initrd_locate_protocol(const efi_guid *protocol, void **interface) {
    if (!efi_guid_equal(*protocol, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID))
        return EFI_NOT_FOUND;
    // Counted before the availability check, so a test can tell that the stub looked for the
    // protocol even when it is absent.
    fw().path_from_text_lookups++;
    if (!fw().path_from_text)
        return EFI_NOT_FOUND;
    *interface = &path_from_text_proto;
    return EFI_SUCCESS;
}

efi_status initrd_handle_protocol(efi_handle handle, const efi_guid *protocol, void **interface) {
    fake_firmware &f = fw();
    if (efi_guid_equal(*protocol, EFI_LOAD_FILE2_PROTOCOL_GUID) && handle == &f.load_file2) {
        *interface = &f.load_file2.proto;
        return EFI_SUCCESS;
    }
    if (!efi_guid_equal(*protocol, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID))
        return EFI_UNSUPPORTED;
    fake_file_system *fs = nullptr;
    if (handle == &f.image_fs)
        fs = &f.image_fs;
    for (auto &n : f.named_fs)
        if (handle == &n.second)
            fs = &n.second;
    if (!fs || !fs->present)
        return EFI_UNSUPPORTED;
    // Tests add named volumes after the constructor has run, so their protocol is filled in here,
    // when the stub first asks for it.
    fs->proto.open_volume = fake_open_volume;
    *interface = &fs->proto;
    return EFI_SUCCESS;
}

void init_initrd_protocols(fake_firmware &f) {
    f.load_file2.proto.load_file = fake_load_file;
    f.image_fs.proto.open_volume = fake_open_volume;
    f.loaded_image.device_handle = &f.image_fs;
}
// --- end initrd loading -----------------------------------------------------

// --- graphics output ---
// No handle carries a protocol unless a test installs fake_graphics.
EFIAPI efi_status fake_locate_no_handle(uint32_t, const efi_guid *, void *, efi_uintn *,
                                        efi_handle *) {
    note_late("LocateHandle");
    return EFI_NOT_FOUND;
}
// --- end graphics output ---

} // namespace

efi_memory_desc_t fake_desc(uint32_t type, uint64_t addr, uint64_t pages, uint64_t attr) {
    return efi_memory_desc_t{type, 0, addr, 0, pages, attr};
}

// Valid only while a fake_firmware exists; with several, the one constructed last is returned.
fake_firmware &current_firmware() {
    return *active;
}

// Wires the tables to point into this object, so it must not be copied or moved afterwards.
// Existing physical mappings are dropped here, which means a test has to register its own buffers
// after constructing the firmware.
fake_firmware::fake_firmware() {
    active = this;
    phys_fake_reset();
    systab.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
    systab.hdr.revision = (2u << 16) | 70;
    systab.fw_vendor = reinterpret_cast<const efi_char16 *>(vendor.c_str());
    systab.con_out = &con_out;
    systab.boottime = &bs;
    systab.runtime = &rt;
    bs.allocate_pages = fake_allocate_pages;
    bs.free_pages = fake_free_pages;
    bs.get_memory_map = fake_get_memory_map;
    bs.allocate_pool = fake_allocate_pool;
    bs.free_pool = fake_free_pool;
    bs.install_configuration_table = fake_install_configuration_table;
    bs.handle_protocol = fake_handle_protocol;
    bs.locate_protocol = fake_locate_protocol;
    bs.exit_boot_services = fake_exit_boot_services;
    bs.exit = fake_exit;
    rt.get_variable = fake_get_variable;
    rt.set_variable = fake_set_variable;
    con_out.output_string = fake_output_string;
    bs.locate_device_path = fake_locate_device_path;
    init_initrd_protocols(*this);

    bs.locate_handle = fake_locate_no_handle; // graphics output
    // Up to 16 tables fit without moving the array. The reservation comes before publish_tables()
    // because it can change the address that call publishes.
    tables.reserve(16);
    publish_tables();
}

// Releases what the stub left allocated, so leftovers() must be asked before this runs. Pages at
// fixed addresses are skipped, as the physical memory fixture owns any bytes behind them.
fake_firmware::~fake_firmware() {
    for (auto &p : pools)
        std::free(p.first);
    for (auto &p : pages) {
        bool fixed = false;
        for (const auto &r : page_requests)
            fixed |= r.kind == EFI_ALLOCATE_ADDRESS && r.address == p.first;
        if (!fixed)
            std::free(reinterpret_cast<void *>(p.first));
    }
    phys_fake_reset();
    // A firmware constructed later may have taken over the pointer, and its registration must
    // survive.
    if (active == this)
        active = nullptr;
}

// Keeps the pointer without copying, so the caller's buffer must outlive the stub's use of it.
void fake_firmware::set_load_options(const void *options, uint32_t size) {
    loaded_image.load_options = const_cast<void *>(options);
    loaded_image.load_options_size = size;
}

// Copies the text into the object first, so the argument may be a temporary. The size is in bytes
// and leaves out the terminator: "ab" gives 4.
void fake_firmware::set_load_options_text(const std::u16string &text) {
    load_options_text = text;
    set_load_options(load_options_text.data(),
                     static_cast<uint32_t>(load_options_text.size() * sizeof(char16_t)));
}

// Appends without looking for the GUID, unlike InstallConfigurationTable, so a test can set up
// duplicates; find_table() then returns the first.
void fake_firmware::add_table(const efi_guid &guid, void *table) {
    tables.push_back({guid, table});
    publish_tables();
}

void *fake_firmware::find_table(const efi_guid &guid) const {
    for (const auto &t : tables)
        if (efi_guid_equal(t.guid, guid))
            return t.table;
    return nullptr;
}

std::string fake_firmware::console() const {
    std::string out;
    for (const auto &call : output_calls) {
        for (char16_t u : call) {
            if (u < 0x80) {
                out.push_back(static_cast<char>(u));
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
                out += buf;
            }
        }
    }
    return out;
}

// Drops the carriage returns, so expected text can be written with plain newlines.
std::string fake_firmware::console_lines() const {
    std::string out;
    for (char c : console())
        if (c != '\r')
            out.push_back(c);
    return out;
}

// Lists the pool blocks and pages not yet freed, apart from those whose start address is in kept,
// such as memory handed to the kernel. An empty result means nothing else was left behind.
std::vector<std::string> fake_firmware::leftovers(const std::vector<uint64_t> &kept) const {
    std::vector<std::string> out;
    auto is_kept = [&](uint64_t a) {
        for (uint64_t k : kept)
            if (k == a)
                return true;
        return false;
    };
    char buf[96];
    for (const auto &p : pools) {
        if (is_kept(reinterpret_cast<uint64_t>(p.first)))
            continue;
        std::snprintf(buf, sizeof buf, "pool of %llu bytes", (unsigned long long)p.second);
        out.push_back(buf);
    }
    for (const auto &p : pages) {
        if (is_kept(p.first))
            continue;
        std::snprintf(buf, sizeof buf, "%llu pages at %#llx", (unsigned long long)p.second,
                      (unsigned long long)p.first);
        out.push_back(buf);
    }
    return out;
}

// Closed handles stay in the list with open cleared, so the sum counts those the stub has yet to
// close.
int fake_file_system::open_handles() const {
    int n = 0;
    for (const auto &h : handles)
        n += h.open;
    return n;
}
