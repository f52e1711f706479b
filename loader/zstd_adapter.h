// Thin adapter over the zstd decoder: each operation forwards to one
// facility of the library's static-linking interface. The loader's own flow
// calls the library directly; this is the decoder's interface for others.
// Sizes come from the library itself, so they match the linked version.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY
#include <stddef.h>
#include <zstd.h>

struct zsa_allocator {
    void *(*alloc)(void *opaque, size_t size);
    void (*free)(void *opaque, void *address);
    void *opaque;
};

extern "C" {
// Error convention: a result above 2^64 - 120 is an error whose negation is
// the error code.
int zsa_is_error(size_t result);
int zsa_error_code(size_t result);         // 0 when not an error
const char *zsa_error_text(size_t result); // null when not an error

size_t zsa_context_workspace_size(void);
// Null unless both routines are given; the context keeps the allocator.
ZSTD_DCtx *zsa_context_create(zsa_allocator allocator);
size_t zsa_context_free(ZSTD_DCtx *context);
// Context inside a caller's workspace (8-byte aligned); null for a null or
// unusable workspace.
ZSTD_DCtx *zsa_context_init(void *workspace, size_t size);

// Dictionary object that references the caller's bytes; null on error or
// without a complete allocator.
ZSTD_DDict *zsa_dict_create_by_reference(const void *dictionary, size_t size,
                                         zsa_allocator allocator);
size_t zsa_dict_free(ZSTD_DDict *dictionary);

// One-shot decompression of all frames in the source.
size_t zsa_decompress(ZSTD_DCtx *context, void *destination, size_t capacity, const void *source,
                      size_t size);
size_t zsa_decompress_with_dict(ZSTD_DCtx *context, void *destination, size_t capacity,
                                const void *source, size_t size, const ZSTD_DDict *dictionary);

size_t zsa_stream_workspace_size(size_t max_window);
// Streaming context inside a workspace (the window is not used); null for
// a null workspace.
ZSTD_DStream *zsa_stream_init(size_t max_window, void *workspace, size_t size);
// Resets the streaming stages; returns the input size to start with.
size_t zsa_stream_reset(ZSTD_DStream *context);
size_t zsa_stream_decompress(ZSTD_DStream *context, ZSTD_outBuffer *output, ZSTD_inBuffer *input);

size_t zsa_frame_compressed_size(const void *source, size_t size);
size_t zsa_frame_header(ZSTD_frameHeader *header, const void *source, size_t size);
}
