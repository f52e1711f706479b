// Fuzzes the command-line lookups against a plain model of their contract:
// words are runs of bytes above 0x20, the scan ends at the NUL or at the end
// of the 64 KiB window, the flag is the first whole word equal to the
// option, the value that of the last word "option=value".
//
// Input: mode byte, buffer size (signed byte), option length (mod 16), the
// option, then the command line. Mode bits 0-3: low address bits; bits 4, 5
// and 7 all set (kept rare, a full window is slow to scan): the line ends at
// the window's end with no NUL, followed by bytes that would change the
// answers if a lookup read them; bit 6: look up through active_boot_params
// with the line above 4 GiB.
#include "base/cmdline.h"
#include "boot/boot_params.h"
#include "tests/fuzz/phys_mem_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t WINDOW = 0x10000;

bool separates(uint8_t c) {
    return c >= 1 && c <= 0x20;
}

struct word {
    size_t start;
    std::string text;
    bool whole; // ended by a separator or the NUL, not by the window's end
};

// Not instrumented: the model's own branches only slow the search down.
__attribute__((no_sanitize("coverage"))) std::vector<word> words_of(const std::vector<uint8_t> &mem,
                                                                    uint64_t window) {
    std::vector<word> out;
    size_t i = 0;
    size_t limit = mem.size() < window ? mem.size() : window;
    while (i < limit && mem[i]) {
        if (separates(mem[i])) {
            i++;
            continue;
        }
        word w{i, "", false};
        while (i < limit && mem[i] && !separates(mem[i]))
            w.text.push_back(static_cast<char>(mem[i++]));
        w.whole = i < limit;
        out.push_back(w);
    }
    return out;
}

[[noreturn]] void fail(const char *what, int got, int want) {
    std::fprintf(stderr, "%s: got %d, want %d\n", what, got, want);
    std::abort();
}

void check_lookups(uint64_t addr, const std::vector<uint8_t> &mem, const std::string &option,
                   int bufsize, bool through_record) {
    std::vector<word> words = words_of(mem, WINDOW - (addr & 0xf));

    int want_flag = 0;
    if (!option.empty()) {
        for (const word &w : words) {
            if (w.whole && w.text == option) {
                want_flag = static_cast<int>(w.start + 1);
                break;
            }
        }
    }
    int want_len = -1;
    std::string want_value;
    std::string key = option + "=";
    for (const word &w : words) {
        if (w.text.compare(0, key.size(), key) == 0) {
            want_value = w.text.substr(key.size());
            want_len = static_cast<int>(want_value.size());
        }
    }

    size_t alloc = bufsize > 0 ? static_cast<size_t>(bufsize) : 0;
    std::unique_ptr<char[]> buf(new char[alloc]);
    int flag, len;
    if (through_record) {
        flag = find_option_flag(option.c_str());
        len = find_option_value(option.c_str(), buf.get(), bufsize);
    } else {
        flag = find_option_flag_in(addr, option.c_str());
        len = find_option_value_in(addr, option.c_str(), buf.get(), bufsize);
    }
    if (flag != want_flag)
        fail("flag", flag, want_flag);
    if (len != want_len)
        fail("value length", len, want_len);
    if (bufsize > 0) {
        size_t kept = want_len < 0 ? 0 : want_value.size();
        if (kept > alloc - 1)
            kept = alloc - 1;
        if (std::memcmp(buf.get(), want_value.data(), kept) != 0 || buf[kept] != '\0')
            fail("stored value", 0, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    uint8_t mode = data[0];
    int bufsize = static_cast<int8_t>(data[1]);
    size_t optlen = data[2] % 16;
    if (size < 3 + optlen)
        return 0;
    std::string option(reinterpret_cast<const char *>(data + 3), optlen);
    option.resize(std::strlen(option.c_str()));
    const uint8_t *line = data + 3 + optlen;
    size_t line_len = size - 3 - optlen;

    bool high = mode & 0x40;
    uint64_t addr = (high ? 0x100000000ull : 0) + 0x200000 + (mode & 0xf);
    uint64_t window = WINDOW - (addr & 0xf);

    std::vector<uint8_t> mem;
    if ((mode & 0xb0) == 0xb0) {
        // The window is full; what follows it must not be read.
        mem.assign(window, 'a');
        size_t n = line_len < window ? line_len : window;
        for (size_t i = 0; i < n; i++)
            mem[window - n + i] = line[i] ? line[i] : ' ';
        std::string tail = "=x " + option + " " + option + "=tail ";
        mem.insert(mem.end(), tail.begin(), tail.end());
        mem.push_back(0);
    } else {
        mem.assign(line, line + line_len);
        mem.push_back(0);
    }

    phys_fuzz_map(addr, mem.data(), mem.size());
    boot_params record{};
    record.hdr.cmd_line_ptr = static_cast<uint32_t>(addr);
    record.ext_cmd_line_ptr = static_cast<uint32_t>(addr >> 32);
    active_boot_params = &record;

    check_lookups(addr, mem, option, bufsize, high);

    active_boot_params = nullptr;
    phys_fuzz_map(0, nullptr, 0);
    return 0;
}
