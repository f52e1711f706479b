// The setup code's state and every fake back to their start values, for
// the unit tests' fixture and the fuzz target alike.
#include "tests/unit/realmode/realmode_state.h"

#include "realmode/a20.h"
#include "realmode/boot_record.h"
#include "realmode/console.h"
#include "realmode/cpu_check.h"
#include "realmode/cpu_flags.h"
#include "realmode/heap.h"
#include "realmode/port_ops.h"
#include "realmode/setup_layout.h"
#include "realmode/vesa.h"
#include "realmode/video.h"
#include "tests/unit/realmode/fake_bios.h"
#include "tests/unit/realmode/fake_cpu.h"
#include "tests/unit/realmode/fake_memory.h"
#include "tests/unit/realmode/fake_ports.h"

#include <cstring>

// Captured before any test runs: the card table is constant-initialised.
static const struct initial_cards {
    rm_video_card cards[RM_VIDEO_CARDS];
    initial_cards() { std::memcpy(cards, rm_video_cards, sizeof(cards)); }
} initial;

// The fakes go first because the heap set-up at the end depends on them.
void realmode_state_reset() {
    fake_bios_reset();
    fake_cpu_reset();
    fake_memory_reset();
    fake_ports_reset();

    std::memset(&hdr, 0, sizeof(hdr));
    std::memset(&rm_boot_params, 0, sizeof(rm_boot_params));
    rm_serial_base = 0;
    rm_heap_ptr = rm_heap_end = 0;
    std::memset(&rm_cpu, 0, sizeof(rm_cpu));
    std::memset(rm_cpu_vendor, 0, sizeof(rm_cpu_vendor));
    rm_cpu_flags_read = 0;
    std::memset(rm_cpu_missing, 0, sizeof(uint32_t) * CPU_FEATURE_WORDS);
    rm_video = rm_video_state{};
    // Undoes any change the previous run made to the card table, which a plain clear could not do
    // since its start value is not zero throughout.
    std::memcpy(rm_video_cards, initial.cards, sizeof(initial.cards));
    std::memset(&rm_vginfo, 0, sizeof(rm_vginfo));
    std::memset(&rm_vminfo, 0, sizeof(rm_vminfo));
    // Routes port access to the functions in fake_ports.cpp, also after a test has put in other
    // operations.
    rm_port_ops = rm_direct_port_ops;
    rm_a20_tries = A20_EFFORT;
    // rm_setup_end() reads the simulated memory's setup_end, 0x5a00 after the reset above, and the
    // boot parameters must already be cleared.
    rm_heap_init(rm_setup_end());
}

// Call this after realmode_state_reset(), which zeroes the header fields set here and would set up
// the heap from the default setup end again.
void realmode_qemu_heap() {
    rm_boot_params.hdr.loadflags = LOADED_HIGH | CAN_USE_HEAP;
    rm_boot_params.hdr.heap_end_ptr = 0xfe00;
    rm_heap_init(0xfbf0);
}
