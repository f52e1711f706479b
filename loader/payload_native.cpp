// Native side of the payload seam (loader/payload.h): the frame and sizes the build placed in the
// image.
#include "loader/payload.h"

#include "image/image_layout.h"

// Read-only data of the image beside payload_sizes (image/build_constants.S).
extern "C" {
extern __attribute__((visibility("hidden"))) const uint32_t payload_sizes[2];
extern __attribute__((visibility("hidden"))) const uint64_t kernel_core_mem_size;
extern __attribute__((visibility("hidden"))) const uint64_t kernel_core_reloc_bound;
}

payload_layout image_payload(void) {
    return payload_layout{_payload_start, payload_sizes[0], payload_sizes[1], kernel_core_mem_size,
                          kernel_core_reloc_bound};
}
