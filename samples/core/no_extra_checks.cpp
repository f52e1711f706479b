// The sample core itself has nothing beyond its own checks.
#include "extra_checks.h"

const char *core_extra_checks(const reloc_view &) {
    return nullptr;
}
