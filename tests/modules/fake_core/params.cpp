// Parameter operations for int, unsigned int and bool parameters.
#include "fake_internal.h"

#include "vorna/moduleparam.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Converts between parameter text and the int, unsigned int or bool that kp->arg points to.
// fake::set_param looks a parameter up by name and calls the set operation of its param_ops table.
// A setter checks the whole text before it stores, so a rejected value leaves the variable
// unchanged. Numbers share one parser, where base 0 lets a prefix choose the radix: "010" gives 8
// and "0x10" gives 16, while "12x" fails on the leftover character.
bool parse_long(const char *val, long long &out) {
    if (!val || !*val)
        return false;
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so a stale error would
    // reject a good number.
    errno = 0;
    out = std::strtoll(val, &end, 0);
    return errno == 0 && *end == '\0';
}

int set_int(const char *val, const kernel_param *kp) {
    long long v;
    if (!parse_long(val, v) || v < INT_MIN || v > INT_MAX)
        return -EINVAL;
    *static_cast<int *>(kp->arg) = static_cast<int>(v);
    return 0;
}

int get_int(char *buf, size_t size, const kernel_param *kp) {
    return std::snprintf(buf, size, "%d", *static_cast<int *>(kp->arg));
}

int set_uint(const char *val, const kernel_param *kp) {
    long long v;
    // Parsing as signed keeps "-1" negative and so refused, where an unsigned parse would wrap it
    // to a large value. 4294967296 is one above UINT_MAX and is refused too.
    if (!parse_long(val, v) || v < 0 || v > UINT_MAX)
        return -EINVAL;
    *static_cast<unsigned int *>(kp->arg) = static_cast<unsigned int>(v);
    return 0;
}

int get_uint(char *buf, size_t size, const kernel_param *kp) {
    return std::snprintf(buf, size, "%u", *static_cast<unsigned int *>(kp->arg));
}

// A bare name means true.
int set_bool(const char *val, const kernel_param *kp) {
    bool v;
    if (!val)
        v = true;
    else if (!std::strcmp(val, "1") || !std::strcmp(val, "y") || !std::strcmp(val, "Y") ||
             !std::strcmp(val, "true"))
        v = true;
    else if (!std::strcmp(val, "0") || !std::strcmp(val, "n") || !std::strcmp(val, "N") ||
             !std::strcmp(val, "false"))
        v = false;
    else
        return -EINVAL;
    *static_cast<bool *>(kp->arg) = v;
    return 0;
}

int get_bool(char *buf, size_t size, const kernel_param *kp) {
    return std::snprintf(buf, size, "%c", *static_cast<bool *>(kp->arg) ? 'Y' : 'N');
}

} // namespace

extern "C" {
const kernel_param_ops param_ops_int = {0, 0, set_int, get_int, nullptr};
const kernel_param_ops param_ops_uint = {0, 0, set_uint, get_uint, nullptr};
const kernel_param_ops param_ops_bool = {0, 0, set_bool, get_bool, nullptr};
}

namespace fake {

// end is exclusive and the first entry with the name wins. A null value stands for a bare name:
// set_bool stores true, while the integer setters return -EINVAL.
int set_param(const kernel_param *begin, const kernel_param *end, const std::string &name,
              const char *value) {
    for (const kernel_param *p = begin; p < end; ++p)
        if (p->name && name == p->name)
            return p->ops->set(value, p);
    return -ENOENT;
}

} // namespace fake
