// Rules every module object and module file must keep, and how findings
// are reported.
#pragma once

#include "tools/modpost/modpost.h"
#include "tools/modpost/module_object.h"

#include <cstdint>
#include <string>
#include <vector>

// Appends one line per broken rule: forbidden sections, relocation kinds the
// loader does not apply, a missing init_module or licence, and exports that
// differ from the module's export list.
void check_module_rules(const std::string &what, const module_facts &f, const link_manifests &m,
                        std::vector<std::string> &errors);

// Prints the findings; true when there are none.
bool report_findings(const std::vector<std::string> &errors);

std::string hex32(uint32_t v);
