// Refusing definitions of the entry points through which the static zstd
// library's frame decoder reaches its decoders of the old frame formats
// (v0.5 to v0.7). The payload maker writes only standard frames, so the
// image has no use for those decoders; with these definitions linked ahead of
// libzstd.a, the archive's legacy objects are never pulled into the link.
//
// A frame with an old magic number then fails as a corrupted one: sizing it
// reports corruption before anything is written, one-shot and streaming
// decompression report corruption, and no content size is known. Contexts
// are a token that owns nothing, so the library may free it freely.
#include <stddef.h>
#include <zstd_errors.h>

namespace {
constexpr size_t CORRUPTED = size_t(0) - ZSTD_error_corruption_detected;
// What the library's frame-size record holds for "no decompressed bound".
constexpr unsigned long long CONTENT_SIZE_ERROR = 0ull - 2;

struct refused_context {
    char unused;
};
refused_context token;
} // namespace

#define LEGACY_REFUSAL(v)                                                                          \
    void ZSTD##v##_findFrameSizeInfoLegacy(const void *, size_t, size_t *compressed_size,          \
                                           unsigned long long *decompressed_bound) {               \
        *compressed_size = CORRUPTED;                                                              \
        *decompressed_bound = CONTENT_SIZE_ERROR;                                                  \
    }                                                                                              \
    size_t ZSTD##v##_getFrameParams(void *, const void *, size_t) {                                \
        return CORRUPTED;                                                                          \
    }                                                                                              \
    void *ZSTD##v##_createDCtx(void) {                                                             \
        return &token;                                                                             \
    }                                                                                              \
    size_t ZSTD##v##_freeDCtx(void *) {                                                            \
        return 0;                                                                                  \
    }                                                                                              \
    size_t ZSTD##v##_decompress_usingDict(void *, void *, size_t, const void *, size_t,            \
                                          const void *, size_t) {                                  \
        return CORRUPTED;                                                                          \
    }                                                                                              \
    void *ZBUFF##v##_createDCtx(void) {                                                            \
        return &token;                                                                             \
    }                                                                                              \
    size_t ZBUFF##v##_freeDCtx(void *) {                                                           \
        return 0;                                                                                  \
    }                                                                                              \
    size_t ZBUFF##v##_decompressInitDictionary(void *, const void *, size_t) {                     \
        return CORRUPTED;                                                                          \
    }                                                                                              \
    /* Nothing written, nothing read: the caller adds both counts. */                              \
    size_t ZBUFF##v##_decompressContinue(void *, void *, size_t *written, const void *,            \
                                         size_t *consumed) {                                       \
        *written = 0;                                                                              \
        *consumed = 0;                                                                             \
        return CORRUPTED;                                                                          \
    }

extern "C" {
LEGACY_REFUSAL(v05)
LEGACY_REFUSAL(v06)
LEGACY_REFUSAL(v07)
}
