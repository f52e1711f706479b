// SEV set-up on a scripted processor and hypervisor: which of SEV, SEV-ES and
// SNP is active, the encryption bit, the GHCB protocol version, the SNP
// requirements, and the CC blob with its CPUID page, VMPL probe and SVSM.
#include "tests/unit/guest/sev_test_env.h"

namespace {

// Runs sev_setup() on fake registers and fixture memory and checks what it leaves in the loader's
// globals and in the boot record. A test picks the processor with guest() and the answers with
// hypervisor(), then may add a CC blob with with_blob() and an SVSM with behind_svsm(); that order
// matters, since with_blob() clears the blob that behind_svsm() fills in. A refusal is checked by
// its termination set and code, often along with a mask or blob address still at zero. Loops call
// SetUp() for each case to start from clean globals and memory.
constexpr uint64_t NODE = 0x380000;
constexpr uint64_t BLOB = 0x400000;
constexpr uint64_t CPUID_PAGE = 0x401000;
constexpr uint64_t SECRETS = 0x402000;
// Page-aligned, as the set-up demands of a calling area. SetUp() puts no memory behind it, since
// the tests compare just the address.
constexpr uint64_t CAA = 0x403000;

// The values are cumulative: SEV_ES includes the SEV bit, and SNP includes both others.
constexpr uint64_t SEV = 0x1, SEV_ES = 0x3, SNP = 0x7;

struct SevSetup : ::testing::Test {
    boot_params bp{};
    // These pointers look into fixture memory and are renewed by each SetUp(). Writing through
    // them changes what sev_setup() will read.
    cc_blob_sev_info *blob = nullptr;
    snp_cpuid_table *cpuid = nullptr;
    unsigned char *secrets = nullptr;
    // Entries of the live tables, one per GiB: clearing entry 1 unmaps 1 GiB up to 2 GiB.
    uint64_t *gib_pages = nullptr;

    void SetUp() override {
        reset_sev_test_env();
        gib_pages = firmware_identity_tables(51);
        bp = {};
        // A leftover value, so that a zero after set-up shows the field was really cleared.
        bp.cc_blob_address = 0xdead;
        blob = reinterpret_cast<cc_blob_sev_info *>(phys_fake_alloc(BLOB, sizeof(*blob)));
        cpuid = reinterpret_cast<snp_cpuid_table *>(phys_fake_alloc(CPUID_PAGE, 4096));
        secrets = phys_fake_alloc(SECRETS, 4096);
    }

    // Sets both halves of the detection: CPUID says that the processor has SEV, and the status MSR
    // says what is active. A status of 0 is thus a capable processor running an ordinary guest.
    void guest(uint64_t status, uint32_t cbit = 51) {
        cpu_reports_sev(cbit);
        cpu_fake().msr[MSR_SEV_STATUS] = status;
    }
    void hypervisor(uint16_t lowest, uint16_t highest, uint64_t features = 0x1) {
        // Version answer: highest level in bits 48-63, lowest in bits 32-47, code 0x001. For
        // levels 1 to 2 that is 0x0002000100000001.
        answer_msr(0x002, (uint64_t)highest << 48 | (uint64_t)lowest << 32 | 0x001);
        // Feature answer: bitmap from bit 12 up, code 0x081. Bit 0 stands for SNP and bit 5 for
        // multi-VMPL support, so tests with an SVSM pass 0x21.
        answer_msr(0x080, features << 12 | 0x081);
    }
    // A blob named by a setup_data node, with a one-entry CPUID page.
    void with_blob() {
        auto *node =
            reinterpret_cast<cc_setup_data *>(phys_fake_alloc(NODE, sizeof(cc_setup_data)));
        *node = {0, SETUP_DATA_CC_BLOB, 4, (uint32_t)BLOB};
        bp.hdr.setup_data = NODE;
        *blob = {};
        blob->magic = CC_BLOB_SEV_HDR_MAGIC;
        blob->cpuid_phys = CPUID_PAGE;
        blob->cpuid_len = 4096;
        // Entry 0 keeps SEV reported (EAX bit 1) once CPUID is answered from the copy; entry 1
        // supplies the highest extended leaf, which ends up in snp_max_ext_leaf.
        cpuid->count = 2;
        cpuid->fn[0].eax_in = 0x8000001f;
        cpuid->fn[0].eax = 0x2;
        cpuid->fn[1].eax_in = 0x80000000;
        cpuid->fn[1].eax = 0x80000021;
    }
    // Below VMPL0, behind an SVSM that the secrets page describes.
    void behind_svsm(uint64_t size = 0x10000, uint8_t vmpl = 2, uint64_t caa = CAA) {
        // A non-zero result is what the VMPL probe gets below VMPL0. Call this after with_blob(),
        // which would wipe the secrets address and length again.
        sev_fake().rmpadjust_result = 1;
        blob->secrets_phys = SECRETS;
        blob->secrets_len = 4096;
        // Offsets within the secrets page: SVSM size at 0x148, calling area address at 0x150,
        // guest VMPL as one byte at 0x15c. A size of 0 means that there is no SVSM.
        std::memcpy(secrets + 0x148, &size, 8);
        std::memcpy(secrets + 0x150, &caa, 8);
        secrets[0x15c] = vmpl;
    }
};

TEST_F(SevSetup, NoSevOnlyClearsTheBlobAddress) {
    cpu_fake().msr[MSR_SEV_STATUS] = SNP; // never read without the CPUID test
    with_blob();
    sev_setup(&bp);
    EXPECT_EQ(bp.cc_blob_address, 0u);
    EXPECT_EQ(sev_status_bits, 0u);
    EXPECT_EQ(memory_encryption_mask, 0u);
    // The blob is present and well formed, yet it is not even copied when CPUID reports no SEV.
    EXPECT_EQ(snp_cpuid_copy.count, 0u);
    EXPECT_TRUE(sev_fake().exits.empty());
    EXPECT_TRUE(sev_fake().rmpadjusts.empty());
}

TEST_F(SevSetup, WithoutRecord) {
    guest(SEV);
    // A null record is allowed: there is no blob address to look for or publish, but the mask is
    // still set.
    sev_setup(nullptr);
    EXPECT_EQ(sev_status_bits, SEV);
    EXPECT_EQ(memory_encryption_mask, 1ull << 51);
}

TEST_F(SevSetup, EncryptionBitPosition) {
    for (uint32_t cbit : {32u, 47u, 51u}) {
        SetUp();
        guest(SEV, cbit);
        sev_setup(&bp);
        EXPECT_EQ(memory_encryption_mask, 1ull << cbit) << cbit;
    }
    // Positions no processor reports: the present bit, the low half, bits
    // past the physical address.
    for (uint32_t cbit : {0u, 31u, 52u, 63u}) {
        SetUp();
        guest(SEV_ES, cbit);
        hypervisor(1, 2);
        // Accepted positions run from 32 to 51, and the cases sit just outside both ends. The mask
        // must still be zero at termination, or page table entries could be built with a bogus
        // bit.
        EXPECT_TERMINATED(sev_setup(&bp), 1, 10);
        EXPECT_EQ(memory_encryption_mask, 0u) << cbit;
    }
    // With a CC blob such a bit describes no tables through which the
    // blob could be read: it counts as unreadable.
    for (uint32_t cbit : {0u, 20u, 31u}) {
        SetUp();
        guest(SNP, cbit);
        hypervisor(1, 2);
        with_blob();
        EXPECT_TERMINATED(sev_setup(&bp), 0, 2);
        EXPECT_EQ(snp_cpuid_copy.count, 0u) << cbit;
    }
    // Only EBX bits 0-5 name the position.
    SetUp();
    guest(SEV);
    // The low six bits of 0xffffffef are 0x2f, which is 47; the bits above must be masked off
    // before the range test, or a good position would be refused.
    cpu_fake().cpuid[{0x8000001f, 0}].ebx = 0xffffffc0 | 47;
    sev_setup(&bp);
    EXPECT_EQ(memory_encryption_mask, 1ull << 47);
}

TEST_F(SevSetup, SevWithoutEsNegotiatesNothing) {
    guest(SEV);
    sev_setup(&bp);
    EXPECT_EQ(sev_status_bits, SEV);
    // Level 0 stands for not negotiated. Plain SEV has no GHCB to agree on, so there is no exit at
    // all.
    EXPECT_EQ(ghcb_protocol_level, 0);
    EXPECT_TRUE(sev_fake().exits.empty());
    EXPECT_EQ(bp.cc_blob_address, 0u);
}

// CPUID tells what the processor can do, not what this guest runs with. A mask set from CPUID
// alone would put an address bit into the page tables of an unencrypted guest.
TEST_F(SevSetup, StatusWithoutSevBitLeavesTheMaskZero) {
    guest(0x0);
    sev_setup(&bp);
    EXPECT_EQ(memory_encryption_mask, 0u);
    EXPECT_TRUE(sev_fake().exits.empty());
}

TEST_F(SevSetup, ProtocolNegotiation) {
    struct {
        const char *name;
        uint64_t response;
        // The level is the lower of 2 and the hypervisor's highest, provided the offered range
        // reaches into 1 to 2: 2..5 gives 2, 0..1 gives 1, and 3..5 has nothing in common.
        int want_level; // -1: terminate (0, 1)
    } cases[] = {
        {"1..1", 1ull << 48 | 1ull << 32 | 0x001, 1},
        {"1..2", 2ull << 48 | 1ull << 32 | 0x001, 2},
        {"2..5", 5ull << 48 | 2ull << 32 | 0x001, 2},
        {"0..1", 1ull << 48 | 0x001, 1},
        {"3..5", 5ull << 48 | 3ull << 32 | 0x001, -1},
        {"highest 0", 0x001, -1},
        {"wrong response code", 2ull << 48 | 1ull << 32 | 0x003, -1},
        {"no answer", 0x002, -1},
        {"lowest above highest", 1ull << 48 | 2ull << 32 | 0x001, -1},
    };
    for (const auto &c : cases) {
        SetUp();
        guest(SEV_ES);
        answer_msr(0x002, c.response);
        if (c.want_level < 0) {
            EXPECT_TERMINATED(sev_setup(&bp), 0, 1);
            EXPECT_EQ(memory_encryption_mask, 0u) << c.name;
        } else {
            sev_setup(&bp);
            EXPECT_EQ(ghcb_protocol_level, c.want_level) << c.name;
            EXPECT_EQ(memory_encryption_mask, 1ull << 51) << c.name;
            // One exit: without SNP the feature bitmap is not asked for.
            ASSERT_EQ(sev_fake().exits.size(), 1u) << c.name;
            EXPECT_EQ(sev_fake().exits[0], 0x002u) << c.name;
        }
    }
}

TEST_F(SevSetup, SnpAtVmpl0WithoutBlob) {
    guest(SNP);
    hypervisor(1, 2);
    sev_setup(&bp);
    EXPECT_EQ(bp.cc_blob_address, 0u);
    EXPECT_EQ(ghcb_protocol_level, 2);
    EXPECT_EQ(memory_encryption_mask, 1ull << 51);
    // The version comes first, because the feature request belongs to protocol level 2.
    EXPECT_EQ(sev_fake().exits, (std::vector<uint64_t>{0x002, 0x080}));
    // The VMPL probe: RMPADJUST of a 4 KiB page to VMPL 1 without permissions.
    ASSERT_EQ(sev_fake().rmpadjusts.size(), 1u);
    EXPECT_EQ(sev_fake().rmpadjusts[0].vaddr, reinterpret_cast<uint64_t>(&loader_ghcb_page));
    EXPECT_FALSE(sev_fake().rmpadjusts[0].huge_page);
    // The target VMPL sits in the low bits and the permissions above them, so 1 means VMPL 1 with
    // none. The instruction works just for a level below the caller's own, which is why success
    // shows VMPL0.
    EXPECT_EQ(sev_fake().rmpadjusts[0].attributes, 1u);
}

TEST_F(SevSetup, SnpRequirementsRefused) {
    struct {
        const char *name;
        uint16_t highest;
        uint64_t feature_response;
    } cases[] = {
        {"protocol level 1", 1, 0x1000 | 0x081},
        {"features refused", 2, 0x1000 | 0x080},
        {"no SNP feature", 2, 0x2000 | 0x081},
    };
    for (const auto &c : cases) {
        SetUp();
        guest(SNP);
        hypervisor(1, c.highest);
        // Replaces the feature answer that hypervisor() has just scripted. In the last case the
        // code is right, but bitmap 0x2 lacks bit 0.
        answer_msr(0x080, c.feature_response);
        EXPECT_TERMINATED(sev_setup(&bp), 0, 2);
        EXPECT_EQ(memory_encryption_mask, 0u) << c.name;
    }
}

TEST_F(SevSetup, SnpWithoutEsBitStillNeedsLevelTwo) {
    guest(SEV | SEV_STATUS_SNP); // no ES bit: no negotiation, level stays 0
    hypervisor(1, 2);
    EXPECT_TERMINATED(sev_setup(&bp), 0, 2);
}

// Below VMPL0 the guest needs both an SVSM and the hypervisor's multi-VMPL feature. Lacking either
// ends with the same reason, set 1, code 3.
TEST_F(SevSetup, NotAtVmpl0) {
    struct {
        const char *name;
        bool svsm;
        uint64_t features;
        bool ok;
    } cases[] = {
        {"no SVSM", false, 0x21, false},
        {"SVSM, hypervisor without multi-VMPL support", true, 0x1, false},
        {"SVSM with multi-VMPL support", true, 0x21, true},
    };
    for (const auto &c : cases) {
        SetUp();
        guest(SNP);
        hypervisor(1, 2, c.features);
        sev_fake().rmpadjust_result = 1;
        if (c.svsm) {
            with_blob();
            behind_svsm();
        }
        if (c.ok) {
            sev_setup(&bp);
            EXPECT_EQ(guest_vmpl, 2) << c.name;
            EXPECT_EQ(memory_encryption_mask, 1ull << 51) << c.name;
        } else {
            EXPECT_TERMINATED(sev_setup(&bp), 1, 3);
        }
    }
}

TEST_F(SevSetup, BlobPublishedAndCpuidPageCopied) {
    guest(SNP, 47);
    hypervisor(1, 2);
    with_blob();
    sev_setup(&bp);
    EXPECT_EQ(bp.cc_blob_address, BLOB);
    EXPECT_EQ(snp_cpuid_copy.count, 2u);
    EXPECT_EQ(snp_max_ext_leaf, 0x80000021u);
    EXPECT_EQ(guest_vmpl, 0);
    // Bit 28 of this EAX announces an SVSM and is added just when the guest runs below VMPL0, so
    // here the table's 0x2 stays as it was.
    EXPECT_EQ(snp_cpuid_copy.fn[0].eax, 0x2u) << "no SVSM bit at VMPL0";
    EXPECT_EQ(memory_encryption_mask, 1ull << 47);
}

// A blob that the firmware table places above 4 GiB cannot be named by the
// record's 32-bit field: it is used, but not published at a truncated address.
TEST_F(SevSetup, BlobAboveFourGiBIsNotPublishedTruncated) {
    guest(SNP, 47);
    hypervisor(1, 2);
    with_blob();
    // Cut to 32 bits this address is 0x400000, which is BLOB, where a valid blob still lies. A
    // truncated address would therefore look plausible, and the zero expected below is what tells
    // the two apart.
    constexpr uint64_t HIGH_BLOB = 0x100400000ull;
    auto *high = reinterpret_cast<cc_blob_sev_info *>(phys_fake_alloc(HIGH_BLOB, sizeof(*blob)));
    *high = *blob;
    constexpr uint64_t SYSTAB = 0x300000, TABLES = 0x301000;
    // Removes the setup_data node, so that the blob can be found just through the EFI
    // configuration table built below.
    bp.hdr.setup_data = 0;
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
    bp.efi_info.efi_systab = (uint32_t)SYSTAB;
    unsigned char *st = phys_fake_alloc(SYSTAB, 0x100);
    // A minimal system table: one configuration entry and the address of the array that holds it.
    // The entry pairs the CC blob's GUID with the address above 4 GiB.
    uint32_t n = 1;
    uint64_t tables = TABLES;
    std::memcpy(st + EFI_SYSTAB64_NR_TABLES, &n, 4);
    std::memcpy(st + EFI_SYSTAB64_TABLES, &tables, 8);
    efi_config_table_64_t entry{CC_BLOB_TABLE_GUID, HIGH_BLOB};
    std::memcpy(phys_fake_alloc(TABLES, sizeof(entry)), &entry, sizeof(entry));
    sev_setup(&bp);
    EXPECT_EQ(bp.cc_blob_address, 0u);
    EXPECT_EQ(snp_cpuid_copy.count, 2u) << "the blob's CPUID page is still used";
}

TEST_F(SevSetup, BlobWithWrongMagic) {
    guest(SNP);
    hypervisor(1, 2);
    with_blob();
    blob->magic = 0x45444d42;
    EXPECT_TERMINATED(sev_setup(&bp), 0, 2);
    // The leftover 0xdead is gone as well: the field is cleared even on the road to a refusal.
    EXPECT_EQ(bp.cc_blob_address, 0u);
}

TEST_F(SevSetup, BlobWithBadCpuidPage) {
    guest(SNP);
    with_blob();
    // One byte short of a page. No hypervisor answer is scripted, since set-up stops at the page
    // before it needs one.
    blob->cpuid_len = 4095;
    EXPECT_TERMINATED(sev_setup(&bp), 1, 4);
}

TEST_F(SevSetup, SvsmSetUp) {
    guest(SNP);
    hypervisor(1, 2, 0x21);
    with_blob();
    behind_svsm(0x10000, 3, CAA);
    // The count covers entries 0 to 2 and leaves out the stale entry 3, although that one names
    // the same leaf.
    cpuid->count = 3;
    cpuid->fn[2].eax_in = 0x8000001f; // every entry of the leaf shows the SVSM
    cpuid->fn[2].ecx_in = 1;
    cpuid->fn[3].eax_in = 0x8000001f; // a stale entry past the count
    sev_setup(&bp);
    EXPECT_EQ(guest_vmpl, 3);
    EXPECT_EQ(svsm_area_pa, CAA);
    // Memory is identity-mapped at this point, so the virtual and the physical address are equal.
    EXPECT_EQ(reinterpret_cast<uint64_t>(svsm_area_va), CAA);
    // 0x2 with bit 28 added is 0x10000002: the table's own bits are kept.
    EXPECT_EQ(snp_cpuid_copy.fn[0].eax, 0x2u | 1u << 28);
    EXPECT_EQ(snp_cpuid_copy.fn[2].eax, 1u << 28);
    EXPECT_EQ(snp_cpuid_copy.fn[1].eax, 0x80000021u) << "other leaves untouched";
    EXPECT_EQ(snp_cpuid_copy.fn[3].eax, 0u) << "nothing past the table's count is touched";
    EXPECT_EQ(sev_fake().rmpadjusts.size(), 2u) << "probed in set-up and in the SNP check";
}

// Each row spoils one value of a layout that otherwise boots. Code 6 is for the secrets page,
// whose length must be exactly 4096, 7 for no SVSM, 8 for an SVSM that claims VMPL0 although the
// probe found otherwise, and 9 for the calling area. An offset of 0x800 is refused too, so the
// alignment asked for is a full 4 KiB.
TEST_F(SevSetup, SvsmRefused) {
    struct {
        const char *name;
        uint64_t secrets_phys;
        uint32_t secrets_len;
        uint64_t size;
        uint8_t vmpl;
        uint64_t caa;
        uint32_t code;
    } cases[] = {
        {"no secrets page", 0, 4096, 0x10000, 2, CAA, 6},
        {"secrets page length", SECRETS, 4095, 0x10000, 2, CAA, 6},
        {"secrets page too long", SECRETS, 8192, 0x10000, 2, CAA, 6},
        {"no SVSM", SECRETS, 4096, 0, 2, CAA, 7},
        {"SVSM says VMPL0", SECRETS, 4096, 0x10000, 0, CAA, 8},
        {"calling area unaligned", SECRETS, 4096, 0x10000, 2, CAA + 8, 9},
        {"calling area off by 0x100", SECRETS, 4096, 0x10000, 2, CAA + 0x100, 9},
        {"calling area off by 0x800", SECRETS, 4096, 0x10000, 2, CAA + 0x800, 9},
    };
    for (const auto &c : cases) {
        SetUp();
        guest(SNP);
        hypervisor(1, 2, 0x21);
        with_blob();
        behind_svsm(c.size, c.vmpl, c.caa);
        // Overwrites the good values from behind_svsm(), so this has to come after it.
        blob->secrets_phys = c.secrets_phys;
        blob->secrets_len = c.secrets_len;
        EXPECT_TERMINATED(sev_setup(&bp), 1, c.code);
        EXPECT_EQ(bp.cc_blob_address, 0u) << c.name;
    }
}

// A firmware page that the live tables do not map is refused as a bad page
// of its kind before anything is read from it; where they map it, the same
// layout boots.
TEST_F(SevSetup, FirmwarePagesOutsideTheLiveTables) {
    constexpr uint64_t FAR = 0x40000000; // in the second 1 GiB page
    enum page_kind { cc_blob, cpuid_page, secrets_page };
    struct {
        const char *name;
        page_kind moved;
        uint32_t set, code;
    } cases[] = {
        {"CC blob", cc_blob, 0, 2},
        {"CPUID page", cpuid_page, 1, 4},
        {"secrets page", secrets_page, 1, 6},
    };
    // The mapped run is the control: it shows that the moved page is good in itself, so the
    // refusal in the second run comes from the tables alone.
    for (bool mapped : {true, false}) {
        for (const auto &c : cases) {
            SetUp();
            guest(SNP);
            hypervisor(1, 2, 0x21);
            with_blob();
            behind_svsm();
            if (c.moved == cc_blob) {
                *reinterpret_cast<cc_blob_sev_info *>(phys_fake_alloc(FAR, sizeof(*blob))) = *blob;
                // The node holds a 32-bit address, which 0x40000000 still fits.
                phys_as<cc_setup_data>(NODE)->cc_blob_address = (uint32_t)FAR;
            } else if (c.moved == cpuid_page) {
                std::memcpy(phys_fake_alloc(FAR, 4096), cpuid, 4096);
                blob->cpuid_phys = FAR;
            } else {
                std::memcpy(phys_fake_alloc(FAR, 4096), secrets, 4096);
                blob->secrets_phys = FAR;
            }
            // The page's content stays in fixture memory. Without a look at the tables the set-up
            // would read it and go on, whereas on a real processor the access would fault.
            if (!mapped)
                gib_pages[1] = 0;
            SCOPED_TRACE(c.name);
            if (mapped) {
                sev_setup(&bp);
                EXPECT_EQ(guest_vmpl, 2);
            } else {
                EXPECT_TERMINATED(sev_setup(&bp), c.set, c.code);
                EXPECT_EQ(bp.cc_blob_address, 0u);
            }
        }
    }
}

TEST_F(SevSetup, BlobButCpuidNoLongerReportsSev) {
    guest(SNP);
    hypervisor(1, 2);
    with_blob();
    // From the copy on, CPUID is answered from the table, which says no SEV.
    sev_fake().on_rmpadjust = [](const rmpadjust_record &) {
        cpu_fake().cpuid[{0x8000001f, 0}].eax = 0;
    };
    EXPECT_FATAL(sev_setup(&bp), "SEV-SNP support indicated by CC blob, but not CPUID.");
    EXPECT_EQ(bp.cc_blob_address, BLOB) << "published before the test";
}

TEST_F(SevSetup, BlobButNoSnpInStatus) {
    // The VMPL probe (RMPADJUST, #UD outside SNP) must not run first.
    for (uint64_t status : {SEV, SEV_ES}) {
        SetUp();
        guest(status);
        hypervisor(1, 2);
        with_blob();
        EXPECT_FATAL(sev_setup(&bp),
                     "SEV-SNP supported indicated by CC blob, but not SEV status MSR.");
        EXPECT_TRUE(sev_fake().rmpadjusts.empty());
    }
    EXPECT_EQ(memory_encryption_mask, 0u);
}

TEST_F(SevSetup, BlobWithoutSevIsNoError) {
    guest(0x0);
    with_blob();
    sev_setup(&bp);
    // An inactive guest still gets the blob's address published, unlike the case where CPUID
    // reports no SEV and the field is cleared.
    EXPECT_EQ(bp.cc_blob_address, BLOB);
    EXPECT_EQ(memory_encryption_mask, 0u);
}

// The negotiation's requests leave responses in the GHCB MSR; on the stub's
// road the kernel core inherits the MSR, so it gets back what it held.
TEST_F(SevSetup, GhcbMsrKeepsWhatItHeld) {
    for (uint64_t status : {SEV_ES, SNP}) {
        SetUp();
        guest(status);
        hypervisor(1, 2);
        if (status == SNP)
            with_blob();
        // Shaped like a GHCB page address: the low 12 bits, where the protocol keeps its codes,
        // are zero. Without the restore the MSR would hold the last response, with code 0x001
        // after the version request or 0x081 after the feature request.
        sev_fake().ghcb_msr = 0x7ffe5000;
        sev_setup(&bp);
        EXPECT_EQ(ghcb_protocol_level, 2) << status;
        EXPECT_EQ(sev_fake().ghcb_msr, 0x7ffe5000u) << status;
    }
}

} // namespace
