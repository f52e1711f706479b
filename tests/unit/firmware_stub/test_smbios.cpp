// Tests of the SMBIOS record and string lookups.
#include "firmware_stub/smbios.h"

#include "stub_test_env.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An SMBIOS protocol over one structure table: GetNext from the first
// record finds the first record of the type asked for.
struct fake_smbios {
    efi_smbios_protocol_t<efi_form64> protocol{}; // first: the interface pointer is this
    std::vector<uint8_t> table;
    std::vector<uint16_t> handles_in;
    std::vector<void *> producers_in;
    fake_smbios();
    // A record: type, formatted-area bytes after the header, string set
    // bytes as given (their NULs and the closing one included).
    size_t add(uint8_t type, std::vector<uint8_t> formatted, const std::string &strings) {
        const size_t at = table.size();
        table.push_back(type);
        table.push_back(uint8_t(4 + formatted.size()));
        table.push_back(uint8_t(at));
        table.push_back(0);
        table.insert(table.end(), formatted.begin(), formatted.end());
        table.insert(table.end(), strings.begin(), strings.end());
        return at;
    }
    const smbios_header *at(size_t offset) const {
        return reinterpret_cast<const smbios_header *>(table.data() + offset);
    }
};

EFIAPI efi_status smbios_get_next(void *self, uint16_t *handle, uint8_t *type,
                                  smbios_header **record, efi_handle *producer) {
    auto &s = *static_cast<fake_smbios *>(self);
    s.handles_in.push_back(*handle);
    s.producers_in.push_back(producer);
    size_t at = 0;
    while (at + 4 <= s.table.size()) {
        if (s.table[at] == *type) {
            *record = reinterpret_cast<smbios_header *>(s.table.data() + at);
            *handle = s.table[at + 2];
            return EFI_SUCCESS;
        }
        size_t p = at + s.table[at + 1];
        while (p + 1 < s.table.size() && (s.table[p] || s.table[p + 1]))
            p++;
        at = p + 2;
    }
    return EFI_NOT_FOUND;
}

fake_smbios::fake_smbios() {
    protocol.get_next = smbios_get_next;
}

// An SMBIOS 3 entry point describing `table`.
std::vector<uint8_t> entry_point3(const std::vector<uint8_t> &table) {
    std::vector<uint8_t> ep(0x18, 0);
    std::memcpy(ep.data(), "_SM3_", 5);
    const uint32_t size = uint32_t(table.size());
    const uint64_t base = reinterpret_cast<uintptr_t>(table.data());
    std::memcpy(ep.data() + 0x0c, &size, 4);
    std::memcpy(ep.data() + 0x10, &base, 8);
    return ep;
}

struct smbios_test : stub_test {
    fake_smbios smbios;
    std::vector<uint8_t> ep;
    void install(bool with_entry_point = true) {
        fw.add_protocol(EFI_SMBIOS_PROTOCOL_GUID, &smbios);
        if (with_entry_point) {
            ep = entry_point3(smbios.table);
            fw.add_table(SMBIOS3_TABLE_GUID, ep.data());
        }
    }
    std::string text(const smbios_header *r, uint8_t n) {
        const char *s = get_smbios_string(r, &n);
        return s ? std::string(s) : std::string("<null>");
    }
};

TEST_F(smbios_test, finds_the_first_record_of_a_type) {
    smbios.add(0, {1, 2}, std::string("bios\0\0", 6));
    const size_t first = smbios.add(1, {1, 2, 0}, std::string("a\0b\0\0", 5));
    smbios.add(1, {0, 0, 0}, std::string("\0\0", 2));
    install();
    EXPECT_EQ(get_smbios_record(1), smbios.at(first));
    EXPECT_EQ(get_smbios_record(0), smbios.at(0));
    EXPECT_EQ(get_smbios_record(4), nullptr);
    ASSERT_FALSE(smbios.handles_in.empty());
    for (auto h : smbios.handles_in)
        EXPECT_EQ(h, 0xfffe);
    for (auto p : smbios.producers_in)
        EXPECT_EQ(p, nullptr);
}

TEST_F(smbios_test, no_protocol_gives_no_record) {
    struct {
        const char *name;
        bool listed; // LocateProtocol answers success, with a null interface
    } const cases[] = {
        {"no SMBIOS protocol", false},
        {"success with a null interface", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        if (c.listed)
            f.add_protocol(EFI_SMBIOS_PROTOCOL_GUID, nullptr);
        // In a child process: a lookup that calls through the null interface
        // dies there of its signal, which fails this expectation like any
        // wrong answer.
        EXPECT_EXIT(std::exit(get_smbios_record(1) == nullptr ? 0 : 1), testing::ExitedWithCode(0),
                    "");
    }
}

TEST_F(smbios_test, strings_by_number) {
    // Formatted area: header then bytes 4.. ; byte 5 holds string number 2.
    const size_t mac =
        smbios.add(1, {1, 2, 0, 3}, std::string("Apple Inc.\0MacBookPro11,3\0\0", 27));
    const size_t empty = smbios.add(1, {1}, std::string("\0\0", 2));
    install();
    const struct {
        size_t record;
        uint8_t number;
        const char *expect;
    } cases[] = {
        {mac, 1, "Apple Inc."}, {mac, 2, "MacBookPro11,3"}, {mac, 0, "<null>"},
        {mac, 3, "<null>"},     {mac, 4, "<null>"},         {empty, 1, "<null>"},
        {empty, 2, "<null>"},   {empty, 0, "<null>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.number));
        EXPECT_EQ(text(smbios.at(c.record), c.number), c.expect);
    }
    // The string number read through the record's own field.
    const auto *r = smbios.at(mac);
    EXPECT_STREQ(get_smbios_string(r, reinterpret_cast<const uint8_t *>(r) + 5), "MacBookPro11,3");
    EXPECT_EQ(get_smbios_string(nullptr, reinterpret_cast<const uint8_t *>("\1")), nullptr);
}

TEST_F(smbios_test, a_string_set_running_past_the_table_end_is_refused) {
    // The table ends inside the second string: the first is still found,
    // the second and anything after it are refused.
    const size_t r = smbios.add(1, {1, 2}, std::string("first\0seco", 10));
    // Bytes past the table's end that a walk must not reach.
    smbios.table.reserve(smbios.table.size() + 16);
    install();
    smbios.table.insert(smbios.table.end(), {'n', 'd', 0, 0}); // beyond the entry point's size
    const auto *rec = smbios.at(r);
    EXPECT_EQ(text(rec, 1), "first");
    EXPECT_EQ(text(rec, 2), "<null>");
    EXPECT_EQ(text(rec, 3), "<null>");
}

TEST_F(smbios_test, without_an_entry_point_strings_are_still_found) {
    const size_t r = smbios.add(1, {1, 2}, std::string("Apple Inc.\0MacBookPro16,4\0\0", 27));
    install(false);
    EXPECT_EQ(text(smbios.at(r), 2), "MacBookPro16,4");
    EXPECT_EQ(text(smbios.at(r), 3), "<null>");
}

} // namespace
