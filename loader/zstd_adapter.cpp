// The thin adapter over the zstd decoder's operations.
#include "loader/zstd_adapter.h"

namespace {

// Given neither function, the library would fall back to its own default allocator, so both must
// be present. `opaque` may be null, as it is only handed through.
bool complete(const zsa_allocator &a) {
    return a.alloc && a.free;
}

ZSTD_customMem custom_mem(const zsa_allocator &a) {
    return {a.alloc, a.free, a.opaque};
}

} // namespace

extern "C" {

int zsa_is_error(size_t result) {
    return ZSTD_isError(result) ? 1 : 0;
}

// The library returns an error as the negated code in a size_t, so 2^64 - 20 gives 20; any other
// result gives 0.
int zsa_error_code(size_t result) {
    return ZSTD_isError(result) ? static_cast<int>(0 - result) : 0;
}

// Null for success, where the library itself would return a "no error" text.
const char *zsa_error_text(size_t result) {
    return ZSTD_isError(result) ? ZSTD_getErrorName(result) : nullptr;
}

size_t zsa_context_workspace_size(void) {
    return ZSTD_estimateDCtxSize();
}

ZSTD_DCtx *zsa_context_create(zsa_allocator allocator) {
    if (!complete(allocator))
        return nullptr;
    return ZSTD_createDCtx_advanced(custom_mem(allocator));
}

size_t zsa_context_free(ZSTD_DCtx *context) {
    return ZSTD_freeDCtx(context);
}

// The context lives inside the workspace, which must outlast it and is released by its owner, not
// through zsa_context_free.
ZSTD_DCtx *zsa_context_init(void *workspace, size_t size) {
    if (!workspace)
        return nullptr;
    return ZSTD_initStaticDCtx(workspace, size);
}

ZSTD_DDict *zsa_dict_create_by_reference(const void *dictionary, size_t size,
                                         zsa_allocator allocator) {
    if (!complete(allocator))
        return nullptr;
    // By reference means the dictionary bytes are not copied: they must stay in place and
    // unchanged until zsa_dict_free.
    return ZSTD_createDDict_advanced(dictionary, size, ZSTD_dlm_byRef, ZSTD_dct_auto,
                                     custom_mem(allocator));
}

size_t zsa_dict_free(ZSTD_DDict *dictionary) {
    return ZSTD_freeDDict(dictionary);
}

size_t zsa_decompress(ZSTD_DCtx *context, void *destination, size_t capacity, const void *source,
                      size_t size) {
    return ZSTD_decompressDCtx(context, destination, capacity, source, size);
}

size_t zsa_decompress_with_dict(ZSTD_DCtx *context, void *destination, size_t capacity,
                                const void *source, size_t size, const ZSTD_DDict *dictionary) {
    return ZSTD_decompress_usingDDict(context, destination, capacity, source, size, dictionary);
}

size_t zsa_stream_workspace_size(size_t max_window) {
    return ZSTD_estimateDStreamSize(max_window);
}

// The first argument is ignored: the workspace size alone limits the window, so it should come
// from zsa_stream_workspace_size for the largest window expected.
ZSTD_DStream *zsa_stream_init(size_t, void *workspace, size_t size) {
    if (!workspace)
        return nullptr;
    return ZSTD_initStaticDStream(workspace, size);
}

size_t zsa_stream_reset(ZSTD_DStream *context) {
    return ZSTD_initDStream(context);
}

// Progress is kept in the `pos` fields of both buffers. 0 means a frame is complete and flushed;
// another non-error value means the call must be repeated.
size_t zsa_stream_decompress(ZSTD_DStream *context, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
    return ZSTD_decompressStream(context, output, input);
}

// Measures the first frame only, so bytes after it do not count.
size_t zsa_frame_compressed_size(const void *source, size_t size) {
    return ZSTD_findFrameCompressedSize(source, size);
}

// 0 means the header was filled in; a positive non-error result is the number of source bytes
// needed to try again.
size_t zsa_frame_header(ZSTD_frameHeader *header, const void *source, size_t size) {
    return ZSTD_getFrameHeader(header, source, size);
}
}
