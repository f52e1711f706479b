// Host side of the descriptor-table load: every table given, in order.
#pragma once

#include "loader/exceptions.h"

#include <vector>

std::vector<desc_ptr> &gdt_loads();
