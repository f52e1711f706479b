// Freestanding self-test of the image's zstd glue, run as a static PIE that
// nothing relocates: it applies its own fix-ups, decompresses the real
// payload with the library in a static context and compares the result with
// the expected bytes (argv[1]); then it copies itself elsewhere, unmaps the
// original, relocates again and repeats, which fails if any pointer still
// refers to the old place.
#define ZSTD_STATIC_LINKING_ONLY
#include "image/image_layout.h"
#include "loader/self_reloc.h"
#include "loader/zstd_env.h"
#include "tests/unit/loader/host_syscalls.h"

#include <zstd.h>

extern "C" {
extern __attribute__((visibility("hidden"))) const uint32_t payload_sizes[2];
int selftest_main(uint64_t *stack);
}

namespace {

size_t text_length(const char *s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

void say(const char *s) {
    sys::call(sys::WRITE, 1, reinterpret_cast<long>(s), text_length(s));
}

[[noreturn]] void finish(int status, const char *message) {
    say(message);
    sys::call(sys::EXIT_GROUP, status);
    __builtin_unreachable();
}

struct expected_bytes {
    const uint8_t *data;
    size_t size;
};

expected_bytes map_expected(const char *path) {
    long fd = sys::call(sys::OPEN, reinterpret_cast<long>(path), 0);
    if (fd < 0)
        finish(1, "FAIL: cannot open the expected bytes\n");
    alignas(8) uint8_t st[sys::STAT_BYTES];
    if (sys::call(sys::FSTAT, fd, reinterpret_cast<long>(st)) != 0)
        finish(1, "FAIL: fstat\n");
    size_t size = *reinterpret_cast<int64_t *>(st + sys::STAT_SIZE_OFFSET);
    long p =
        sys::call(sys::MMAP, 0, static_cast<long>(size), sys::PROT_READ, sys::MAP_PRIVATE, fd, 0);
    sys::call(sys::CLOSE, fd);
    if (p < 0 && p > -4096)
        finish(1, "FAIL: cannot map the expected bytes\n");
    return {reinterpret_cast<const uint8_t *>(p), size};
}

void decompress_and_compare(const expected_bytes &want) {
    const size_t length = payload_sizes[0], size = payload_sizes[1];
    if (static_cast<size_t>(_payload_end - _payload_start) != length || want.size != size)
        finish(1, "FAIL: payload sizes disagree\n");

    void *workspace = sys::map_anonymous(ZSTD_estimateDCtxSize(), sys::PROT_READ | sys::PROT_WRITE);
    uint8_t *out =
        static_cast<uint8_t *>(sys::map_anonymous(size, sys::PROT_READ | sys::PROT_WRITE));
    if (!workspace || !out)
        finish(1, "FAIL: out of memory\n");

    uint64_t fs = zstd_canary_enter();
    ZSTD_DCtx *ctx = ZSTD_initStaticDCtx(workspace, ZSTD_estimateDCtxSize());
    size_t frame = ctx ? ZSTD_findFrameCompressedSize(_payload_start, length) : 0;
    size_t got = 0;
    const char *error = nullptr;
    if (!ctx) {
        error = "no context in the workspace";
    } else if (ZSTD_isError(frame)) {
        error = ZSTD_getErrorName(frame);
    } else {
        got = ZSTD_decompressDCtx(ctx, out, size, _payload_start, frame);
        if (ZSTD_isError(got))
            error = ZSTD_getErrorName(got);
    }
    zstd_canary_leave(fs);
    if (error) {
        say("FAIL: ");
        say(error);
        finish(1, "\n");
    }
    if (frame != length - 4 || got != size)
        finish(1, "FAIL: wrong frame or output length\n");
    for (size_t i = 0; i < size; i++)
        if (out[i] != want.data[i])
            finish(1, "FAIL: decompressed bytes differ from the expected ones\n");
    sys::call(sys::MUNMAP, reinterpret_cast<long>(out), static_cast<long>(size));
    sys::call(sys::MUNMAP, reinterpret_cast<long>(workspace),
              static_cast<long>(ZSTD_estimateDCtxSize()));
}

// Runs in the copy; never returns (the original code is gone).
[[noreturn]] void second_stage(const expected_bytes *want, uint64_t old_base, uint64_t size) {
    sys::call(sys::MUNMAP, static_cast<long>(old_base), static_cast<long>(size));
    if (self_relocate() != 0)
        finish(1, "FAIL: self_relocate in the copy\n");
    decompress_and_compare(*want);
    finish(0, "PASS: payload decompressed before and after the move\n");
}

} // namespace

// The image's fatal-error path, as the decompressor's stack check reaches it.
extern "C" [[noreturn]] void fatal_error(const char *msg) {
    say(msg);
    finish(1, "\nFAIL: fatal error\n");
}

// The image's memcpy reports an unsafe overlap through the console; here it
// goes to standard output.
extern "C" void print_warning(const char *msg) {
    say(msg);
    say("\n");
}

int selftest_main(uint64_t *stack) {
    if (self_relocate() != 0)
        finish(1, "FAIL: self_relocate\n");
    if (self_relocate() != 0) // same base: nothing to do
        finish(1, "FAIL: second self_relocate\n");
    if (stack[0] < 2)
        finish(2, "usage: zstd_selftest <expected-bytes>\n");
    expected_bytes want = map_expected(reinterpret_cast<const char *>(stack[2]));
    decompress_and_compare(want);

    const uint64_t base = reinterpret_cast<uint64_t>(_head);
    const uint64_t size = reinterpret_cast<uint64_t>(_image_end) - base;
    auto *copy = static_cast<uint8_t *>(
        sys::map_anonymous(size, sys::PROT_READ | sys::PROT_WRITE | sys::PROT_EXEC));
    if (!copy)
        finish(1, "FAIL: no memory for the copy\n");
    for (uint64_t i = 0; i < size; i++)
        copy[i] = reinterpret_cast<const uint8_t *>(base)[i];
    auto entry = reinterpret_cast<void (*)(const expected_bytes *, uint64_t, uint64_t)>(
        copy + (reinterpret_cast<uint64_t>(&second_stage) - base));
    entry(&want, base, size);
    return 1;
}
