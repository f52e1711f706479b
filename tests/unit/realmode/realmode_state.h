// Start state for host runs of the setup code: every fake and every piece
// of the setup code's state back to its start value (as the entry's
// clearing of the zeroed storage leaves it), the port operations installed,
// and the heap as rm_main sets it up.
#pragma once

void realmode_state_reset();
// The heap as QEMU's loader values make it: heap_end_ptr 0xfe00, set up
// from a setup end of 0xfbf0.
void realmode_qemu_heap();
