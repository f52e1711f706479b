// unpack_load_relocate on the build's payload against the bare decoder call
// on the same frame and a memcpy of the decompressed size. Prints the ratios;
// the unpacker should stay within 1.10x of the decoder.
#include "loader/unpack.h"

#include "loader/boot_heap.h"
#include "loader/console.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/loader/payload_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr uint64_t OUTPUT = 0x1000000;

payload_file payload;
std::vector<uint8_t> region;
std::vector<uint8_t> workspace;
std::vector<uint8_t> copy_source;

void bench_unpack_load_relocate(benchmark::State &state) {
    phys_fake_reset();
    phys_fake_map(OUTPUT, region.data(), region.size());
    payload_fake_set(payload.layout(payload.bytes.data()));
    boot_heap_start = nullptr;
    for (auto _ : state) {
        int64_t entry = unpack_load_relocate(OUTPUT, KERNEL_LINK_PHYS + 0x200000, fatal_error);
        benchmark::DoNotOptimize(entry);
    }
}

void bench_zstd_decompress(benchmark::State &state) {
    ZSTD_DCtx *dctx = ZSTD_initStaticDCtx(workspace.data(), workspace.size());
    for (auto _ : state) {
        size_t n = ZSTD_decompressDCtx(dctx, region.data(), payload.unpacked.size(),
                                       payload.bytes.data(), payload.frame_length);
        benchmark::DoNotOptimize(n);
    }
}

// What any one-shot caller pays: a fresh context in the workspace (the
// library probes the processor there), then the same decompression.
void bench_zstd_init_and_decompress(benchmark::State &state) {
    for (auto _ : state) {
        ZSTD_DCtx *dctx = ZSTD_initStaticDCtx(workspace.data(), workspace.size());
        size_t n = ZSTD_decompressDCtx(dctx, region.data(), payload.unpacked.size(),
                                       payload.bytes.data(), payload.frame_length);
        benchmark::DoNotOptimize(n);
    }
}

void bench_memcpy(benchmark::State &state) {
    for (auto _ : state) {
        std::memcpy(region.data(), copy_source.data(), copy_source.size());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(bench_unpack_load_relocate)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_zstd_decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_zstd_init_and_decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_memcpy)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration)
                seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    payload = read_payload_file(PAYLOAD_BIN);
    region.assign(std::max<uint64_t>(payload.unpacked.size(), CORE_MEM_SIZE), 0);
    workspace.resize(ZSTD_estimateDCtxSize());
    copy_source = payload.unpacked;

    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double unpack = reporter.seconds["bench_unpack_load_relocate"];
    double zstd = reporter.seconds["bench_zstd_decompress"];
    double zstd_init = reporter.seconds["bench_zstd_init_and_decompress"];
    double copy = reporter.seconds["bench_memcpy"];
    if (zstd > 0 && copy > 0) {
        std::printf("\npayload: %zu bytes -> %zu bytes\n", payload.bytes.size(),
                    payload.unpacked.size());
        std::printf("unpack_load_relocate / ZSTD_decompressDCtx = %.3fx (target <= 1.10x)\n",
                    unpack / zstd);
        std::printf("unpack_load_relocate / (ZSTD_initStaticDCtx + ZSTD_decompressDCtx) = %.3fx\n",
                    unpack / zstd_init);
        std::printf("ZSTD_decompressDCtx / memcpy             = %.3fx\n", zstd / copy);
        std::printf("unpack_load_relocate / memcpy            = %.3fx\n", unpack / copy);
    }
    benchmark::Shutdown();
    return 0;
}
