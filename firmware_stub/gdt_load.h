// Seam for loading the global descriptor table: the image executes LGDT,
// host tests record the table given.
#pragma once

struct desc_ptr;

extern "C" void stub_load_gdt(const desc_ptr *desc);
