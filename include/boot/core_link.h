/* Where the kernel core is linked: its first byte at physical 16 MiB, every
   byte at virtual address CORE_KERNEL_MAP + its physical address. The image
   (the header's pref_address, the start-up code's lowest output, unpacking
   and placement on both roads), the payload tools that check a core and the
   sample core all take these values from here. Plain #defines: assembly
   and linker scripts include this file too. */
#ifndef BOOT_CORE_LINK_H
#define BOOT_CORE_LINK_H

/* The core's link-time physical start, and so the virtual offset at which it
   runs unrelocated. */
#define CORE_LINK_PHYS 0x1000000
/* Virtual address of physical address 0 in the kernel mapping (-2 GiB). */
#define CORE_KERNEL_MAP 0xffffffff80000000
/* The core, at the virtual offset it runs at, ends within this much of the
   kernel mapping: a randomised offset lies in [CORE_LINK_PHYS,
   CORE_KERNEL_MAPPING_SIZE - the core's size]. */
#define CORE_KERNEL_MAPPING_SIZE 0x40000000

#endif
