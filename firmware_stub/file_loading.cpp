// Loads the files that an option of the load options names ("initrd="),
// from the volumes they name or the image's own, end to end into one block
// of pages below the caller's limits.
#include "firmware_stub/file_loading.h"

#include "firmware_stub/firmware_services.h"
#include "firmware_stub/load_options.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_options.h"

extern "C" {
const void *device_path_from_text;
}

namespace {

constexpr uint64_t NAME_UNITS = 256;
constexpr uint64_t FILE_INFO_BYTES = 0x250;
constexpr uint64_t READ_CHUNK = 0x100000;
constexpr efi_u64 FILE_MODE_READ = 1;

struct file_name {
    efi_char16 text[NAME_UNITS];
};

constexpr uint64_t PAGE_MASK = EFI_PAGE_SIZE - 1;

uint64_t page_round(uint64_t bytes) {
    return (bytes + PAGE_MASK) & ~PAGE_MASK;
}

efi_status open_volume(const void *fs, void **volume) {
    return efi_call<efi_simple_file_system_t>(
        fs, [](const auto &t) { return t.open_volume; }, const_cast<void *>(fs), volume);
}

void file_close(void *file) {
    efi_call<efi_file_protocol_t>(
        file, [](const auto &t) { return t.close; }, file);
}

efi_status image_volume(const void *loaded_image, void **volume) {
    void *fs;
    const auto device = reinterpret_cast<efi_handle>(efi_loaded_image_device_handle(loaded_image));
    efi_status status = efi_bs_handle_protocol(device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to handle fs_proto\n");
        return status;
    }
    status = open_volume(fs, volume);
    if (status != EFI_SUCCESS)
        stub_printk(STUB_LOG_ERR "ERROR: Failed to open volume\n");
    return status;
}

// The file system that `path` leads to; the text of the file-path node
// after it replaces the name. EFI_NOT_FOUND: no file system there.
efi_status file_system_of_path(void *path, file_name *name, void **fs) {
    efi_handle handle;
    if (efi_bs_locate_device_path(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &path, &handle) !=
        EFI_SUCCESS)
        return EFI_NOT_FOUND;
    if (efi_bs_handle_protocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, fs) != EFI_SUCCESS)
        return EFI_NOT_FOUND;

    const auto *node = static_cast<const efi_device_path_node *>(path);
    if (node->type != EFI_DEV_MEDIA || node->subtype != EFI_DEV_MEDIA_FILE) {
        stub_printk(STUB_LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
                    node->type, node->subtype);
        return EFI_LOAD_ERROR;
    }
    // The node's text replaces the name, cut so that the name keeps its
    // terminator, whatever length the node claims.
    const uint16_t length = efi_device_path_node_length(node);
    uint64_t bytes = length > sizeof *node ? length - sizeof *node : 0;
    if (bytes > (NAME_UNITS - 1) * 2)
        bytes = (NAME_UNITS - 1) * 2;
    __builtin_memcpy(name->text, node + 1, bytes);
    name->text[bytes / 2] = 0;
    return EFI_SUCCESS;
}

// The volume a name points at when it is a device-path text naming a file
// system; the name then becomes the path inside it. EFI_NOT_FOUND: use the
// image's own volume.
efi_status named_volume(file_name *name, void **volume) {
    if (!device_path_from_text &&
        efi_bs_locate_protocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID,
                               const_cast<void **>(&device_path_from_text)) != EFI_SUCCESS) {
        device_path_from_text = nullptr;
        return EFI_NOT_FOUND;
    }
    // The converted path is pool memory the caller frees.
    void *const path = efi_call<efi_device_path_from_text_t>(
        device_path_from_text, [](const auto &t) { return t.convert_text_to_device_path; },
        static_cast<const efi_char16 *>(name->text));
    if (!path)
        return EFI_NOT_FOUND;
    void *fs;
    efi_status status = file_system_of_path(path, name, &fs);
    efi_bs_free_pool(path);
    if (status != EFI_SUCCESS)
        return status;

    status = open_volume(fs, volume);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to open volume\n");
        if (status == EFI_UNSUPPORTED || status == EFI_NOT_FOUND)
            return EFI_NOT_FOUND;
    }
    return status;
}

// Reads `size` bytes of `file` to `to`. Every Read must deliver at least one
// byte and no more than it was asked for until the size is reached; anything
// else leaves the data short or overruns the block.
efi_status read_file(void *file, uint8_t *to, uint64_t size) {
    const uint64_t chunk = stub_options.nochunk ? ~0ull : READ_CHUNK;
    while (size) {
        const efi_uintn want = size < chunk ? size : chunk;
        efi_uintn got = want;
        efi_status status = efi_call<efi_file_protocol_t>(
            file, [](const auto &t) { return t.read; }, file, &got, static_cast<void *>(to));
        if (status == EFI_SUCCESS && (got == 0 || got > want))
            status = EFI_LOAD_ERROR;
        if (status != EFI_SUCCESS) {
            stub_printk(STUB_LOG_ERR "ERROR: Failed to read file\n");
            return status;
        }
        to += got;
        size -= got;
    }
    return EFI_SUCCESS;
}

bool units_match(const efi_char16 *a, const efi_char16 *b, uint64_t count) {
    for (uint64_t i = 0; i < count; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

// Copies the name that starts at units[0] (of `count`), returning the units
// consumed.
uint64_t take_name(const efi_char16 *units, uint64_t count, file_name *name) {
    uint64_t i = 0, n = 0;
    while (i < count && n < NAME_UNITS - 1) {
        const efi_char16 c = units[i++];
        if (c == 0 || c == u' ' || c == u'\n')
            break;
        name->text[n++] = c;
    }
    name->text[n] = 0;
    return i;
}

struct file_block {
    uint64_t base;
    uint64_t total;
};

// Grows the block to hold `needed` bytes when its page count must grow.
efi_status grow_block(file_block *block, uint64_t needed, uint64_t soft, uint64_t hard) {
    if (page_round(needed) <= page_round(block->total))
        return EFI_SUCCESS;
    uint64_t fresh;
    efi_status status = EFI_OUT_OF_RESOURCES;
    if (soft < hard)
        status = allocate_pages_below(needed, &fresh, soft);
    if (status == EFI_OUT_OF_RESOURCES)
        status = allocate_pages_below(needed, &fresh, hard);
    if (status != EFI_SUCCESS)
        return status;
    if (block->base) {
        __builtin_memcpy(reinterpret_cast<void *>(fresh), reinterpret_cast<void *>(block->base),
                         block->total);
        free_pages(block->total, block->base);
    }
    block->base = fresh;
    return EFI_SUCCESS;
}

// Opens, sizes and appends one file to the block.
efi_status load_one(const void *loaded_image, file_name *name, file_block *block, uint64_t soft,
                    uint64_t hard) {
    void *volume;
    efi_status status = named_volume(name, &volume);
    if (status == EFI_NOT_FOUND)
        status = image_volume(loaded_image, &volume);
    if (status != EFI_SUCCESS)
        return status;

    for (efi_char16 &c : name->text)
        if (c == u'/')
            c = u'\\';

    void *file;
    status = efi_call<efi_file_protocol_t>(
        volume, [](const auto &t) { return t.open; }, volume, &file,
        static_cast<const efi_char16 *>(name->text), FILE_MODE_READ, efi_u64(0));
    if (status != EFI_SUCCESS) {
        // The formatter takes %ls as UTF-16 text.
        stub_printk(STUB_LOG_ERR "ERROR: Failed to open file: %ls\n",
                    reinterpret_cast<const wchar_t *>(name->text));
        file_close(volume);
        return status;
    }

    uint64_t info[FILE_INFO_BYTES / 8];
    efi_uintn info_size = sizeof info;
    status = efi_call<efi_file_protocol_t>(
        file, [](const auto &t) { return t.get_info; }, file, &EFI_FILE_INFO_ID, &info_size,
        static_cast<void *>(info));
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to get file info\n");
        file_close(file);
        file_close(volume);
        return status;
    }
    const uint64_t size = info[1];

    // A size that the total (rounded to pages) cannot hold is one that no
    // allocation can satisfy.
    status = size > ~0ull - PAGE_MASK - block->total
                 ? EFI_OUT_OF_RESOURCES
                 : grow_block(block, block->total + size, soft, hard);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to allocate memory for files\n");
        file_close(file);
        file_close(volume);
        return status;
    }

    status = read_file(file, reinterpret_cast<uint8_t *>(block->base) + block->total, size);
    file_close(file);
    file_close(volume);
    if (status != EFI_SUCCESS) {
        free_pages(block->total + size, block->base);
        block->base = 0;
        block->total = 0;
        return status;
    }
    block->total += size;
    return EFI_SUCCESS;
}

} // namespace

extern "C" efi_status load_cmdline_files(const void *loaded_image, const efi_char16 *option,
                                         uint64_t option_bytes, uint64_t soft_limit,
                                         uint64_t hard_limit, uint64_t *out_base,
                                         uint64_t *out_size) {
    if (!out_base || !out_size)
        return EFI_INVALID_PARAMETER;

    const void *options = reinterpret_cast<const void *>(efi_loaded_image_options(loaded_image));
    uint32_t options_size = efi_loaded_image_options_size(loaded_image);
    load_option_workaround(&options, &options_size);
    const auto *units = static_cast<const efi_char16 *>(options);
    uint64_t left = units ? options_size / 2 : 0;
    const uint64_t option_units = option_bytes / 2;

    file_block block = {0, 0};
    for (;;) {
        uint64_t p = 0;
        while (p + option_units < left && !units_match(units + p, option, option_units))
            p++;
        if (p + option_units >= left)
            break;
        units += p + option_units;
        left -= p + option_units;
        while (left && (*units == u'/' || *units == u'\\')) {
            units++;
            left--;
        }
        file_name name;
        const uint64_t used = take_name(units, left, &name);
        units += used;
        left -= used;

        efi_status status = load_one(loaded_image, &name, &block, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            free_pages(block.total, block.base);
            return status;
        }
    }
    *out_base = block.base;
    *out_size = block.total;
    return block.total ? EFI_SUCCESS : EFI_NOT_READY;
}
