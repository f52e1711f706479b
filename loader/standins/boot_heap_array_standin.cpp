// The heap's array for host builds while loader/boot_heap.cpp is absent; in
// the image the linker script places it.
#include "loader/boot_heap.h"

extern "C" {
alignas(16) uint8_t boot_heap[BOOT_HEAP_SIZE];
}
