// The pieces of the #VC handlers shared between their files: the handler
// of one intercepted kind gets the loader's GHCB and the decoded context.
#pragma once

#include "guest/ghcb.h"

#include <stdint.h>

// IOIO exit information 1.
constexpr uint64_t IOIO_TYPE_IN = 1ull << 0;
constexpr uint64_t IOIO_STRING = 1ull << 2;
constexpr uint64_t IOIO_REP = 1ull << 3;
constexpr uint64_t IOIO_DATA_8 = 1ull << 4;
constexpr uint64_t IOIO_DATA_16 = 1ull << 5;
constexpr uint64_t IOIO_DATA_32 = 1ull << 6;
constexpr uint64_t IOIO_ADDR_16 = 1ull << 7;
constexpr uint64_t IOIO_ADDR_32 = 1ull << 8;
constexpr uint64_t IOIO_ADDR_64 = 1ull << 9;
constexpr unsigned IOIO_SEGMENT_SHIFT = 10;
constexpr uint64_t IOIO_SEGMENT_DS = 3;
constexpr unsigned IOIO_PORT_SHIFT = 16;

constexpr uint64_t RFLAGS_DF = 1ull << 10;

// Exit information 1 for the decoded port instruction in ctxt; false when
// the opcode is none of the port instructions.
bool ioio_exit_info(es_em_ctxt *ctxt, uint64_t *info);
// Performs the decoded IN, OUT, INS or OUTS through the GHCB.
es_result vc_handle_ioio(ghcb *g, es_em_ctxt *ctxt);
