// unpack_load_relocate against the bare decoder call on the same frame, for
// the build's payload and the kernel-scale one. On a shared machine the two
// are timed in alternation (A, B, A, B, ...) and compared pair by pair, so a
// slow stretch of the machine slows both halves of the pairs it falls on;
// the median of the per-pair ratios and its spread are printed, with the
// decoder's own throughput. Each pair is followed by the two remaining steps
// alone on the decoder's output (segment move, relocation walk), whose cost
// beside the decoder is printed the same way.
//
//   bench_unpack [--pairs N]    (default: 401 for the small payload, 41 for
//                                the kernel-scale one)
#include "loader/unpack.h"

#include "base/console.h"
#include "loader/boot_heap.h"
#include "loader/elf64.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint64_t OUTPUT = 0x1000000;
constexpr uint64_t DELTA = 0x200000;

using clock_type = std::chrono::steady_clock;

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The "#define NAME VALUE" lines of a payload_info.h.
std::map<std::string, uint64_t> read_info(const std::string &path) {
    std::map<std::string, uint64_t> v;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        char name[64];
        unsigned long long value;
        if (std::sscanf(line.c_str(), "#define %63s %lli", name, &value) == 2)
            v[name] = value;
    }
    return v;
}

struct payload {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t frame_length = 0;
    payload_layout layout{};
};

payload load_payload(const std::string &name, const std::string &bin, const std::string &info) {
    payload p{name, read_bytes(bin)};
    auto v = read_info(info);
    if (p.bytes.size() != v.at("PAYLOAD_LENGTH"))
        throw std::runtime_error(bin + ": length differs from " + info);
    p.frame_length = ZSTD_findFrameCompressedSize(p.bytes.data(), p.bytes.size());
    if (ZSTD_isError(p.frame_length))
        throw std::runtime_error(bin + ": no zstd frame");
    p.layout = payload_layout{p.bytes.data(), static_cast<uint32_t>(v.at("PAYLOAD_LENGTH")),
                              static_cast<uint32_t>(v.at("PAYLOAD_DECOMPRESSED_SIZE")),
                              v.at("CORE_MEM_SIZE"), v.at("CORE_RELOC_BOUND")};
    return p;
}

template <typename F> double seconds(F &&f) {
    auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    double at = q * double(v.size() - 1);
    size_t i = static_cast<size_t>(at);
    double frac = at - double(i);
    return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
}

void print_ratio(const char *what, const std::vector<double> &r) {
    std::printf("  %-44s median %.4fx  quartiles %.4f..%.4f  range %.4f..%.4f\n", what,
                quantile(r, 0.5), quantile(r, 0.25), quantile(r, 0.75), quantile(r, 0),
                quantile(r, 1));
}

void bench(const payload &p, unsigned pairs) {
    const uint64_t size = p.layout.decompressed_size;
    std::vector<uint8_t> region(std::max<uint64_t>(size, p.layout.core_memory_size));
    std::vector<uint8_t> workspace(ZSTD_estimateDCtxSize());
    phys_fake_reset();
    phys_fake_map(OUTPUT, region.data(), region.size());
    payload_fake_set(p.layout);
    boot_heap_start = nullptr;
    ZSTD_DCtx *dctx = ZSTD_initStaticDCtx(workspace.data(), workspace.size());
    if (!dctx)
        throw std::runtime_error("no decoder context");
    const core_buffer core{region.data(), size, region.size()};

    std::vector<double> whole, bare, ratio, move_share, reloc_share;
    int64_t entry = 0;
    size_t produced = 0;
    // One unmeasured round first: page faults on the region and cold caches.
    for (unsigned i = 0; i <= pairs; i++) {
        double a =
            seconds([&] { entry = unpack_load_relocate(OUTPUT, OUTPUT + DELTA, fatal_error); });
        double b = seconds([&] {
            produced =
                ZSTD_decompressDCtx(dctx, region.data(), size, p.bytes.data(), p.frame_length);
        });
        if (entry < 0 || produced != size)
            throw std::runtime_error(p.name + ": unpacking failed");
        double m = seconds([&] { load_elf_segments(core); });
        double r = seconds([&] { apply_relocations(core, p.layout.reloc_bound, DELTA); });
        if (i == 0)
            continue;
        whole.push_back(a);
        bare.push_back(b);
        ratio.push_back(a / b);
        move_share.push_back(m / b);
        reloc_share.push_back(r / b);
    }
    const double decoder = quantile(bare, 0.5);
    std::printf("%s: %zu bytes -> %llu bytes, %u pairs\n", p.name.c_str(), p.bytes.size(),
                static_cast<unsigned long long>(size), pairs);
    std::printf("  ZSTD_decompressDCtx: median %.3f ms, %.0f MB/s of output\n", decoder * 1e3,
                double(size) / decoder / 1e6);
    std::printf("  unpack_load_relocate: median %.3f ms\n", quantile(whole, 0.5) * 1e3);
    print_ratio("unpack_load_relocate / ZSTD_decompressDCtx", ratio);
    print_ratio("segment move (load_elf_segments) / decoder", move_share);
    print_ratio("relocation walk (apply_relocations) / decoder", reloc_share);
    if (p.name == "kernel-scale")
        std::printf("  target at kernel scale: median <= 1.05x\n");
}

} // namespace

int main(int argc, char **argv) {
    unsigned pairs = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
            pairs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            std::fprintf(stderr, "usage: %s [--pairs N]\n", argv[0]);
            return 2;
        }
    }
    try {
        bench(load_payload("payload", PAYLOAD_BIN, PAYLOAD_INFO_H), pairs ? pairs : 401);
        bench(load_payload("kernel-scale", KSCALE_PAYLOAD_BIN, KSCALE_PAYLOAD_INFO_H),
              pairs ? pairs : 41);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_unpack: %s\n", e.what());
        return 1;
    }
    return 0;
}
