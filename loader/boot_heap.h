// The loader's bump allocator.
#pragma once

extern "C" {
void *boot_heap_alloc(int size);
void boot_heap_free(void *block);
}
