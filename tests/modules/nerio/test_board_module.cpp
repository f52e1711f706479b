// The test board driver as a module: nboards boards, at io, io + 0x20, ...
// on lines irq, irq + 1, ...
#include "nerio/test_board.h"

#include "vorna/errno.h"
#include "vorna/module.h"

// Turns the load parameters into a row of boards, probed in order and kept for removal. Init and
// exit share probed, the number of live entries in boards.
static int io = 0x300;
static int irq = 5;
static int nboards = 1;
module_param(io, int, 0444);
MODULE_PARM_DESC(io, "Base port of the first board");
module_param(irq, int, 0444);
MODULE_PARM_DESC(irq, "Interrupt line of the first board");
module_param(nboards, int, 0444);
MODULE_PARM_DESC(nboards, "Number of boards (at most 4)");

static struct net_device *boards[4];
static int probed;

extern "C" {
static void nerio_test_board_exit(void) {
    // Goes backwards through the live entries and leaves probed at 0, so another call does
    // nothing.
    while (probed > 0)
        nerio_test_board_remove(boards[--probed]);
}

static int nerio_test_board_init(void) {
    if (nboards < 0 || nboards > 4)
        return -EINVAL;
    for (int i = 0; i < nboards; i++) {
        int err = nerio_test_board_probe((unsigned long)(io + 0x20 * i), irq + i, &boards[i]);
        if (err) {
            // The failed board is not yet counted, so this removes just the earlier ones: if the
            // third fails, the second and then the first.
            nerio_test_board_exit();
            return err;
        }
        probed++;
    }
    return 0;
}
}

module_init(nerio_test_board_init);
module_exit(nerio_test_board_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board driver for the Nerio module tests");
