// The few host system calls the freestanding self-test makes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sys {

inline long call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    long ret;
    // The syscall instruction overwrites rcx with the return address and r11 with the flags, so
    // the fourth argument travels in r10. No constraint letter names r8 to r10, hence the register
    // variables.
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return ret;
}

constexpr long WRITE = 1, OPEN = 2, CLOSE = 3, FSTAT = 5, MMAP = 9, MUNMAP = 11, ARCH_PRCTL = 158,
               EXIT_GROUP = 231;
constexpr long ARCH_SET_FS = 0x1002, ARCH_GET_FS = 0x1003;
constexpr long PROT_READ = 1, PROT_WRITE = 2, PROT_EXEC = 4;
constexpr long MAP_PRIVATE = 2, MAP_ANONYMOUS = 0x20;
constexpr size_t STAT_SIZE_OFFSET = 48; // st_size in struct stat
constexpr size_t STAT_BYTES = 144;

inline void *map_anonymous(size_t len, long prot) {
    long r = call(MMAP, 0, static_cast<long>(len), prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The kernel reports errors as -4095 to -1, so -12 becomes nullptr, while other values, even
    // negative ones, count as addresses.
    return r < 0 && r > -4096 ? nullptr : reinterpret_cast<void *>(r);
}

} // namespace sys
