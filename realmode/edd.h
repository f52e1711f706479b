// Enhanced Disk Drive information and MBR signatures of drives 80h-8Fh.
#pragma once

extern "C" {
void rm_probe_edd(void);
}
