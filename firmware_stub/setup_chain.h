// Appending the stub's own nodes to the setup_data chain of boot_params.
#pragma once

#include "boot/boot_params.h"

// setup_data nodes walked to find the chain's tail; past this (or in a
// looping chain) new nodes go in at the chain's head instead, in order.
constexpr unsigned SETUP_CHAIN_WALK_LIMIT = 256;

// The chain's last node; null when the chain is empty or too long to walk.
setup_data *setup_chain_tail(boot_params *bp);
// Links `node` after `prev`, or at the chain's head when `prev` is null.
void setup_chain_link_after(boot_params *bp, setup_data *prev, setup_data *node);
