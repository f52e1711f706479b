// What the firmware stub provides to code of the other roads in the image.
// The loader's placement asks it on every road: on the loader road the stub
// has not run, and the answer is the options' default. Defined with the
// stub's options (firmware_stub/stub_options.cpp).
#pragma once

extern "C" {
// True unless the "efi" option said "nosoftreserve".
bool soft_reserve_enabled(void);
}
