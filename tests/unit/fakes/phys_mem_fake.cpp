// Fixture physical memory: the registered buffers and the lookups that resolve a physical range to
// one of them.
#include "tests/unit/fakes/phys_mem_fake.h"

#include <map>
#include <memory>

namespace {
struct region {
    unsigned char *mem;
    size_t len;
};
std::map<uint64_t, region> regions;
std::vector<std::unique_ptr<unsigned char[]>> owned;
} // namespace

void phys_fake_map(uint64_t addr, void *mem, size_t len) {
    regions[addr] = region{static_cast<unsigned char *>(mem), len};
}

unsigned char *phys_fake_alloc(uint64_t addr, size_t len) {
    owned.emplace_back(new unsigned char[len]());
    phys_fake_map(addr, owned.back().get(), len);
    return owned.back().get();
}

void phys_fake_reset() {
    regions.clear();
    owned.clear();
}

extern "C" void *phys_ptr(uint64_t addr, uint64_t len) {
    auto it = regions.upper_bound(addr);
    if (it == regions.begin())
        return nullptr;
    --it;
    uint64_t off = addr - it->first;
    if (off > it->second.len || len > it->second.len - off)
        return nullptr;
    return it->second.mem + off;
}
