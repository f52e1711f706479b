// Fuzz target: the decoder on arbitrary bytes, in both modes. The bytes sit
// in a buffer of exactly their size, so any read past the window is caught
// by the address sanitizer.
#include "guest/insn.h"
#include "guest/insn_attr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void decode_window(const uint8_t *data, size_t size, insn_mode mode) {
    std::vector<uint8_t> buf(data, data + size);
    insn in;
    int r = decode_instruction(&in, buf.data(), (int)size, mode);
    check(r == 0 || r == INSN_ERR_NODATA || r == INSN_ERR_INVAL);
    check(in.next_byte >= in.kaddr && in.next_byte <= in.end_kaddr);
    check(in.end_kaddr - in.kaddr <= INSN_MAX_LENGTH);
    if (r == 0) {
        check(in.length >= 1 && in.length <= size && in.length <= INSN_MAX_LENGTH);
        check(in.length == in.next_byte - in.kaddr);
        check(in.opnd_bytes == 2 || in.opnd_bytes == 4 || in.opnd_bytes == 8);
        // Every step returns at once after a full decode.
        insn copy = in;
        check(decode_prefixes(&in) == 0 && decode_immediates(&in) == 0 && decode_length(&in) == 0);
        check(std::memcmp(&copy, &in, sizeof in) == 0);
        modrm_is_rip_relative(&in);
    } else {
        check(in.length == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool tables = (init_decoder_tables(), true);
    (void)tables;
    // The whole input, and the window that the #VC handler would pass when
    // the input is longer.
    decode_window(data, size, INSN_MODE_64);
    decode_window(data, size, INSN_MODE_32);
    if (size > 1) {
        // A window that ends early inside the input.
        size_t cut = data[0] % size;
        decode_window(data + 1, cut, INSN_MODE_KERN);
    }
    return 0;
}
