// Asks the host zstd library for the payload frame's compressed length and in-place margin.
#define ZSTD_STATIC_LINKING_ONLY
#include "tools/payload_frame.h"

#include <zstd.h>

// Measures the zstd frame at the start of a payload and fills the result once both zstd queries
// have succeeded, so a failure leaves it untouched.
bool inspect_payload_frame(const uint8_t *payload, size_t length, payload_frame_info &out,
                           std::string &error) {
    size_t frame = ZSTD_findFrameCompressedSize(payload, length);
    if (ZSTD_isError(frame)) {
        error = std::string("payload frame: ") + ZSTD_getErrorName(frame);
        return false;
    }
    // The margin query walks every frame in its span, so it gets the frame's length; bytes after
    // the frame would be parsed as another one.
    size_t margin = ZSTD_decompressionMargin(payload, frame);
    if (ZSTD_isError(margin)) {
        error = std::string("payload frame margin: ") + ZSTD_getErrorName(margin);
        return false;
    }
    out.frame_length = frame;
    out.decompression_margin = margin;
    return true;
}
