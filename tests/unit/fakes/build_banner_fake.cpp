// The build string of host builds. Golden values in the tests of the random
// mixer depend on this text: change them together.
#include "base/random.h"

extern "C" const char build_banner[] = "Vorna 0.1-host (tests@unit) (g++ 12.2.0) #1";
