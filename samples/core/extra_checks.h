// Checks that a core built on the sample core adds to its own. Called once
// the core's own placement and relocation checks have passed; may report
// further keys. Returns the failure reason, or null.
#pragma once

#include "reloc_check.h"

const char *core_extra_checks(const reloc_view &r);
