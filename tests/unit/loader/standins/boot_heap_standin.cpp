/*
 * Serves heap requests from malloc, counts the live blocks and refuses every request while the
 * fail switch is set.
 */
#include "loader/boot_heap.h"
#include "tests/unit/loader/standins/standins.h"

#include <cstdlib>

static bool fail;
static int live;

void boot_heap_fail(bool f) {
    fail = f;
}
int boot_heap_live() {
    return live;
}

extern "C" {
void *boot_heap_alloc(int size) {
    if (fail || size < 0)
        return nullptr;
    live++;
    // malloc(0) may return null, which a caller would take for a refusal.
    return std::malloc(size ? size : 1);
}

void boot_heap_free(void *block) {
    live--;
    std::free(block);
}
}
