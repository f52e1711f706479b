// The BIOS's IST data (INT 15h E980h), stored as returned.
#pragma once

extern "C" {
void rm_query_ist(void);
}
