// Fixed-width and kernel-core scalar types shared by modules and the core.
#pragma once

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ssize_t;
typedef __UINTPTR_TYPE__ uintptr_t;

// Big-endian 16-bit value as it stands in a frame.
typedef u16 __be16;

typedef u64 resource_size_t;

static_assert(sizeof(u64) == 8 && sizeof(u32) == 4 && sizeof(u16) == 2);
static_assert(sizeof(void *) == 8 && sizeof(long) == 8, "modules are LP64");
