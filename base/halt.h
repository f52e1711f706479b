// Seam for stopping the processor for good. The image links halt_native.cpp;
// host tests link a fake that unwinds back into the test instead
// (tests/unit/fakes/halt_fake.cpp), so a fatal path can be observed.
#pragma once

extern "C" [[noreturn]] void halt_forever(void);
