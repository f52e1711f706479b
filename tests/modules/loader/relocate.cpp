// Applies one x86-64 relocation of a module, refusing values that do not fit.
#include "loader/relocate.h"

#include "tools/elf64_reader.h"

#include <elf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The value is printed as 64 unsigned bits, so -1 appears as 0xffffffffffffffff.
int overflow(uint32_t type, int64_t value, std::string &error) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s value %#llx does not fit", elf_reloc_name(type),
                  static_cast<unsigned long long>(value));
    error = buf;
    return -ENOEXEC;
}

bool fits_s32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

} // namespace

int apply_relocation(uint32_t type, void *place, uint64_t P, uint64_t S, int64_t A,
                     std::string &error) {
    // Unsigned arithmetic wraps, so a negative addend subtracts: S = 0x1000 and A = -4 give 0xffc.
    uint64_t value = S + static_cast<uint64_t>(A);
    switch (type) {
    case R_X86_64_64:
        // Copied bytewise, since a relocated field in code need not be aligned.
        std::memcpy(place, &value, 8);
        return 0;
    case R_X86_64_32: {
        // A sum below 0 has wrapped to a huge value and is refused here too.
        if (value > UINT32_MAX)
            return overflow(type, static_cast<int64_t>(value), error);
        auto v = static_cast<uint32_t>(value);
        std::memcpy(place, &v, 4);
        return 0;
    }
    case R_X86_64_32S: {
        auto sv = static_cast<int64_t>(value);
        if (!fits_s32(sv))
            return overflow(type, sv, error);
        auto v = static_cast<int32_t>(sv);
        std::memcpy(place, &v, 4);
        return 0;
    }
    case R_X86_64_PC32:
    case R_X86_64_PLT32: {
        // With S = 0x2000, A = -4 and P = 0x1010 the field gets 0x1ffc - 0x1010 = 0xfec; a target
        // before P gives a negative distance.
        auto sv = static_cast<int64_t>(value - P);
        if (!fits_s32(sv))
            return overflow(type, sv, error);
        auto v = static_cast<int32_t>(sv);
        std::memcpy(place, &v, 4);
        return 0;
    }
    default:
        error = "relocation type " + std::to_string(type) + " is not supported";
        return -ENOEXEC;
    }
}
