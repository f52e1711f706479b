// What the firmware hands the stub as the image's load options: the UTF-16
// text (or a whole load-option record), its conversion into the command
// line, the options the stub reads from that line ("efi=", "video=efifb:",
// ...), and the "initrd=" names it opens on the image's volume.
//
// Input: a flag byte, then the load options exactly as the firmware passes
// them (any size, odd ones included) in a block of exactly that size.
// Flag bit 0: pass the options through the load-option-record workaround
// first; bit 1: "efi=nochunk" behaviour for file reads; bit 2: the pool
// runs out after a few allocations; bits 3-4: reads deliver at most 1, 7,
// 512 or all bytes at a time.
//
// Checks: the line is a pool block of exactly its length + 1 bytes, at most
// 2047 bytes long, NUL-terminated and without a NUL or LF inside; the size
// reported matches; option parsing succeeds or reports the pool failure; a
// file load leaves either one block of the loaded bytes (each byte one of
// the files' bytes) or nothing allocated, and no file open.
#include "firmware_stub/file_loading.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/load_options.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/video_option.h"
#include "tests/fuzz/fuzz_fail.h"
#include "tests/fuzz/stub_fuzz_env.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const efi_char16 INITRD[] = {'i', 'n', 'i', 't', 'r', 'd', '='};

void check_clean(const fake_firmware &fw, const std::vector<uint64_t> &kept = {}) {
    if (!fw.leftovers(kept).empty())
        fail(("left allocated: " + fw.leftovers(kept).front()).c_str());
    if (!fw.errors.empty())
        fail(("firmware saw: " + fw.errors.front()).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 + 65536)
        return 0;
    const uint8_t flags = data[0];
    const uint32_t bytes = static_cast<uint32_t>(size - 1);
    // Exactly sized, so any read past the options is caught.
    std::unique_ptr<uint8_t[]> options(new uint8_t[bytes ? bytes : 1]);
    std::memcpy(options.get(), data + 1, bytes);

    stub_fuzz_firmware fw;
    log_level = LOG_LEVEL_DEFAULT;
    video_option = {};
    device_path_from_text = nullptr;
    fw.image_fs.files[u"a"] = std::vector<uint8_t>(3000, 0xa1);
    fw.image_fs.files[u"b"] = std::vector<uint8_t>(1, 0xb2);
    fw.image_fs.files[u"\\dir\\c"] = std::vector<uint8_t>(5000, 0xc3);
    fw.image_fs.files[u"empty"] = {};
    static const uint64_t read_sizes[] = {1, 7, 512, ~0ull};
    fw.image_fs.read_max = read_sizes[(flags >> 3) & 3];
    if (flags & 4)
        fw.pool_budget = 3;

    const void *opts = options.get();
    uint32_t opts_size = bytes;
    if (flags & 1) {
        load_option_workaround(&opts, &opts_size);
        // The record's optional data, or none (null, size 0) when the
        // record ends with its path list.
        const uint8_t *o = static_cast<const uint8_t *>(opts);
        if (o ? o < options.get() || opts_size > bytes ||
                    static_cast<uint64_t>(o - options.get()) > bytes - opts_size
              : opts_size != 0)
            fail("workaround options outside the record");
    }
    fw.set_load_options(opts, opts_size);

    uint32_t line_size = 0xdeadbeef;
    char *line = convert_load_options(&fw.loaded_image, &line_size);
    if (line) {
        auto pool = fw.pools.find(line);
        if (pool == fw.pools.end())
            fail("line is not a pool block");
        const size_t len = strnlen(line, pool->second);
        if (len == pool->second || len + 1 != line_size || pool->second != line_size || len > 2047)
            fail("line size");
        if (std::memchr(line, '\n', len))
            fail("LF inside the line");

        efi_status st = parse_stub_options(line);
        if (st != EFI_SUCCESS && !(flags & 4))
            fail("parse_stub_options failed without a pool failure");
        if (video_option.kind > VIDEO_OPTION_LIST)
            fail("video option kind");
        check_clean(fw, {reinterpret_cast<uint64_t>(line)});
        efi_bs_free_pool(line);
    }

    stub_options.nochunk = flags & 2;
    uint64_t base = 0x1111, loaded = 0x2222;
    efi_status st =
        load_cmdline_files(&fw.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, &base, &loaded);
    if (fw.image_fs.open_handles() != 0)
        fail("file left open");
    if (st == EFI_SUCCESS) {
        if (loaded == 0)
            fail("success with nothing loaded");
        const uint8_t *p = reinterpret_cast<const uint8_t *>(base);
        for (uint64_t i = 0; i < loaded; i++)
            if (p[i] != 0xa1 && p[i] != 0xb2 && p[i] != 0xc3)
                fail("loaded a byte no file has");
        free_pages(loaded, base);
    } else if (st == EFI_NOT_READY) {
        if (base != 0 || loaded != 0)
            fail("EFI_NOT_READY with a block");
    } else if (base != 0x1111 || loaded != 0x2222) {
        fail("failure changed the outputs");
    }
    check_clean(fw);
    return 0;
}
