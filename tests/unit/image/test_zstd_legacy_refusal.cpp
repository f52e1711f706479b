// The image's decoder, Debian's static zstd library linked with the refusing
// definitions of its legacy-format entry points, against frames of the old
// formats v0.5 to v0.7. The same frames decode with the shared library, which
// keeps its legacy decoders: they are frames an old-format decoder accepts.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string CONTENT = "a frame of an old format\n";

// Magic, the format's frame header, one raw block of CONTENT, the end block.
std::vector<uint8_t> legacy_frame(unsigned version) {
    std::vector<uint8_t> f = {static_cast<uint8_t>(0x20 + version), 0xb5, 0x2f, 0xfd, 0x00};
    if (version == 7)
        f.push_back(0x00); // v0.7: frame descriptor, then the window byte
    const size_t n = CONTENT.size();
    f.insert(f.end(), {static_cast<uint8_t>(0x40 | (n >> 16)), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n)});
    f.insert(f.end(), CONTENT.begin(), CONTENT.end());
    f.insert(f.end(), {0xc0, 0x00, 0x00});
    return f;
}

size_t error_code(size_t result) {
    return ZSTD_isError(result) ? static_cast<size_t>(ZSTD_getErrorCode(result)) : 0;
}

class LegacyFrame : public ::testing::TestWithParam<unsigned> {};

TEST_P(LegacyFrame, DecodesWithTheSharedLibrary) {
    void *lib = dlopen("libzstd.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using decompress_fn = size_t (*)(void *, size_t, const void *, size_t);
    auto decompress = reinterpret_cast<decompress_fn>(dlsym(lib, "ZSTD_decompress"));
    ASSERT_NE(decompress, nullptr);
    const std::vector<uint8_t> frame = legacy_frame(GetParam());
    std::vector<char> out(256);
    size_t n = decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_EQ(std::string(out.data(), n < out.size() ? n : 0), CONTENT);
    dlclose(lib);
}

TEST_P(LegacyFrame, FailsAsCorruptedInTheImagesDecoder) {
    const std::vector<uint8_t> frame = legacy_frame(GetParam());
    std::vector<uint8_t> workspace(ZSTD_estimateDCtxSize()), out(256, 0x5a);

    EXPECT_EQ(error_code(ZSTD_findFrameCompressedSize(frame.data(), frame.size())),
              ZSTD_error_corruption_detected);
    ZSTD_DCtx *dctx = ZSTD_initStaticDCtx(workspace.data(), workspace.size());
    ASSERT_NE(dctx, nullptr);
    EXPECT_EQ(
        error_code(ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size())),
        ZSTD_error_corruption_detected);
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_EQ(ZSTD_decompressBound(frame.data(), frame.size()), ZSTD_CONTENTSIZE_ERROR);
    EXPECT_EQ(out, std::vector<uint8_t>(256, 0x5a)) << "nothing is written";

    // Streaming, in a context of its own memory.
    ZSTD_DStream *ds = ZSTD_createDStream();
    ASSERT_NE(ds, nullptr);
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    EXPECT_TRUE(ZSTD_isError(ZSTD_decompressStream(ds, &o, &in)));
    EXPECT_EQ(o.pos, 0u);
    ZSTD_freeDStream(ds);
}

INSTANTIATE_TEST_SUITE_P(Versions, LegacyFrame, ::testing::Values(5u, 6u, 7u),
                         [](const auto &info) { return "v0" + std::to_string(info.param); });

// A standard frame still decodes.
TEST(LegacyRefusal, StandardFramesDecode) {
    std::vector<uint8_t> frame(ZSTD_compressBound(CONTENT.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), CONTENT.data(), CONTENT.size(), 19));
    std::vector<char> out(256);
    size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    ASSERT_FALSE(ZSTD_isError(n));
    EXPECT_EQ(std::string(out.data(), n), CONTENT);
}

} // namespace
