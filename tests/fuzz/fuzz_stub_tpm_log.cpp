// What the firmware hands the stub as its measurement log: the TCG2 (or CC
// measurement) protocol's first and last event, the log between them, and
// the final-events table, copied into the table the kernel core reads.
//
// The firmware vouches for the memory its events claim, and the stub cannot
// know more. So the log and the final-events table each lie in a block that
// holds the input's bytes and, zero-filled, whatever more a plain model of
// the two event formats says their events span; the stub must stay inside
// that. Inputs whose events claim more than 1 MiB are skipped.
//
// Input: c[0] flags (bit 0: the TCG2 protocol, else the CC measurement one;
// bit 1: the crypto-agile log is there; bit 2: the TCG 1.2 log is there;
// bit 3: the final-events table is installed), c[1..2] the last event's
// offset in the log (0xffff: no last event), c[3..4] the log's length; then
// the log, then the final-events table (its 16-byte head included).
//
// Checks: the table installed holds exactly the log's bytes up to the end of
// the last event as the model measures it (nothing when the model says the
// log is none), its version, the final events' size by the model, and
// nothing else left allocated.
#include "tests/fuzz/stub_fuzz_env.h"
#include "tests/unit/firmware_stub/fake_tcg2.h"

#include "firmware_stub/efi_tables.h"
#include "firmware_stub/stub_seams.h"
#include "firmware_stub/tpm_eventlog.h"
#include "tests/fuzz/fuzz_fail.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t LIMIT = 1 << 20;

// Bytes of a block: zero beyond the input, and readable up to `size`.
struct block {
    std::vector<uint8_t> bytes;
    uint64_t u(uint64_t at, unsigned n) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; i++)
            v |= uint64_t{at + i < bytes.size() ? bytes[at + i] : uint8_t{0}} << (8 * i);
        return v;
    }
};

struct measured {
    uint64_t length;  // 0: not an event of the format
    uint64_t touched; // bytes from the event's start that deciding that reads
};

// The Spec ID event's algorithm table, when the log's first event is one.
struct spec_id_table {
    bool signed_ = false; // a Spec ID event, whatever its algorithm table
    bool valid = false;
    bool huge = false; // a table beyond the limit: the input is skipped
    std::vector<std::pair<uint16_t, uint16_t>> algs;
};

spec_id_table spec_id_of(const block &log) {
    spec_id_table s;
    if (log.u(0, 4) != 0 || log.u(4, 4) != 3)
        return s;
    for (int i = 0; i < 20; i++)
        if (log.u(8 + i, 1))
            return s;
    static const char sig[16] = "Spec ID Event03";
    for (int i = 0; i < 16; i++)
        if (log.u(32 + i, 1) != static_cast<uint8_t>(sig[i]))
            return s;
    s.signed_ = true;
    const uint64_t data_size = log.u(28, 4);
    const uint64_t n = log.u(32 + 24, 4);
    if (n == 0 || data_size < 28 || n > (data_size - 28) / 4)
        return s;
    if (n > LIMIT / 4) {
        s.huge = true;
        return s;
    }
    for (uint64_t i = 0; i < n; i++)
        s.algs.push_back({static_cast<uint16_t>(log.u(60 + 4 * i, 2)),
                          static_cast<uint16_t>(log.u(62 + 4 * i, 2))});
    s.valid = true;
    return s;
}

// A crypto-agile event at `at`: pcr, type, digest count, the digests (each
// an algorithm id and that algorithm's digest size from the Spec ID event),
// the data size and the data.
measured agile(const block &b, uint64_t at, const spec_id_table &s) {
    if (!s.signed_)
        return {0, 0};
    // The event's head is read before the algorithm table is judged.
    const uint64_t count = b.u(at + 8, 4);
    if (!s.valid || count != s.algs.size())
        return {0, 12};
    uint64_t off = 12;
    for (uint64_t d = 0; d < count; d++) {
        const uint16_t id = static_cast<uint16_t>(b.u(at + off, 2));
        auto hit = std::find_if(s.algs.begin(), s.algs.end(),
                                [&](const auto &a) { return a.first == id; });
        if (hit == s.algs.end())
            return {0, off + 2};
        off += 2 + hit->second;
    }
    const uint64_t data = b.u(at + off, 4);
    if (b.u(at + 4, 4) == 0 && data == 0)
        return {0, off + 4};
    const uint64_t length = off + 4 + data;
    return {length > UINT32_MAX ? 0 : length, off + 4};
}

uint64_t extent(const measured &m) {
    return std::max(m.length, m.touched);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    const uint64_t last_off = data[1] | data[2] << 8;
    const uint64_t log_len = std::min<uint64_t>(data[3] | data[4] << 8, size - 5);
    const uint8_t *rest = data + 5 + log_len;
    const uint64_t rest_len = size - 5 - log_len;

    // The log block: the input's log, grown to what the last event spans.
    block log{std::vector<uint8_t>(data + 5, data + 5 + log_len)};
    const bool has_last = last_off != 0xffff;
    const bool tcg2 = flags & 1;
    // Which log the stub takes: crypto-agile when there, else TCG 1.2 (TCG2 only).
    const int version = flags & 2 ? 2 : tcg2 && flags & 4 ? 1 : 0;
    const bool agile_log = version == 2;
    spec_id_table s = spec_id_of(log);
    if (s.huge)
        return 0;
    // The Spec ID event's own bytes are read whatever the last event is.
    uint64_t need = std::max<uint64_t>(log.bytes.size(), 32 + 28 + 4 * s.algs.size());
    need = std::max<uint64_t>(need, 32 + 28);
    measured last{0, 0};
    if (has_last) {
        last = agile_log ? agile(log, last_off, s) : measured{32 + log.u(last_off + 28, 4), 32};
        need = std::max(need, last_off + extent(last));
    }
    if (need > LIMIT)
        return 0;
    log.bytes.resize(need, 0);

    // The final-events table: 16-byte head, then nr_events events.
    block fin{std::vector<uint8_t>(rest, rest + rest_len)};
    if (fin.bytes.size() < 16)
        fin.bytes.resize(16, 0);
    const uint64_t nr_events = fin.u(8, 8);
    uint64_t at = 16, preboot = 0, fin_need = fin.bytes.size();
    for (uint64_t i = 0; i < nr_events; i++) {
        const measured m = agile(fin, at, s);
        fin_need = std::max(fin_need, at + extent(m));
        if (fin_need > LIMIT)
            return 0;
        if (m.length == 0 || m.length > UINT32_MAX - preboot)
            break;
        preboot += m.length;
        at += m.length;
    }
    fin.bytes.resize(fin_need, 0);

    stub_fuzz_firmware fw;
    fake_measurement_protocol proto;
    const uint64_t first = reinterpret_cast<uint64_t>(log.bytes.data());
    const uint64_t last_addr = has_last ? first + last_off : 0;
    if (flags & 2)
        proto.logs[2] = {EFI_SUCCESS, first, last_addr};
    if (flags & 4)
        proto.logs[1] = {EFI_SUCCESS, first, last_addr};
    fw.add_protocol(tcg2 ? EFI_TCG2_PROTOCOL_GUID : EFI_CC_MEASUREMENT_PROTOCOL_GUID, &proto);
    if (flags & 8)
        fw.add_table(tcg2 ? EFI_TCG2_FINAL_EVENTS_TABLE_GUID : EFI_CC_FINAL_EVENTS_TABLE_GUID,
                     fin.bytes.data());

    install_tpm_event_log();

    const uint64_t want_size = has_last ? last_off + last.length : 0;
    const auto *t =
        static_cast<const vorna_efi_tpm_eventlog *>(fw.find_table(TPM_EVENT_LOG_TABLE_GUID));
    if (version == 0) {
        if (t)
            fail("table without a log");
    } else {
        if (!t)
            fail("no table for a log");
        if (t->version != version || t->size != want_size)
            fail("table version or size");
        if (std::memcmp(t->log, log.bytes.data(), want_size) != 0)
            fail("table differs from the log");
        const uint32_t want_preboot = version == 2 && flags & 8 && nr_events ? preboot : 0;
        if (t->final_events_preboot_size != want_preboot)
            fail("final events' size");
    }
    std::vector<uint64_t> kept;
    if (t)
        kept.push_back(reinterpret_cast<uint64_t>(t));
    if (!fw.leftovers(kept).empty())
        fail(fw.leftovers(kept).front().c_str());
    return 0;
}
