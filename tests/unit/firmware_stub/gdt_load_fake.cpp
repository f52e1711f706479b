// Host side of the descriptor-table load: records every table the stub loads.
#include "gdt_load_fake.h"

#include "firmware_stub/gdt_load.h"

std::vector<desc_ptr> &gdt_loads() {
    static std::vector<desc_ptr> loads;
    return loads;
}

extern "C" void stub_load_gdt(const desc_ptr *desc) {
    gdt_loads().push_back(*desc);
}
