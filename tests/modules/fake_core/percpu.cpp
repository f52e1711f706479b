// Two simulated CPUs and their per-CPU space.
//
// Each CPU has an arena; a per-CPU pointer is an address in CPU 0's arena,
// and CPU n's copy lies at the same place in arena n. Module code finds its
// CPU's offset by reading this_cpu_off through %gs, so the GS base of the
// running CPU is set such that %gs:&this_cpu_off is the first word of its
// arena, which holds the arena's distance from arena 0.
#include "fake_internal.h"

#include "vorna/percpu.h"

#include <asm/prctl.h>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
unsigned long this_cpu_off = 0;
}

namespace fake {
namespace {

constexpr size_t arena_size = 1 << 20;
// The offset word, then room before the first object.
constexpr size_t arena_header = 64;

uint8_t *arenas[cpu_count];
size_t arena_used = arena_header;
std::map<const void *, size_t> live;
int running_cpu;

void map_arenas() {
    if (arenas[0])
        return;
    for (auto &a : arenas) {
        void *p =
            mmap(nullptr, arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            internal::fatal("cannot map a per-CPU arena");
        a = static_cast<uint8_t *>(p);
        // The GS base is the arena minus &this_cpu_off and must be a user
        // address.
        if (reinterpret_cast<uintptr_t>(a) <= reinterpret_cast<uintptr_t>(&this_cpu_off))
            internal::fatal("per-CPU arena lies below this_cpu_off");
    }
}

unsigned long offset_of(int cpu) {
    return reinterpret_cast<uintptr_t>(arenas[cpu]) - reinterpret_cast<uintptr_t>(arenas[0]);
}

} // namespace

void set_cpu(int cpu) {
    if (cpu < 0 || cpu >= cpu_count)
        internal::fatal("no CPU " + std::to_string(cpu));
    map_arenas();
    uintptr_t base =
        reinterpret_cast<uintptr_t>(arenas[cpu]) - reinterpret_cast<uintptr_t>(&this_cpu_off);
    if (syscall(SYS_arch_prctl, ARCH_SET_GS, base) != 0)
        internal::fatal("cannot set the GS base");
    running_cpu = cpu;
}

int current_cpu() {
    return running_cpu;
}

void run_on_cpu(int cpu, const std::function<void()> &fn) {
    int was = running_cpu;
    set_cpu(cpu);
    fn();
    set_cpu(was);
}

void *per_cpu_ptr(const void *pcp, int cpu) {
    return const_cast<uint8_t *>(static_cast<const uint8_t *>(pcp)) + offset_of(cpu);
}

void *alloc_percpu(size_t size) {
    map_arenas();
    if (fault("alloc"))
        return nullptr;
    size_t aligned = (size + 15) & ~size_t(15);
    if (aligned > arena_size - arena_used)
        return nullptr;
    uint8_t *p = arenas[0] + arena_used;
    for (int c = 0; c < cpu_count; ++c)
        std::memset(per_cpu_ptr(p, c), 0, aligned);
    arena_used += aligned;
    live[p] = size;
    return p;
}

void free_percpu(const void *pcp) {
    if (pcp && !live.erase(pcp))
        violation("free of an unknown per-CPU object");
}

namespace internal {

void reset_percpu() {
    map_arenas();
    for (int c = 0; c < cpu_count; ++c) {
        std::memset(arenas[c], 0, arena_used);
        *reinterpret_cast<unsigned long *>(arenas[c]) = offset_of(c);
    }
    arena_used = arena_header;
    live.clear();
    set_cpu(0);
}

void leftovers_percpu(leftover_list &out) {
    for (const auto &[p, size] : live)
        out.push_back(format("per-CPU object of %zu bytes", size));
}

} // namespace internal
} // namespace fake
