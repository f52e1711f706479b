// Maps and protects the test loader's module memory below 2 GiB.
#include "loader/low_memory.h"

#include <cerrno>
#include <sys/mman.h>

namespace {
int live;
}

int map_low(size_t size, low_mapping &out) {
    out = {};
    size = (size + page_size - 1) & ~(page_size - 1);
    // mmap refuses a length of zero, so an empty request still gets one page.
    if (size == 0)
        size = page_size;
    void *p =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        return -ENOMEM;
    auto addr = reinterpret_cast<uintptr_t>(p);
    // The end is exclusive, so a mapping may finish exactly at low_limit.
    if (addr + size > low_limit) {
        munmap(p, size);
        return -ENOMEM;
    }
    out.base = static_cast<uint8_t *>(p);
    out.size = size;
    ++live;
    return 0;
}

void unmap_low(low_mapping &m) {
    if (!m.base)
        return;
    munmap(m.base, m.size);
    // Clearing base turns a repeated call into a no-op, which keeps live from being decremented
    // twice for one mapping.
    m = {};
    --live;
}

int protect_low(const low_mapping &m, size_t offset, size_t size, bool write, bool exec) {
    // An empty range succeeds without a system call.
    if (size == 0)
        return 0;
    int prot = PROT_READ | (write ? PROT_WRITE : 0) | (exec ? PROT_EXEC : 0);
    return mprotect(m.base + offset, size, prot) == 0 ? 0 : -errno;
}

int low_mappings_live() {
    return live;
}
