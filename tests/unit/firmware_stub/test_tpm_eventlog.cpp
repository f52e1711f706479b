// Tests of the TPM event-log table: event lengths, the TCG2, TCG 1.2 and CC logs and the failures.
#include "firmware_stub/tpm_eventlog.h"

#include "fake_tcg2.h"
#include "firmware_stub/stub_seams.h"
#include "stub_test_env.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds firmware event logs in memory, hands their addresses to the stub through fake measurement
// protocols and checks the table that install_tpm_event_log installs. A log_builder appends events
// and returns their offsets; a test turns the first and last into addresses once the log is
// complete, then runs the stub and compares size, version, bytes and the count of final-event
// bytes. Other tests call crypto_agile_event_length directly, with an event and the log's header.
// The ids are the TCG algorithm numbers; SM3 serves as an algorithm that the headers do not list.
constexpr uint16_t SHA1 = 0x0004, SHA256 = 0x000b, SM3 = 0x0012;

struct digest_alg {
    uint16_t id, size;
};

// Builds event logs byte by byte, as the firmware lays them out.
struct log_builder {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    // Low byte first, as the logs are little-endian: 0x1234 is stored as 34 12.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void fill(size_t n, uint8_t v) { bytes.insert(bytes.end(), n, v); }

    // Each returns the offset of the event it appends.
    size_t spec_id(const std::vector<digest_alg> &algs, const char *signature = "Spec ID Event03",
                   uint32_t pcr = 0, uint8_t digest_last = 0) {
        // The header event has the old TCG 1.2 form: PCR, type, a 20-byte digest and a size make
        // 32 bytes, and the algorithm list follows inside the event data.
        const size_t at = bytes.size();
        u32(pcr);
        u32(3);
        fill(19, 0);
        // Completes the 20-byte digest. Its last byte can be set alone, which catches a check that
        // stops before the digest's end.
        u8(digest_last);
        // 28 is the signature (16), platform class (4), version fields (4) and algorithm count
        // (4); then come 4 bytes per algorithm and 1 for the vendor size. Two algorithms give 37,
        // and the whole event is 69 bytes.
        u32(static_cast<uint32_t>(28 + 4 * algs.size() + 1));
        // Zero-filled, so a shorter signature is padded; "Spec ID Event03" has 15 characters and
        // its NUL fills the field.
        char sig[16] = {};
        std::memcpy(sig, signature, std::min(std::strlen(signature), sizeof sig));
        bytes.insert(bytes.end(), sig, sig + 16);
        u32(0);          // platform class
        u32(0x00020000); // minor 0, major 2, errata 0, uintn size 0
        u32(static_cast<uint32_t>(algs.size()));
        for (auto a : algs) {
            u16(a.id);
            u16(a.size);
        }
        u8(0); // vendor info size
        return at;
    }
    size_t event2(uint32_t type, const std::vector<digest_alg> &digests, uint32_t data_size,
                  uint32_t claimed_size = UINT32_MAX) {
        // PCR, type and digest count take 12 bytes, each digest 2 plus its size, the data size 4.
        // For SHA-1 and SHA-256 that makes 72 bytes before the data.
        const size_t at = bytes.size();
        u32(9);
        u32(type);
        u32(static_cast<uint32_t>(digests.size()));
        for (auto d : digests) {
            u16(d.id);
            fill(d.size, 0xd1);
        }
        // The claimed size may differ from the bytes appended, to build events that lie about
        // their length. UINT32_MAX means "the true size", so it cannot itself be claimed.
        u32(claimed_size == UINT32_MAX ? data_size : claimed_size);
        fill(data_size, 0xe5);
        return at;
    }
    // The TCG 1.2 form has one SHA-1 digest without an id or count, so an event is 32 bytes plus
    // its data.
    size_t event1(uint32_t data_size, uint32_t claimed_size = UINT32_MAX) {
        const size_t at = bytes.size();
        u32(4);
        u32(0x80000001);
        fill(20, 0xd1);
        u32(claimed_size == UINT32_MAX ? data_size : claimed_size);
        fill(data_size, 0xe5);
        return at;
    }
    // The address points into the vector's buffer and goes stale when an append makes it grow, so
    // it is taken after the last event has been added.
    uint64_t address(size_t offset) const {
        return reinterpret_cast<uint64_t>(bytes.data() + offset);
    }
};

const std::vector<digest_alg> SHA1_SHA256 = {{SHA1, 20}, {SHA256, 32}};

// A final-events table: its 16-byte head, then events built like a log.
struct final_table {
    log_builder events;
    // Set by hand and not derived from the events, so that a test can claim a different number
    // than it appended.
    uint64_t nr_events = 0;
    std::vector<uint8_t> bytes;
    // Call this once the events and nr_events are final: it copies both. The result points into
    // `bytes`, so the object must outlive the stub's use of the table.
    void *build() {
        bytes.assign(16, 0);
        bytes[0] = 1;
        std::memcpy(bytes.data() + 8, &nr_events, 8);
        bytes.insert(bytes.end(), events.bytes.begin(), events.bytes.end());
        return bytes.data();
    }
};

struct tpm_eventlog_test : stub_test {
    // `logs` is indexed by the requested log format, 1 or 2, and holds the status, the first
    // event's address and the last one's. `log_formats` keeps the formats asked for, in order.
    fake_measurement_protocol tcg2, cc;

    const vorna_efi_tpm_eventlog *installed() const {
        return static_cast<const vorna_efi_tpm_eventlog *>(fw.find_table(TPM_EVENT_LOG_TABLE_GUID));
    }
    // Checks the installed block against the expected log bytes.
    void expect_table(uint8_t version, const log_builder &log, uint64_t size,
                      uint32_t preboot) const {
        const auto *t = installed();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->version, version);
        EXPECT_EQ(t->size, size);
        EXPECT_EQ(t->final_events_preboot_size, preboot);
        // An ASSERT, because the comparisons below read the log and the three bytes behind it and
        // must not run on a block of another size. Those three bytes have to be zero.
        ASSERT_EQ(fw.pools.at(const_cast<vorna_efi_tpm_eventlog *>(t)), size + 12);
        EXPECT_EQ(std::memcmp(t->log, log.bytes.data(), size), 0);
        const uint8_t zero[3] = {};
        EXPECT_EQ(std::memcmp(t->log + size, zero, 3), 0);
    }
};

TEST(crypto_agile_event_length, digests_and_data) {
    log_builder log;
    log.spec_id(SHA1_SHA256);
    // 12 bytes of head, 22 for the SHA-1 digest with its id, 34 for SHA-256, 4 for the size and 10
    // of data make 82.
    const size_t e = log.event2(1, SHA1_SHA256, 10);
    EXPECT_EQ(crypto_agile_event_length(log.bytes.data() + e, log.bytes.data()), 82u);
}

TEST(crypto_agile_event_length, unparseable_events_are_zero) {
    struct {
        const char *name;
        std::vector<digest_alg> header_algs;
        const char *signature;
        uint32_t header_pcr;
        uint32_t type;
        std::vector<digest_alg> digests;
        uint32_t data_size;
        uint32_t claimed_size;
        uint8_t header_digest_last = 0;
    } const cases[] = {
        {"count differs", SHA1_SHA256, "Spec ID Event03", 0, 1, {{SHA1, 20}}, 4, UINT32_MAX},
        {"unknown algorithm",
         SHA1_SHA256,
         "Spec ID Event03",
         0,
         1,
         {{SHA1, 20}, {SM3, 32}},
         4,
         UINT32_MAX},
        {"no algorithms", {}, "Spec ID Event03", 0, 1, {}, 4, UINT32_MAX},
        {"wrong signature", SHA1_SHA256, "Spec ID Event02", 0, 1, SHA1_SHA256, 4, UINT32_MAX},
        {"header not in PCR 0", SHA1_SHA256, "Spec ID Event03", 1, 1, SHA1_SHA256, 4, UINT32_MAX},
        {"header digest not zero", SHA1_SHA256, "Spec ID Event03", 0, 1, SHA1_SHA256, 4, UINT32_MAX,
         0x01},
        {"type and size 0", SHA1_SHA256, "Spec ID Event03", 0, 0, SHA1_SHA256, 0, UINT32_MAX},
        {"size beyond 32 bits", SHA1_SHA256, "Spec ID Event03", 0, 1, SHA1_SHA256, 4, 0xfffffff0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log_builder log;
        log.spec_id(c.header_algs, c.signature, c.header_pcr, c.header_digest_last);
        // Each row spoils one thing in the header or in the event. The last one claims 0xfffffff0
        // bytes: with the 72 before the data the length would be 0x100000038, and cut to 32 bits
        // it would look like a small valid event.
        const size_t e = log.event2(c.type, c.digests, c.data_size, c.claimed_size);
        EXPECT_EQ(crypto_agile_event_length(log.bytes.data() + e, log.bytes.data()), 0u);
    }
}

TEST(crypto_agile_event_length, algorithm_count_beyond_the_spec_id_event) {
    log_builder log;
    log.spec_id(SHA1_SHA256);
    // num_algs claims a third entry, which would be read from the vendor
    // byte and the next event's first bytes (alg 0x0900, size 0).
    const uint32_t three = 3;
    // The count sits at offset 56: 32 bytes of event head, then signature, platform class and
    // version fields (16 + 4 + 4).
    std::memcpy(log.bytes.data() + 56, &three, 4);
    // The event repeats the forged third entry, so count, ids and sizes would all match. What
    // gives the header away is its own event size of 37, which has room for two entries.
    const size_t e = log.event2(1, {{SHA1, 20}, {SHA256, 32}, {0x0900, 0}}, 4);
    EXPECT_EQ(crypto_agile_event_length(log.bytes.data() + e, log.bytes.data()), 0u);
}

TEST_F(tpm_eventlog_test, tcg2_crypto_agile_log_with_final_events) {
    log_builder log;
    log.spec_id(SHA1_SHA256);
    log.event2(1, SHA1_SHA256, 3);
    const size_t last = log.event2(1, SHA1_SHA256, 10);
    final_table fin;
    const size_t f2 = fin.events.event2(1, SHA1_SHA256, 7);
    fin.events.event2(1, SHA1_SHA256, 5);
    fin.nr_events = 2;
    fw.add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, fin.build());
    // The CC table is present too, with a size of its own (73 bytes), so counting from the wrong
    // table would show in the result.
    final_table other;
    other.events.event2(1, SHA1_SHA256, 1);
    other.nr_events = 1;
    fw.add_table(EFI_CC_FINAL_EVENTS_TABLE_GUID, other.build());
    tcg2.logs[2] = {EFI_SUCCESS, log.address(0), log.address(last)};
    fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
    fw.add_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID, &cc);

    install_tpm_event_log();
    EXPECT_EQ(last + 82, log.bytes.size());
    // The last event starts at 144 and is 82 bytes long, so the log is 226 bytes. The two final
    // events add up to 79 + 77 = 156.
    expect_table(2, log, log.bytes.size(), static_cast<uint32_t>(fin.events.bytes.size()));
    EXPECT_GT(fin.events.bytes.size(), f2);
    EXPECT_EQ(tcg2.log_formats, std::vector<uint32_t>{2});
    EXPECT_TRUE(cc.log_formats.empty());
    EXPECT_EQ(fw.console(), "");
}

TEST_F(tpm_eventlog_test, tcg_1_2_fallback) {
    struct {
        const char *name;
        efi_status format2;
        bool format2_address;
    } const cases[] = {
        {"format 2 fails", EFI_INVALID_PARAMETER, false},
        {"format 2 gives no log", EFI_SUCCESS, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        fake_measurement_protocol t;
        log_builder log;
        log.event1(8);
        const size_t last = log.event1(17);
        final_table fin;
        fin.events.event2(1, SHA1_SHA256, 7);
        fin.nr_events = 1;
        f.add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, fin.build());
        t.logs[2] = {c.format2, 0, 0};
        t.logs[1] = {EFI_SUCCESS, log.address(0), log.address(last)};
        f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &t);

        install_tpm_event_log();
        const auto *table =
            static_cast<const vorna_efi_tpm_eventlog *>(f.find_table(TPM_EVENT_LOG_TABLE_GUID));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->version, 1);
        // The first event takes 32 + 8 bytes, so the last starts at 40 and the log is 40 + 32 + 17
        // = 89 bytes.
        EXPECT_EQ(table->size, last + 32 + 17);
        // Final events are not counted for a TCG 1.2 log, even though the firmware does offer a
        // table of them.
        EXPECT_EQ(table->final_events_preboot_size, 0u);
        EXPECT_EQ(std::memcmp(table->log, log.bytes.data(), table->size), 0);
        EXPECT_EQ((t.log_formats), (std::vector<uint32_t>{2, 1}));
    }
}

TEST_F(tpm_eventlog_test, cc_log_uses_the_cc_final_events) {
    log_builder log;
    log.spec_id(SHA1_SHA256);
    const size_t last = log.event2(1, SHA1_SHA256, 4);
    // Both tables exist and differ in size, 112 bytes for TCG2 and 78 for CC, so the expected
    // count shows which one was read.
    final_table tcg_fin, cc_fin;
    tcg_fin.events.event2(1, SHA1_SHA256, 40);
    tcg_fin.nr_events = 1;
    cc_fin.events.event2(1, SHA1_SHA256, 6);
    cc_fin.nr_events = 1;
    fw.add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, tcg_fin.build());
    fw.add_table(EFI_CC_FINAL_EVENTS_TABLE_GUID, cc_fin.build());
    cc.logs[2] = {EFI_SUCCESS, log.address(0), log.address(last)};
    fw.add_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID, &cc);

    install_tpm_event_log();
    expect_table(2, log, log.bytes.size(), static_cast<uint32_t>(cc_fin.events.bytes.size()));
}

TEST_F(tpm_eventlog_test, unparseable_events_shorten_the_copy) {
    struct {
        const char *name;
        bool valid_header;
        std::vector<digest_alg> last_digests;
        std::vector<std::vector<digest_alg>> final_digests; // one entry per final event
        uint64_t nr_events;
        bool keep_last;
        size_t final_counted; // final events expected in the count
    } const cases[] = {
        {"last event count differs", true, {{SHA1, 20}}, {}, 0, false, 0},
        {"first event not Spec ID", false, SHA1_SHA256, {SHA1_SHA256}, 1, false, 0},
        {"second final event unknown algorithm",
         true,
         SHA1_SHA256,
         {SHA1_SHA256, {{SHA1, 20}, {SM3, 32}}, SHA1_SHA256},
         3,
         true,
         1},
        {"nr_events 0", true, SHA1_SHA256, {SHA1_SHA256}, 0, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        fake_measurement_protocol t;
        log_builder log;
        log.spec_id(SHA1_SHA256, c.valid_header ? "Spec ID Event03" : "Not a Spec ID");
        const size_t last = log.event2(1, c.last_digests, 10);
        final_table fin;
        // ends[i] is the number of bytes up to and including final event i, so a count of n events
        // is ends[n - 1]. In the row with the unknown algorithm counting stops after the first
        // event, at 75 bytes; the valid third one is not reached.
        std::vector<size_t> ends;
        for (const auto &d : c.final_digests) {
            fin.events.event2(1, d, 3);
            ends.push_back(fin.events.bytes.size());
        }
        fin.nr_events = c.nr_events;
        f.add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, fin.build());
        t.logs[2] = {EFI_SUCCESS, log.address(0), log.address(last)};
        f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &t);

        install_tpm_event_log();
        const auto *table =
            static_cast<const vorna_efi_tpm_eventlog *>(f.find_table(TPM_EVENT_LOG_TABLE_GUID));
        ASSERT_NE(table, nullptr);
        // An unparseable last event has length 0, so the copy ends where that event begins and the
        // earlier ones are kept.
        EXPECT_EQ(table->size, c.keep_last ? log.bytes.size() : last);
        EXPECT_EQ(table->final_events_preboot_size,
                  c.final_counted ? ends[c.final_counted - 1] : 0);
    }
}

TEST_F(tpm_eventlog_test, no_last_event_gives_an_empty_table) {
    log_builder log;
    log.spec_id(SHA1_SHA256);
    // The first event has an address but the last has none: the log counts as present and empty,
    // and a table of size 0 is still installed. A missing first address installs nothing instead.
    tcg2.logs[2] = {EFI_SUCCESS, log.address(0), 0};
    fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
    install_tpm_event_log();
    expect_table(2, log, 0, 0);
}

TEST_F(tpm_eventlog_test, nothing_installed) {
    // Each case sets up the firmware; the stub must install nothing, print
    // nothing and keep no allocation.
    struct {
        const char *name;
        std::function<void(fake_firmware &, fake_measurement_protocol &, log_builder &)> setup;
    } const cases[] = {
        {"no protocol", [](fake_firmware &, fake_measurement_protocol &, log_builder &) {}},
        {"both formats fail", [](fake_firmware &f, fake_measurement_protocol &p,
                                 log_builder &) { f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &p); }},
        {"cc GetEventLog fails",
         [](fake_firmware &f, fake_measurement_protocol &p, log_builder &) {
             f.add_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID, &p);
         }},
        {"format 1 gives no log",
         [](fake_firmware &f, fake_measurement_protocol &p, log_builder &) {
             p.logs[1] = {EFI_SUCCESS, 0, 0};
             f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &p);
         }},
        {"last event before the first, the size wrapping",
         [](fake_firmware &f, fake_measurement_protocol &p, log_builder &log) {
             log.spec_id(SHA1_SHA256);
             log.event2(1, SHA1_SHA256, 4);
             // The last event lies 40 bytes before the first, so the unsigned distance wraps to
             // just under 2^64.
             p.logs[2] = {EFI_SUCCESS, log.address(40), log.address(0)};
             f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &p);
         }},
        // The last event's length reaches past the first, so the size comes
        // out small: only the order of the two addresses gives it away.
        {"last event before the first",
         [](fake_firmware &f, fake_measurement_protocol &p, log_builder &log) {
             // The event is 72 + 200 = 272 bytes long and the first address lies at 100, so the
             // size would come out as 272 - 100 = 172, which looks plausible.
             log.event2(1, SHA1_SHA256, 200);
             log_builder spec;
             spec.spec_id(SHA1_SHA256);
             // The header goes into the event's data, which runs from 72 to 272. It fills 100 to
             // 168, so the digests and the size in front stay intact and the event still parses.
             std::copy(spec.bytes.begin(), spec.bytes.end(), log.bytes.begin() + 100);
             p.logs[2] = {EFI_SUCCESS, log.address(100), log.address(0)};
             f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &p);
         }},
        {"1.2 last event size overflows the table",
         [](fake_firmware &f, fake_measurement_protocol &p, log_builder &log) {
             // 32 bytes of event head plus 0xfffffff8 is 0x100000018, more than 32 bits can hold.
             const size_t last = log.event1(4, 0xfffffff8);
             p.logs[1] = {EFI_SUCCESS, log.address(0), log.address(last)};
             f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &p);
         }},
        {"install fails",
         [](fake_firmware &f, fake_measurement_protocol &p, log_builder &log) {
             const size_t last = log.event1(4);
             p.logs[1] = {EFI_SUCCESS, log.address(0), log.address(last)};
             f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &p);
             // The log itself is good here, so the table has been allocated when the installation
             // fails; the check for leftovers shows that it is freed again.
             f.install_table_status = EFI_OUT_OF_RESOURCES;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        fake_measurement_protocol p;
        log_builder log;
        // Room in advance keeps the buffer in place while a setup appends, so addresses into it
        // remain valid.
        log.bytes.reserve(4096);
        c.setup(f, p, log);
        install_tpm_event_log();
        EXPECT_EQ(f.find_table(TPM_EVENT_LOG_TABLE_GUID), nullptr);
        EXPECT_TRUE(f.leftovers().empty());
        EXPECT_TRUE(f.errors.empty());
        EXPECT_EQ(f.console(), "");
    }
}

TEST_F(tpm_eventlog_test, allocation_failure_reports_and_installs_nothing) {
    log_builder log;
    const size_t last = log.event1(4);
    tcg2.logs[1] = {EFI_SUCCESS, log.address(0), log.address(last)};
    fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
    // Unlike the cases in nothing_installed, this failure is reported on the console.
    fw.pool_budget = 0;
    install_tpm_event_log();
    EXPECT_EQ(installed(), nullptr);
    EXPECT_TRUE(fw.leftovers().empty());
    EXPECT_EQ(fw.console_lines(), "EFI stub: ERROR: Unable to allocate memory for event log\n");
}

} // namespace
