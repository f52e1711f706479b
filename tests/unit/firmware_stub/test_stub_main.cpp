// Tests of the stub's main flow from the PE entry to the core, KASLR choices and failure paths.
#include "fake_protocols.h"
#include "firmware_stub/memory_map.h"
#include "halt_fake.h"
#include "payload_fake.h"
#include "payload_file.h"
#include "stub_test_env.h"

#include <cstring>

namespace {

// Boots the stub from its PE entry on a fake firmware and checks what the core receives, where it
// is placed and what is left allocated. The entry does not return: the fakes end it with an
// exception for Exit, for the jump to the core or for a halt, and run_on turns that into a status.
// Tests arrange firmware, options and payload first, run, then read the fake's records. Smaller
// tests call the KASLR helpers and the configuration-table lookup directly. Load options are built
// here as UTF-16, widened through uint8_t so that a byte above 0x7f is not sign-extended.
std::vector<uint16_t> utf16(const char *text) {
    std::vector<uint16_t> u;
    for (; *text; text++)
        u.push_back(static_cast<uint8_t>(*text));
    // The terminator counts in the vector's size, so it is part of the load-options size too:
    // "nokaslr" becomes 8 units, or 16 bytes.
    u.push_back(0);
    return u;
}

// Fixture for whole boots. The payload and the option text are members because the fakes are
// handed their addresses, so the storage has to last until the boot has ended.
struct main_flow_test : stub_test {
    payload_file payload = read_payload_file(PAYLOAD_BIN);
    std::vector<uint16_t> options;
    // As long as the real payload, so in the scenario that uses it only the content is wrong, not
    // the length.
    std::vector<uint8_t> garbage = std::vector<uint8_t>(PAYLOAD_LENGTH, 0x42);

    void SetUp() override {
        stub_test::SetUp();
        payload_fake_set(payload.layout(payload.bytes.data()));
        // Free memory from 0 to 0xa0000 and from 0x100000 to 0x20000000 (512 MiB), then 4 MiB
        // reserved just below 4 GiB. Only the second range reaches the 16 MiB mark where the core
        // may start, and the gaps keep the three from merging.
        fw.map = {fake_desc(EFI_CONVENTIONAL_MEMORY, 0x0, 0xa0),
                  fake_desc(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x1ff00),
                  fake_desc(EFI_RESERVED_MEMORY_TYPE, 0xffc00000, 0x400)};
        fw.back_fixed_pages = true;
        // The default makes the placement predictable. A test that wants another command line
        // calls set_options again before it runs the entry.
        set_options("nokaslr");
    }
    // The payload fake is state outside the fixture and was given a layout built on this fixture's
    // bytes, so it is reset before those bytes are destroyed.
    void TearDown() override { payload_fake_reset(); }
    void set_options(const char *text) {
        options = utf16(text);
        fw.set_load_options(options.data(), static_cast<uint32_t>(options.size() * 2));
    }
    // Runs the PE entry to its end: the status given to Exit, the jump, or
    // a stop of the processor.
    efi_status run(kernel_entered *jumped = nullptr) { return run_on(fw, jumped); }
    // A jump to the core is reported as EFI_SUCCESS, but so would be an Exit with that status. A
    // caller that must tell them apart passes `jumped`, which is written only by the jump.
    efi_status run_on(fake_firmware &f, kernel_entered *jumped = nullptr) {
        try {
            pe_image_entry_main(f.image_handle(), f.system_table());
        } catch (const firmware_exit &e) {
            return e.status;
        } catch (const kernel_entered &k) {
            if (jumped)
                *jumped = k;
            return EFI_SUCCESS;
        } catch (const processor_halted &) {
            return HALTED_FOR_TEST;
        }
        // ADD_FAILURE marks the test as failed without leaving the function, so a status is still
        // needed for the caller.
        ADD_FAILURE() << "the main flow returned";
        return EFI_ABORTED_FOR_TEST;
    }
    // A further firmware for the same test, with fw's map and options and
    // the stub's globals back at their entry values.
    void prepare(fake_firmware &f) {
        efi_system_table = f.system_table();
        f.map = fw.map;
        f.back_fixed_pages = true;
        f.set_load_options(options.data(), static_cast<uint32_t>(options.size() * 2));
        // These globals outlive a boot, so a second one in the same test would start from the
        // first one's state.
        exit_boot_services_called = false;
        // failing_image_protection_fails_the_boot depends on this: its first boot finds a
        // memory-attribute protocol, and a pointer kept from there would keep the second boot off
        // the DXE services path.
        efi_memory_attribute = nullptr;
    }
    // Both marker values are nonzero and lack the top bit that 64-bit EFI error codes carry, so
    // neither can be mistaken for success or for a firmware error.
    static constexpr efi_status EFI_ABORTED_FOR_TEST = 0xdead;
    static constexpr efi_status HALTED_FOR_TEST = 0xbeef;
};

TEST_F(main_flow_test, the_pe_entry_boots_the_core) {
    kernel_entered k{};
    ASSERT_EQ(run(&k), EFI_SUCCESS) << fw.console();
    boot_params *bp = k.bp;
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(bp->hdr.type_of_loader, 0x21);
    EXPECT_EQ(bp->hdr.header, SETUP_HEADER_MAGIC);
    EXPECT_EQ(bp->hdr.root_flags, 1);
    EXPECT_EQ(bp->hdr.vid_mode, 0xffff);
    EXPECT_EQ(bp->hdr.initrd_addr_max, 0x7fffffffu);
    EXPECT_EQ(bp->hdr.loadflags & KASLR_FLAG, 0);
    // The boot parameters hold the address as two 32-bit halves. The high half is widened before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    const char *cmdline = reinterpret_cast<const char *>((uint64_t(bp->ext_cmd_line_ptr) << 32) |
                                                         bp->hdr.cmd_line_ptr);
    EXPECT_STREQ(cmdline, "nokaslr");
    EXPECT_EQ(bp->efi_info.efi_loader_signature, EFI64_LOADER_SIGNATURE);
    EXPECT_EQ(bp->e820_entries, 3);
    EXPECT_EQ(bp->secure_boot, 2); // no "SecureBoot" variable: disabled
    EXPECT_TRUE(fw.exited_boot_services);
    EXPECT_TRUE(fw.late_calls.empty());

    // nokaslr: the lowest 2 MiB slot at or above 16 MiB, the core unrelocated.
    uint64_t region = 0;
    // The fake logs page requests of several kinds; the one at a fixed address is the core's
    // region. Should there be more than one, the last wins.
    for (const auto &r : fw.page_requests)
        if (r.kind == EFI_ALLOCATE_ADDRESS)
            region = r.address;
    EXPECT_EQ(region, 0x1000000u);
    // The entry keeps its distance from the link address: what is added to the region's start is
    // payload.entry minus CORE_LINK_PHYS.
    EXPECT_EQ(k.entry, region + payload.entry - CORE_LINK_PHYS);
    // What stays for the core: record, command line, region, installed map.
    const auto *map = fw.find_table(BOOT_MEMMAP_TABLE_GUID);
    EXPECT_TRUE(fw.leftovers({reinterpret_cast<uint64_t>(bp), reinterpret_cast<uint64_t>(cmdline),
                              region, reinterpret_cast<uint64_t>(map)})
                    .empty());
}

// The core's region is the larger of its decompressed and memory sizes,
// rounded up to whole 2 MiB: a size on a 2 MiB boundary stays, one byte
// more takes the next 2 MiB.
TEST_F(main_flow_test, the_core_region_is_whole_2m_units) {
    struct {
        const char *name;
        uint64_t core_memory_size; // 0: as the build recorded it
        uint64_t pages;
    } const cases[] = {
        {"as built", 0, 0x200},
        {"exactly 2 MiB", 0x200000, 0x200},
        {"one byte over 2 MiB", 0x200001, 0x400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        prepare(f);
        // Built anew for each row, so an overridden memory size does not carry over to the next
        // one.
        payload_layout layout = payload.layout(payload.bytes.data());
        if (c.core_memory_size)
            layout.core_memory_size = c.core_memory_size;
        payload_fake_set(layout);
        const efi_status status = run_on(f);
        std::vector<uint64_t> region_pages;
        for (const auto &r : f.page_requests)
            if (r.kind == EFI_ALLOCATE_ADDRESS)
                region_pages.push_back(r.pages);
        // Comparing whole vectors also proves that there was exactly one fixed-address request.
        // 0x200 pages of 4 KiB are 2 MiB, and 0x400 are 4 MiB.
        EXPECT_EQ(region_pages, std::vector<uint64_t>{c.pages});
        EXPECT_EQ(status, EFI_SUCCESS) << f.console();
    }
}

TEST_F(main_flow_test, randomised_boots_set_the_kaslr_flag) {
    set_options("console=ttyS0");
    kernel_entered k{};
    ASSERT_EQ(run(&k), EFI_SUCCESS) << fw.console();
    EXPECT_EQ(k.bp->hdr.loadflags & KASLR_FLAG, KASLR_FLAG);
}

TEST_F(main_flow_test, failure_paths) {
    struct scenario {
        const char *name;
        const char *options;
        // A plain function pointer, which the captureless lambdas convert to. Whatever a row needs
        // has to come in through the two arguments, such as the garbage payload from the fixture.
        void (*arrange)(fake_firmware &, main_flow_test &);
        efi_status status;
        const char *messages; // the whole console output
        bool freed;           // everything the flow took was given back
    };
    // The two pool rows differ only in the budget: with 0 the first allocation fails and the flow
    // ends silently, with 1 the command line gets its pool and the copy made for option parsing
    // fails, which is reported.
    const scenario cases[] = {
        {"bad system table", "nokaslr",
         [](fake_firmware &f, main_flow_test &) { f.systab.hdr.signature = 0; },
         EFI_INVALID_PARAMETER, "", true},
        {"no loaded-image protocol", "nokaslr",
         [](fake_firmware &f, main_flow_test &) { f.handle_protocol_status = EFI_UNSUPPORTED; },
         EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n",
         true},
        {"no pool for the command line", "nokaslr",
         [](fake_firmware &f, main_flow_test &) { f.pool_budget = 0; }, EFI_OUT_OF_RESOURCES, "",
         true},
        {"no pool for the options copy", "nokaslr",
         [](fake_firmware &f, main_flow_test &) { f.pool_budget = 1; }, EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: Failed to parse options\r\n"
         "EFI stub: ERROR: efi_stub_entry() failed!\r\n",
         true},
        {"no room for the core", "nokaslr",
         [](fake_firmware &f, main_flow_test &) {
             // 0x100 pages are 1 MiB, from 0x100000 to 0x200000: less than one 2 MiB unit and
             // wholly below 16 MiB, so no slot fits.
             f.map = {fake_desc(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x100)};
         },
         EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: Failed to decompress kernel\r\n"
         "EFI stub: ERROR: efi_stub_entry() failed!\r\n",
         true},
        {"payload does not decompress", "nokaslr",
         [](fake_firmware &, main_flow_test &t) {
             payload_fake_set(t.payload.layout(t.garbage.data()));
         },
         EFI_LOAD_ERROR,
         "EFI stub: WARNING: Decompression failed: Input is not in the ZSTD format (wrong magic "
         "bytes)\r\nEFI stub: ERROR: Failed to decompress kernel\r\n"
         "EFI stub: ERROR: efi_stub_entry() failed!\r\n",
         true},
        // After a failed ExitBootServices the firmware allows no output, no
        // freeing and no Exit: the processor stops instead.
        {"map keeps changing", "nokaslr",
         [](fake_firmware &f, main_flow_test &) { f.stale_keys = 2; }, HALTED_FOR_TEST, "", false},
        {"first exit fails otherwise", "nokaslr",
         [](fake_firmware &f, main_flow_test &) { f.exit_boot_services_status = EFI_UNSUPPORTED; },
         HALTED_FOR_TEST, "", false},
    };
    for (const scenario &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        // Each scenario on a firmware of its own.
        efi_system_table = f.system_table();
        // The stub's globals are put back for each row. The log level matters as well, because the
        // console output is compared as a whole.
        stub_options = {};
        log_level = LOG_LEVEL_DEFAULT;
        exit_boot_services_called = false;
        pe_owned_record = pe_owned_cmdline = 0;
        f.map = fw.map;
        f.back_fixed_pages = true;
        auto opts = utf16(c.options);
        f.set_load_options(opts.data(), static_cast<uint32_t>(opts.size() * 2));
        payload_fake_set(payload.layout(payload.bytes.data()));
        // Runs last so that a row can override the defaults set above, such as the map or the
        // payload layout.
        c.arrange(f, *this);

        // run_on is not used here, and kernel_entered has no handler: a scenario that boots after
        // all leaves the test by that exception, which GoogleTest reports as a failure.
        efi_status status;
        try {
            pe_image_entry_main(f.image_handle(), f.system_table());
            status = EFI_ABORTED_FOR_TEST;
        } catch (const firmware_exit &e) {
            status = e.status;
        } catch (const processor_halted &) {
            status = HALTED_FOR_TEST;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(f.console(), c.messages);
        if (c.freed) {
            // front() is evaluated only when the expectation fails, because GoogleTest skips the
            // streamed part on success; it is therefore not called on an empty list.
            EXPECT_TRUE(f.leftovers().empty()) << f.leftovers().front();
        }
        EXPECT_EQ(f.late_calls, std::vector<std::string>{});
        EXPECT_TRUE(f.errors.empty());
    }
}

TEST(kaslr_words, only_whole_options_count) {
    // In "xmem=1 mem=2" the first "mem=" sits inside another word, and the expected answer is null
    // although a whole one follows. "nokaslr" is not one of the words searched for here, and a
    // null command line gives null.
    struct {
        const char *cmdline;
        const char *word;
    } const cases[] = {
        {"mem=1G", "mem="},         {"quiet mem=1G", "mem="},        {"xmem=1 mem=2", nullptr},
        {"memmap=1G$0", "memmap="}, {"a hugepages=4", "hugepages="}, {"nokaslr", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const char *w = find_kaslr_disabling_word(c.cmdline);
        if (c.word)
            EXPECT_STREQ(w, c.word) << c.cmdline;
        else
            EXPECT_EQ(w, nullptr) << (c.cmdline ? c.cmdline : "(none)");
    }
}

TEST(kaslr_virtual_offset, spans_the_range_in_2m_steps) {
    // The highest offset plus this size is 0x3fe30000, still under 1 GiB (0x40000000); one step of
    // 2 MiB more would end at 0x40030000. A seed of 0 gives the lowest offset, 16 MiB.
    const uint64_t size = 0x2c30000;
    EXPECT_EQ(kernel_virtual_offset(0, size), 0x1000000u);
    EXPECT_EQ(kernel_virtual_offset(0xffffffff00000000ull, size), 0x3d200000u);
    EXPECT_EQ(kernel_virtual_offset(0x8000000000000000ull, size) % 0x200000, 0u);
}

} // namespace

namespace {

using config_table_test = stub_test;

TEST_F(config_table_test, finds_the_first_entry_of_a_guid) {
    int a = 1, b = 2;
    fw.add_table(EFI_LOADED_IMAGE_PROTOCOL_GUID, &a);
    fw.add_table(DXE_SERVICES_TABLE_GUID, &a);
    // A second entry under the same GUID: the lookup must stop at the first and return &a, not &b.
    fw.add_table(DXE_SERVICES_TABLE_GUID, &b);
    EXPECT_EQ(find_config_table(DXE_SERVICES_TABLE_GUID), &a);
    EXPECT_EQ(find_config_table(BOOT_MEMMAP_TABLE_GUID), nullptr);
    // The count is read as a signed 32-bit value: one with bit 31 set walks nothing.
    fw.systab.nr_tables = 0x80000001;
    EXPECT_EQ(find_config_table(DXE_SERVICES_TABLE_GUID), nullptr);
}

TEST_F(main_flow_test, a_dxe_table_without_its_signature_is_ignored) {
    efi_table_header bad{};
    bad.signature = 0x1234;
    fw.add_table(DXE_SERVICES_TABLE_GUID, &bad);
    ASSERT_EQ(run(), EFI_SUCCESS);
    EXPECT_EQ(efi_dxe_services, nullptr);
    EXPECT_EQ(fw.console(),
              "EFI stub: WARNING: Ignoring DXE services table: invalid signature\r\n");

    // The valid table goes to another firmware because the lookup takes the first entry of a GUID:
    // added to fw, it would stay hidden behind the bad one.
    fake_firmware good_fw;
    prepare(good_fw);
    fake_dxe_services good;
    good_fw.add_table(DXE_SERVICES_TABLE_GUID, &good.table);
    EXPECT_EQ(run_on(good_fw), EFI_SUCCESS);
    EXPECT_EQ(efi_dxe_services, &good.table);
    // Without the memory-attribute protocol the kernel's code is unprotected
    // through the DXE services, from the region's start.
    EXPECT_EQ(good.lookups.size(), 1u);
    EXPECT_EQ(good_fw.console(), "");
}

TEST_F(main_flow_test, a_kaslr_disabling_word_keeps_the_lowest_slot) {
    set_options("mem=1G");
    kernel_entered k{};
    ASSERT_EQ(run(&k), EFI_SUCCESS);
    EXPECT_EQ(fw.console(),
              "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n");
    uint64_t region = 0;
    for (const auto &r : fw.page_requests)
        if (r.kind == EFI_ALLOCATE_ADDRESS)
            region = r.address;
    EXPECT_EQ(region, 0x1000000u);
    // The virtual offset stays random, so the flag is set.
    EXPECT_EQ(k.bp->hdr.loadflags & KASLR_FLAG, KASLR_FLAG);
}

TEST_F(main_flow_test, old_ami_firmware_keeps_the_lowest_slot) {
    // Every row also has mem=1G, so physical KASLR ends up disabled in any case and the message
    // tells which check decided. The AMI check comes first, needs a revision of at most 2.0
    // (0x20000; 0x2000a is minor 10) and compares the whole vendor string, so "Inc." at the end
    // defeats it.
    struct {
        uint32_t revision;
        const char16_t *vendor;
        const char *console;
    } const cases[] = {
        {0x20000, u"American Megatrends",
         "EFI stub: DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\r\n"},
        {0x2000a, u"American Megatrends",
         "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n"},
        {0x20000, u"American Megatrends Inc.",
         "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n"},
    };
    for (const auto &c : cases) {
        fake_firmware f;
        efi_system_table = f.system_table();
        f.map = fw.map;
        f.back_fixed_pages = true;
        f.systab.hdr.revision = c.revision;
        f.systab.fw_vendor = reinterpret_cast<const efi_char16 *>(c.vendor);
        // efi=debug is needed to see the AMI message, which is printed at debug level.
        auto opts = utf16("efi=debug mem=1G");
        f.set_load_options(opts.data(), static_cast<uint32_t>(opts.size() * 2));
        stub_options = {};
        exit_boot_services_called = false;
        try {
            pe_image_entry_main(f.image_handle(), f.system_table());
        } catch (const kernel_entered &) {
        }
        EXPECT_EQ(f.console(), c.console) << std::hex << c.revision;
    }
}

} // namespace

// --- randomness, secure boot and image protection in the main flow ---
namespace {

TEST_F(main_flow_test, firmware_randomness_secure_boot_and_protection) {
    set_options("console=ttyS0");
    fake_rng rng;
    fake_memory_attribute attribute;
    fw.add_protocol(EFI_RNG_PROTOCOL_GUID, &rng);
    fw.add_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attribute);
    fw.variables[u"SecureBoot"] = {1};
    // Present with 0 before the boot, so the 1 found afterwards was written by the stub. The
    // variable asks the firmware to clear memory at the next reset.
    fw.variables[u"MemoryOverwriteRequestControl"] = {0};
    kernel_entered k{};
    ASSERT_EQ(run(&k), EFI_SUCCESS) << fw.console();

    // Eight bytes for the placement, then 32 raw ones for the seed table.
    ASSERT_EQ(rng.calls.size(), 2u);
    EXPECT_FALSE(rng.calls[0].raw);
    EXPECT_EQ(rng.calls[0].size, 8u);
    EXPECT_TRUE(rng.calls[1].raw);
    EXPECT_EQ(rng.calls[1].size, 32u);
    const auto *seed = static_cast<const uint32_t *>(fw.find_table(RANDOM_SEED_TABLE_GUID));
    ASSERT_NE(seed, nullptr);
    EXPECT_EQ(*seed, 32u);

    EXPECT_EQ(k.bp->secure_boot, 3);
    EXPECT_EQ(fw.variables[u"MemoryOverwriteRequestControl"], std::vector<uint8_t>{1});

    // The placement is random here, so the expected base is taken from the recorded request
    // instead of a constant.
    uint64_t region = 0;
    for (const auto &r : fw.page_requests)
        if (r.kind == EFI_ALLOCATE_ADDRESS)
            region = r.address;
    ASSERT_EQ(attribute.calls.size(), 2u);
    EXPECT_EQ(attribute.calls[0].base, region);
    EXPECT_EQ(attribute.calls[0].length, KERNEL_CODE_PROTECT_SIZE);
    EXPECT_FALSE(attribute.calls[1].set);
    EXPECT_EQ(attribute.calls[1].base, region);
}

TEST_F(main_flow_test, failing_image_protection_fails_the_boot) {
    fake_memory_attribute attribute;
    attribute.set_status = EFI_UNSUPPORTED;
    fw.add_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attribute);
    EXPECT_EQ(run(), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console(), "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n"
                            "EFI stub: ERROR: Failed to decompress kernel\r\n"
                            "EFI stub: ERROR: efi_stub_entry() failed!\r\n");

    // The same through the DXE services: the core's code stays
    // non-executable, so the boot ends here too.
    fake_firmware dxe_fw;
    prepare(dxe_fw);
    fake_dxe_services dxe;
    // One descriptor covers the first 4 GiB and is marked non-executable. That gives the stub an
    // attribute to remove from the core's range, so the failing set call is reached. The status in
    // the message, 8000000000000003, is EFI_UNSUPPORTED.
    dxe.map = {fake_gcd(0, 0x100000000, 2, EFI_MEMORY_XP)};
    dxe.set_status = EFI_UNSUPPORTED;
    dxe_fw.add_table(DXE_SERVICES_TABLE_GUID, &dxe.table);
    EXPECT_EQ(run_on(dxe_fw), EFI_UNSUPPORTED);
    EXPECT_EQ(dxe_fw.console(), "EFI stub: WARNING: Unable to unprotect memory range "
                                "[01000000,02000000]: 8000000000000003\r\n"
                                "EFI stub: ERROR: Failed to decompress kernel\r\n"
                                "EFI stub: ERROR: efi_stub_entry() failed!\r\n");
    EXPECT_TRUE(dxe_fw.leftovers().empty());
}

} // namespace
