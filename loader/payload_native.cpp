#include "loader/payload.h"

// Placed by the image layout and its build constants.
extern "C" {
extern const uint8_t payload_data[] __attribute__((visibility("hidden")));
extern const uint32_t payload_sizes[2] __attribute__((visibility("hidden")));
extern const uint64_t kernel_memory_size __attribute__((visibility("hidden")));
extern const uint64_t kernel_reloc_bound __attribute__((visibility("hidden")));
}

payload_layout image_payload(void) {
    return payload_layout{payload_data, payload_sizes[0], payload_sizes[1], kernel_memory_size,
                          kernel_reloc_bound};
}
