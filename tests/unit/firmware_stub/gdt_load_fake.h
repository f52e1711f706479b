// Host side of the descriptor-table load: every table given, in order.
#pragma once

#include "base/cpu_ops.h"

#include <vector>

std::vector<desc_ptr> &gdt_loads();
