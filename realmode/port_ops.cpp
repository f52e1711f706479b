// The port-operation record every port access of the setup code goes through.
#include "realmode/port_ops.h"

rm_port_ops_table rm_port_ops;

void rm_io_delay(void) {
    rm_outb(0, 0x80);
}
