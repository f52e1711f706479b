// The generated bulk of the kernel-scale core: one description shared by the
// build-time generator, which writes its bytes and relocations, and the core,
// which walks the same description after the move and checks every site.
//
// Two regions, each a symbol of the core:
//   bulk_text  BULK_CHUNKS functions of BULK_CHUNK bytes each: plausible
//              x86-64 code (prologue, a weighted mix of common instructions,
//              calls between the functions, epilogue, int3 padding), with one
//              32-bit sign-extended address per function (an immediate or a
//              table displacement) and, in every BULK_INV_EVERY-th function,
//              a RIP-relative load from an absolute address (inverse site).
//   bulk_data  BULK_RECORDS records of BULK_RECORD bytes: five 64-bit
//              pointers (to functions and to other records), small counters
//              and flags, and a NUL-padded name.
// Nothing in it runs; it is there to be carried, moved and relocated.
//
// Emission goes through a sink, which sees every byte and every site in
// order of position within its region:
//   s.put(byte)                          one byte of content
//   s.site_32s(region, target_offset)    a 4-byte field: the address of
//                                        region + target_offset, sign-extended
//   s.site_64(region, target_offset)     an 8-byte field: that address
//   s.site_inv(addend)                   a 4-byte RIP-relative field: the
//                                        distance from the field's end to the
//                                        absolute address core_abs_mark + addend
// The generator's sink stores bytes and relocation directives; the core's
// sink skips bytes and checks fields.
#pragma once

#include <stdint.h>

namespace bulk {

constexpr uint32_t BULK_CHUNK = 320;
constexpr uint32_t BULK_CHUNKS = 56000;
constexpr uint32_t BULK_INV_EVERY = 10;
constexpr uint32_t BULK_RECORD = 176;
constexpr uint32_t BULK_RECORDS = 44000;
constexpr uint32_t BULK_POINTERS_PER_RECORD = 5;

constexpr uint64_t TEXT_BYTES = uint64_t(BULK_CHUNK) * BULK_CHUNKS;
constexpr uint64_t DATA_BYTES = uint64_t(BULK_RECORD) * BULK_RECORDS;

constexpr uint64_t SITES_64 = uint64_t(BULK_RECORDS) * BULK_POINTERS_PER_RECORD;
constexpr uint64_t SITES_32S = BULK_CHUNKS;
constexpr uint64_t SITES_INV = (BULK_CHUNKS + BULK_INV_EVERY - 1) / BULK_INV_EVERY;

static_assert(TEXT_BYTES + DATA_BYTES >= 24u << 20, "the kernel-scale core is at least 24 MiB");
static_assert(SITES_64 >= 200000 && SITES_32S >= 50000 && SITES_INV >= 2000,
              "kernel-scale relocation counts");

enum region : uint8_t { TEXT = 0, DATA = 1 };

// splitmix64 finaliser: independent streams per function and per record.
constexpr uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

struct rng {
    uint64_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
    // True with probability num / 256.
    bool chance(uint32_t num) { return (next() & 0xff) < num; }
};

// Functions are called far more often when their number is small, as a few
// helpers are in real code.
inline uint32_t popular_function(rng &r) {
    uint32_t span = BULK_CHUNKS;
    switch (r.below(4)) {
    case 0:
        span = 16;
        break;
    case 1:
        span = 256;
        break;
    case 2:
        span = 4096;
        break;
    default:
        break;
    }
    return r.below(span);
}

// Registers as compilers use them: the argument and scratch registers most.
inline uint8_t pick_reg(rng &r) {
    static constexpr uint8_t common[16] = {0, 7, 6, 2, 1, 3, 0, 7, 0, 5, 12, 13, 3, 6, 8, 0};
    return common[r.below(16)];
}

template <typename Sink> struct code_writer {
    Sink &s;
    rng &r;
    uint32_t pos = 0; // offset inside the function

    void put(uint8_t b) {
        s.put(b);
        pos++;
    }
    void put32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            put(static_cast<uint8_t>(v >> (8 * i)));
    }
    // REX.W with the extension bits of a ModRM reg (r) and rm (b) operand.
    void rex_w(uint8_t reg, uint8_t rm) {
        put(static_cast<uint8_t>(0x48 | ((reg >> 3) << 2) | (rm >> 3)));
    }
    void rex_if(uint8_t reg, uint8_t rm) {
        if ((reg | rm) & 8)
            put(static_cast<uint8_t>(0x40 | ((reg >> 3) << 2) | (rm >> 3)));
    }
    uint8_t small_disp() { return static_cast<uint8_t>(-8 * int(1 + r.below(12))); }
    uint8_t field_disp() { return static_cast<uint8_t>(8 * r.below(10)); }

    // One instruction of the common mix; `chunk` is this function's number.
    void instruction(uint32_t chunk) {
        const uint8_t a = pick_reg(r), b = pick_reg(r);
        switch (r.below(23)) {
        case 20: // a sequence compilers emit again and again
        case 21:
        case 22: {
            static constexpr uint8_t idioms[8][8] = {
                {4, 0x48, 0x89, 0xdf},                   // mov %rbx, %rdi
                {5, 0x31, 0xc0, 0x5b, 0xc3},             // xor %eax, %eax; pop %rbx; ret
                {6, 0x48, 0x85, 0xc0, 0x74, 0x0c},       // test %rax, %rax; je
                {7, 0x48, 0x8b, 0x47, 0x08, 0x48, 0x85}, // mov 8(%rdi), %rax; test
                {4, 0x0f, 0x1f, 0x00},                   // nopl (%rax)
                {6, 0x48, 0x89, 0xe5, 0x41, 0x54},       // mov %rsp, %rbp; push %r12
                {5, 0x4c, 0x89, 0xe7, 0xe8},             // mov %r12, %rdi; call
                {6, 0xb8, 0xea, 0xff, 0xff, 0xff},       // mov $-22, %eax
            };
            const uint8_t *idiom = idioms[r.below(8)];
            for (uint8_t k = 1; k < idiom[0]; k++)
                put(idiom[k]);
            break;
        }
        case 0: // mov -disp(%rbp), %r64
        case 1:
            rex_w(a, 5);
            put(0x8b);
            put(static_cast<uint8_t>(0x45 | ((a & 7) << 3)));
            put(small_disp());
            break;
        case 2: // mov %r64, -disp(%rbp)
            rex_w(a, 5);
            put(0x89);
            put(static_cast<uint8_t>(0x45 | ((a & 7) << 3)));
            put(small_disp());
            break;
        case 3: // mov disp(%r64), %r64 (a structure field)
        case 4:
            if ((b & 7) == 4 || (b & 7) == 5)
                return instruction(chunk);
            rex_w(a, b);
            put(0x8b);
            put(static_cast<uint8_t>(0x40 | ((a & 7) << 3) | (b & 7)));
            put(field_disp());
            break;
        case 5: // mov %r64, %r64
        case 6:
            rex_w(b, a);
            put(0x89);
            put(static_cast<uint8_t>(0xc0 | ((b & 7) << 3) | (a & 7)));
            break;
        case 7: // test %r64, %r64; jcc short
            rex_w(a, a);
            put(0x85);
            put(static_cast<uint8_t>(0xc0 | ((a & 7) << 3) | (a & 7)));
            put(static_cast<uint8_t>(r.chance(160) ? 0x74 : 0x75));
            put(static_cast<uint8_t>(2 + r.below(24)));
            break;
        case 8: // cmp/add/sub/and $imm8, %r64
        {
            static constexpr uint8_t ops[4] = {7, 0, 5, 4};
            rex_w(0, a);
            put(0x83);
            put(static_cast<uint8_t>(0xc0 | (ops[r.below(4)] << 3) | (a & 7)));
            put(static_cast<uint8_t>(r.chance(128) ? r.below(8) : r.below(256)));
            break;
        }
        case 9: // call another function
        case 10: {
            const uint32_t target = popular_function(r) * BULK_CHUNK;
            const uint32_t here = chunk * BULK_CHUNK + pos + 5;
            put(0xe8);
            put32(target - here);
            break;
        }
        case 11: // mov $imm32, %r32 (mostly small constants)
            rex_if(0, a);
            put(static_cast<uint8_t>(0xb8 | (a & 7)));
            put32(r.chance(200) ? r.below(32) : r.next());
            break;
        case 12: // xor %r32, %r32
            rex_if(a, a);
            put(0x31);
            put(static_cast<uint8_t>(0xc0 | ((a & 7) << 3) | (a & 7)));
            break;
        case 13: // lea disp(%r64), %r64
            if ((b & 7) == 4)
                return instruction(chunk);
            rex_w(a, b);
            put(0x8d);
            put(static_cast<uint8_t>(0x40 | ((a & 7) << 3) | (b & 7)));
            put(field_disp());
            break;
        case 14: // movzbl disp(%r64), %r32
            if ((b & 7) == 4 || (b & 7) == 5)
                return instruction(chunk);
            rex_if(a, b);
            put(0x0f);
            put(0xb6);
            put(static_cast<uint8_t>(0x40 | ((a & 7) << 3) | (b & 7)));
            put(static_cast<uint8_t>(r.below(64)));
            break;
        case 15: // jmp/jcc near inside the function
            put(0x0f);
            put(static_cast<uint8_t>(0x84 + r.below(2)));
            put32(16 + r.below(96));
            break;
        case 16: // mov %r32, disp(%r64)
            if ((b & 7) == 4 || (b & 7) == 5)
                return instruction(chunk);
            rex_if(a, b);
            put(0x89);
            put(static_cast<uint8_t>(0x40 | ((a & 7) << 3) | (b & 7)));
            put(field_disp());
            break;
        case 17: // cmp %r64, %r64; jcc short
            rex_w(a, b);
            put(0x39);
            put(static_cast<uint8_t>(0xc0 | ((a & 7) << 3) | (b & 7)));
            put(static_cast<uint8_t>(0x72 + 2 * r.below(6)));
            put(static_cast<uint8_t>(2 + r.below(60)));
            break;
        default: // call through a structure: call *disp(%r64)
            if ((b & 7) == 4 || (b & 7) == 5)
                return instruction(chunk);
            rex_if(0, b);
            put(0xff);
            put(static_cast<uint8_t>(0x50 | (b & 7)));
            put(field_disp());
            break;
        }
    }

    // The 32-bit sign-extended site: an address as an immediate or as the
    // displacement of an indexed table load.
    void site_32s() {
        const uint8_t a = pick_reg(r);
        const bool to_data = r.chance(128);
        const uint32_t target =
            to_data ? r.below(BULK_RECORDS) * BULK_RECORD : popular_function(r) * BULK_CHUNK;
        if (r.chance(128)) { // mov $sym, %r64
            rex_w(0, a);
            put(0xc7);
            put(static_cast<uint8_t>(0xc0 | (a & 7)));
        } else { // mov sym(,%index,8), %r64 with a low index register (no REX.X)
            const uint8_t index = (a & 7) == 4 ? 0 : a & 7;
            rex_w(a, 0);
            put(0x8b);
            put(static_cast<uint8_t>(0x04 | ((a & 7) << 3)));
            put(static_cast<uint8_t>(0xc5 | (index << 3)));
        }
        s.site_32s(to_data ? DATA : TEXT, target);
        pos += 4;
    }

    // The inverse site: mov abs(%rip), %r32 for an absolute address.
    void site_inv(uint32_t chunk) {
        const uint8_t a = pick_reg(r);
        rex_if(a, 0);
        put(0x8b);
        put(static_cast<uint8_t>(0x05 | ((a & 7) << 3)));
        s.site_inv(static_cast<int32_t>(8 * (chunk % 512)));
        pos += 4;
    }
};

// Function `chunk`: exactly BULK_CHUNK bytes.
template <typename Sink> void emit_function(uint32_t chunk, Sink &s) {
    rng r{mix(chunk) | 1};
    code_writer<Sink> w{s, r};
    const unsigned saved = r.below(4);
    w.put(0x55); // push %rbp
    w.put(0x48);
    w.put(0x89);
    w.put(0xe5); // mov %rsp, %rbp
    for (unsigned i = 0; i < saved; i++) {
        w.put(0x41);
        w.put(static_cast<uint8_t>(0x54 + i)); // push %r12..
    }
    w.put(0x48);
    w.put(0x83);
    w.put(0xec);
    w.put(static_cast<uint8_t>(8 * (1 + r.below(8)))); // sub $n, %rsp

    // Space for the epilogue (at most 4 + 2 * 3 + 2 bytes) and some padding.
    const uint32_t body_end = BULK_CHUNK - 24 - r.below(48);
    const uint32_t site_at = 16 + r.below(body_end / 2);
    const bool inverse = chunk % BULK_INV_EVERY == 0;
    const uint32_t inv_at = body_end / 2 + r.below(body_end / 4);
    bool site_done = false, inv_done = !inverse;
    while (w.pos < body_end) {
        if (!site_done && w.pos >= site_at) {
            w.site_32s();
            site_done = true;
        } else if (!inv_done && w.pos >= inv_at) {
            w.site_inv(chunk);
            inv_done = true;
        } else {
            w.instruction(chunk);
        }
    }
    if (!site_done)
        w.site_32s();
    if (!inv_done)
        w.site_inv(chunk);

    w.put(0x48);
    w.put(0x83);
    w.put(0xc4);
    w.put(0x08); // add $8, %rsp
    for (unsigned i = saved; i-- > 0;) {
        w.put(0x41);
        w.put(static_cast<uint8_t>(0x5c + i)); // pop %r12..
    }
    w.put(0x5d); // pop %rbp
    w.put(0xc3); // ret
    while (w.pos < BULK_CHUNK)
        w.put(0xcc);
}

// Record `index`: exactly BULK_RECORD bytes.
template <typename Sink> void emit_record(uint32_t index, Sink &s) {
    rng r{mix(0x5eed0000000ull + index) | 1};
    uint32_t pos = 0;
    auto put = [&](uint8_t b) {
        s.put(b);
        pos++;
    };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            put(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto function_pointer = [&] {
        s.site_64(TEXT, popular_function(r) * BULK_CHUNK);
        pos += 8;
    };
    auto record_pointer = [&] {
        // Mostly a neighbour, as in lists and trees.
        uint32_t other =
            r.chance(192) ? (index + 1 + r.below(4)) % BULK_RECORDS : r.below(BULK_RECORDS);
        s.site_64(DATA, other * BULK_RECORD + 8 * r.below(4));
        pos += 8;
    };
    function_pointer();                     // 0: open
    function_pointer();                     // 8: release
    put32(r.chance(200) ? 0 : r.below(16)); // 16: flags
    put32(index);                           // 20: id
    record_pointer();                       // 24: next
    // 32: name, "item_" and the index in decimal, NUL-padded to 32 bytes.
    const char prefix[] = "item_";
    for (unsigned i = 0; prefix[i]; i++)
        put(static_cast<uint8_t>(prefix[i]));
    char digits[10];
    unsigned n = 0;
    for (uint32_t v = index; n == 0 || v; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    while (n)
        put(static_cast<uint8_t>(digits[--n]));
    while (pos < 64)
        put(0);
    function_pointer(); // 64: handler
    // 72: counters and limits, mostly zero.
    while (pos < 120)
        put(r.chance(224) ? 0 : static_cast<uint8_t>(r.below(256)));
    record_pointer(); // 120: parent
    while (pos < BULK_RECORD)
        put(r.chance(240) ? 0 : static_cast<uint8_t>(r.below(8)));
}

} // namespace bulk
