// Byte offsets in tdx_module_args, shared by the TDCALL wrappers
// (tdx_insn_native.S) and the C++ record (tdx.h, which checks them).
#pragma once

#define TDX_ARGS_RCX 0
#define TDX_ARGS_RDX 8
#define TDX_ARGS_R8 16
#define TDX_ARGS_R9 24
#define TDX_ARGS_R10 32
#define TDX_ARGS_R11 40
#define TDX_ARGS_R12 48
#define TDX_ARGS_R13 56
#define TDX_ARGS_R14 64
#define TDX_ARGS_R15 72
#define TDX_ARGS_RBX 80
#define TDX_ARGS_RDI 88
#define TDX_ARGS_RSI 96
#define TDX_ARGS_SIZE 104
