// Error numbers returned, negated, by module and core operations.
#pragma once

#define EPERM 1
#define ENOENT 2
#define EIO 5
#define ENXIO 6
#define ENOEXEC 8
#define EAGAIN 11
#define ENOMEM 12
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ENOSPC 28
#define ERANGE 34
#define ENODATA 61
#define EOPNOTSUPP 95
#define EADDRNOTAVAIL 99
// The driver cannot probe yet and asks to be tried again later.
#define EPROBE_DEFER 517
