// The decoder adapter over the host build of the same zstd library.
#include "loader/zstd_adapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Checks the zsa_ wrappers against frames that zstd itself compresses from one fixed input. Error
// values, contexts, streams, dictionaries and allocators are each tried, and refused set-ups must
// come back as null pointers. Decompression runs either in a workspace the caller sized and owns,
// or on heap memory through the counting allocator, whose counter is global and so must be zeroed
// before a test counts with it. Each round trip must give back the input byte for byte.
std::vector<uint8_t> sample_input() {
    std::vector<uint8_t> v(200000);
    uint32_t x = 12345;
    for (size_t i = 0; i < v.size(); i++) {
        x = x * 1103515245 + 12345;
        // Seven letters, a to g, taken from the generator's higher bits: the data compresses, yet
        // is the same on every run.
        v[i] = static_cast<uint8_t>((x >> 16) % 7 + 'a');
    }
    return v;
}

std::vector<uint8_t> compress(const std::vector<uint8_t> &in, bool checksum) {
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum);
    std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
    size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

int allocations;
void *counting_alloc(void *, size_t size) {
    allocations++;
    return std::malloc(size);
}
void counting_free(void *, void *p) {
    std::free(p);
}
const zsa_allocator heap{counting_alloc, counting_free, nullptr};

TEST(ZstdAdapter, ErrorConvention) {
    // Errors sit at the very top of the size_t range, so the code is the value negated:
    // size_t(-10) gives 10.
    const size_t wrong_magic = static_cast<size_t>(-10);
    EXPECT_EQ(zsa_is_error(wrong_magic), 1);
    EXPECT_EQ(zsa_error_code(wrong_magic), 10);
    EXPECT_NE(zsa_error_text(wrong_magic), nullptr);
    EXPECT_EQ(zsa_is_error(static_cast<size_t>(-120)), 0); // the edge is not an error
    for (size_t ok : {size_t(0), size_t(12345)}) {
        EXPECT_EQ(zsa_is_error(ok), 0);
        EXPECT_EQ(zsa_error_code(ok), 0);
        EXPECT_EQ(zsa_error_text(ok), nullptr);
    }
}

TEST(ZstdAdapter, StaticContextDecompressesAFrameAndFindsItsEnd) {
    std::vector<uint8_t> in = sample_input(), frame = compress(in, true);
    size_t frame_size = frame.size();
    frame.insert(frame.end(), {1, 2, 3, 4}); // a size trailer after the frame
    EXPECT_EQ(zsa_frame_compressed_size(frame.data(), frame.size()), frame_size);

    std::vector<uint8_t> ws(zsa_context_workspace_size());
    EXPECT_EQ(ws.size(), ZSTD_estimateDCtxSize());
    ZSTD_DCtx *ctx = zsa_context_init(ws.data(), ws.size());
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> out(in.size());
    // Only frame_size bytes go in: the decoder would take the four trailer bytes for the start of
    // another frame and fail.
    EXPECT_EQ(zsa_decompress(ctx, out.data(), out.size(), frame.data(), frame_size), in.size());
    EXPECT_EQ(out, in);

    frame[frame_size / 2] ^= 0x10; // caught at the latest by the content checksum
    EXPECT_EQ(zsa_is_error(zsa_decompress(ctx, out.data(), out.size(), frame.data(), frame_size)),
              1);
}

TEST(ZstdAdapter, UnusableWorkspacesGiveNoContext) {
    // Eight bytes to spare, so that size cannot be why the null workspace is refused.
    std::vector<uint8_t> ws(zsa_context_workspace_size() + 8);
    EXPECT_EQ(zsa_context_init(nullptr, ws.size()), nullptr);
    EXPECT_EQ(zsa_context_init(ws.data(), 64), nullptr);
    EXPECT_EQ(zsa_stream_init(1 << 20, nullptr, 1 << 20), nullptr);
}

TEST(ZstdAdapter, AllocatorMustBeComplete) {
    allocations = 0;
    EXPECT_EQ(zsa_context_create({counting_alloc, nullptr, nullptr}), nullptr);
    EXPECT_EQ(zsa_context_create({nullptr, counting_free, nullptr}), nullptr);
    uint8_t dict[16] = {};
    EXPECT_EQ(zsa_dict_create_by_reference(dict, sizeof dict, {nullptr, nullptr, nullptr}),
              nullptr);
    // Still zero: the incomplete allocators were refused before the one function present was
    // called.
    EXPECT_EQ(allocations, 0);

    ZSTD_DCtx *ctx = zsa_context_create(heap);
    ASSERT_NE(ctx, nullptr);
    EXPECT_GT(allocations, 0);
    EXPECT_EQ(zsa_context_free(ctx), 0u);
}

TEST(ZstdAdapter, DictionaryByReference) {
    std::vector<uint8_t> in = sample_input();
    // A plain slice of the input serves as a raw-content dictionary, since it does not begin with
    // zstd's dictionary magic number.
    std::vector<uint8_t> dict(in.begin(), in.begin() + 4096);
    ZSTD_CCtx *c = ZSTD_createCCtx();
    std::vector<uint8_t> frame(ZSTD_compressBound(in.size()));
    size_t n = ZSTD_compress_usingDict(c, frame.data(), frame.size(), in.data(), in.size(),
                                       dict.data(), dict.size(), 3);
    ZSTD_freeCCtx(c);
    ASSERT_FALSE(ZSTD_isError(n));

    // Held by reference, so dict must stay alive and unmoved until zsa_dict_free, and d until the
    // decompression is done.
    ZSTD_DDict *d = zsa_dict_create_by_reference(dict.data(), dict.size(), heap);
    ASSERT_NE(d, nullptr);
    ZSTD_DCtx *ctx = zsa_context_create(heap);
    std::vector<uint8_t> out(in.size());
    EXPECT_EQ(zsa_decompress_with_dict(ctx, out.data(), out.size(), frame.data(), n, d), in.size());
    EXPECT_EQ(out, in);
    EXPECT_EQ(zsa_dict_free(d), 0u);
    zsa_context_free(ctx);
}

TEST(ZstdAdapter, StreamingInAWorkspace) {
    std::vector<uint8_t> in = sample_input(), frame = compress(in, false);
    ZSTD_frameHeader fh;
    ASSERT_EQ(zsa_frame_header(&fh, frame.data(), frame.size()), 0u);
    EXPECT_EQ(fh.frameContentSize, in.size());

    std::vector<uint8_t> ws(zsa_stream_workspace_size(fh.windowSize));
    ZSTD_DStream *s = zsa_stream_init(fh.windowSize, ws.data(), ws.size());
    ASSERT_NE(s, nullptr);
    // The result is a hint for the next read: the five bytes zstd wants first to start on a frame
    // header.
    EXPECT_EQ(zsa_stream_reset(s), 5u);
    std::vector<uint8_t> out(in.size());
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    ZSTD_inBuffer ib{frame.data(), 0, 0};
    while (ib.pos < frame.size()) { // feed the frame in small pieces
        // size is the end of the input shown so far, not the length of a piece, and pos carries
        // over between calls. A 2500-byte frame is shown up to 1000, 2000, then 2500.
        ib.size = std::min(frame.size(), ib.size + 1000);
        ASSERT_FALSE(zsa_is_error(zsa_stream_decompress(s, &ob, &ib)));
    }
    EXPECT_EQ(ob.pos, in.size());
    EXPECT_EQ(out, in);
}

} // namespace
