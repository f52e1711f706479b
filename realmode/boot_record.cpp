// The setup code's boot parameter record.
#include "realmode/boot_record.h"

// In the zeroed storage; it stays where it is after the jump, since the
// start-up code reads it through ESI.
alignas(16) boot_params rm_boot_params;
