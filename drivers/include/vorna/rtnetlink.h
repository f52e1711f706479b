// The RTNL lock and link kinds: devices created and deleted by kind name.
#pragma once

#include "vorna/types.h"

struct net_device;

struct nlattr {
    u16 nla_len; // header included
    u16 nla_type;
};
static_assert(sizeof(nlattr) == 4);

#define NLA_HDRLEN 4

static inline void *nla_data(const struct nlattr *nla) {
    return (char *)nla + NLA_HDRLEN;
}
static inline int nla_len(const struct nlattr *nla) {
    return (int)nla->nla_len - NLA_HDRLEN;
}

// Link attributes, indexing the attribute table of a link request.
enum {
    IFLA_UNSPEC = 0,
    IFLA_ADDRESS = 1,
    IFLA_BROADCAST = 2,
    IFLA_IFNAME = 3,
    IFLA_MTU = 4,
    __IFLA_MAX,
};
#define IFLA_MAX (__IFLA_MAX - 1)

struct netlink_ext_ack {
    const char *_msg;
    const struct nlattr *bad_attr;
};

#define NL_SET_ERR_MSG(extack, msg)                                                                \
    do {                                                                                           \
        if (extack)                                                                                \
            (extack)->_msg = (msg);                                                                \
    } while (0)

// A link kind. Requests to create a device of the kind are checked by
// validate, the device is allocated with priv_size private bytes and set up
// by setup, then registered by newlink (or by the core when it is empty).
struct rtnl_link_ops {
    const char *kind;
    size_t priv_size;
    void (*setup)(struct net_device *dev);
    unsigned int maxtype;
    u32 reserved;
    // tb: the link attributes (IFLA_*), data: the kind's own, both indexed
    // by attribute number and null where absent.
    int (*validate)(struct nlattr *tb[], struct nlattr *data[], struct netlink_ext_ack *extack);
    int (*newlink)(struct net_device *dev, struct nlattr *tb[], struct nlattr *data[],
                   struct netlink_ext_ack *extack);
    void (*dellink)(struct net_device *dev);
};
static_assert(sizeof(rtnl_link_ops) == 56);
static_assert(__builtin_offsetof(rtnl_link_ops, setup) == 16);
static_assert(__builtin_offsetof(rtnl_link_ops, validate) == 32);
static_assert(__builtin_offsetof(rtnl_link_ops, newlink) == 40);
static_assert(__builtin_offsetof(rtnl_link_ops, dellink) == 48);

extern "C" {
void rtnl_lock(void);
void rtnl_unlock(void);
// With the RTNL lock held; -EEXIST when the kind is registered already.
int __rtnl_link_register(const struct rtnl_link_ops *ops);
// With the RTNL lock held; deletes the kind's devices, then the kind.
void __rtnl_link_unregister(const struct rtnl_link_ops *ops);
// Take the locks themselves.
int rtnl_link_register(const struct rtnl_link_ops *ops);
void rtnl_link_unregister(const struct rtnl_link_ops *ops);
}
