// The RTNL lock, link kinds, and link requests (create and delete a device
// by kind).
#include "fake_internal.h"

#include "vorna/net_namespace.h"
#include "vorna/netdevice.h"
#include "vorna/rtnetlink.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {

// Simulates the RTNL lock as a checked flag, keeps the registered link kinds, and creates or
// deletes network devices by kind. rtnl_newlink looks up the kind's ops and runs validation,
// allocation and registration under the lock. rtnl_link_register and rtnl_link_unregister take the
// lock around the double-underscore functions, which expect the caller to hold it. A device points
// to its kind through rtnl_link_ops, and deletion and unregistration both rely on that pointer.
struct link_kind {
    const rtnl_link_ops *ops;
    // Copied: the ops lie in the module, which may be gone when the kind
    // is reported as left behind.
    std::string name;
};

bool rtnl_is_held;
std::vector<link_kind> kinds;

// At most one entry can match, because registration refuses a name that is already present.
const rtnl_link_ops *find_kind(const std::string &kind) {
    for (const auto &k : kinds)
        if (k.name == kind)
            return k.ops;
    return nullptr;
}

// Matches the address of the ops, not the name. The iterator is good only until kinds changes.
std::vector<link_kind>::iterator kind_of(const rtnl_link_ops *ops) {
    return std::find_if(kinds.begin(), kinds.end(),
                        [&](const link_kind &k) { return k.ops == ops; });
}

void require_rtnl(const char *service) {
    if (!rtnl_is_held)
        violation(std::string(service) + " without the RTNL lock");
}

// A netlink attribute with its payload.
std::vector<uint8_t> make_attr(uint16_t type, const void *payload, size_t len) {
    std::vector<uint8_t> a(NLA_HDRLEN + len);
    // The length field counts header and payload: a 6-byte address after the 4-byte header gives
    // 10.
    nlattr hdr{static_cast<u16>(NLA_HDRLEN + len), type};
    std::memcpy(a.data(), &hdr, sizeof hdr);
    if (len)
        std::memcpy(a.data() + NLA_HDRLEN, payload, len);
    return a;
}

} // namespace

bool link_kind_registered(const std::string &kind) {
    return find_kind(kind) != nullptr;
}

// Returns 0 or a negative error. When created is given, it is null after any failure.
int rtnl_newlink(const link_request &req, net_device **created) {
    if (created)
        *created = nullptr;
    rtnl_lock();
    int err = 0;
    const rtnl_link_ops *ops = find_kind(req.kind);
    // These variables come before the first goto because C++ forbids jumping past an initialised
    // variable into its scope. addr_attr must also outlive the newlink call, since tb points into
    // its buffer.
    std::vector<uint8_t> addr_attr;
    nlattr *tb[IFLA_MAX + 1] = {};
    std::vector<nlattr *> data;
    netlink_ext_ack extack{};
    net_device *dev = nullptr;
    if (!ops) {
        err = -EOPNOTSUPP;
        goto out;
    }
    // Attribute types index this table directly, so it needs maxtype + 1 slots. They stay null, as
    // a request carries no attributes specific to a kind.
    data.assign(ops->maxtype + 1, nullptr);
    if (req.has_address) {
        addr_attr = make_attr(IFLA_ADDRESS, req.address.data(), req.address.size());
        tb[IFLA_ADDRESS] = reinterpret_cast<nlattr *>(addr_attr.data());
    }
    if (ops->validate && (err = ops->validate(tb, data.data(), &extack)) != 0)
        goto out;
    // Without a requested name, the kind plus "%d" serves as a template, so kind "dummy" gives
    // "dummy%d". The temporary string behind c_str lasts until this statement ends.
    dev = alloc_netdev_mqs(static_cast<int>(ops->priv_size),
                           req.ifname.empty() ? (req.kind + "%d").c_str() : req.ifname.c_str(),
                           req.ifname.empty() ? NET_NAME_ENUM : NET_NAME_USER, ops->setup, 1, 1);
    if (!dev) {
        err = -ENOMEM;
        goto out;
    }
    if (req.has_address) {
        dev_addr_mod(dev, 0, req.address.data(), req.address.size());
        dev->addr_assign_type = NET_ADDR_SET;
    }
    // Set before newlink runs, so the device can be traced to its kind from the moment it is
    // registered.
    dev->rtnl_link_ops = ops;
    err = ops->newlink ? ops->newlink(dev, tb, data.data(), &extack) : register_netdevice(dev);
    if (err) {
        // A newlink that fails late may leave the device registered. Freeing it then would leave a
        // registered device pointing at freed memory, so only an unregistered one is freed here.
        if (!is_registered(dev))
            free_netdev(dev);
        goto out;
    }
    if (created)
        *created = dev;
out:
    rtnl_unlock();
    return err;
}

// Refuses devices that are not registered or were made without a kind. A kind without a dellink
// callback gets the plain unregistration.
int rtnl_dellink(net_device *dev) {
    if (!is_registered(dev) || !dev->rtnl_link_ops)
        return -EOPNOTSUPP;
    rtnl_lock();
    if (dev->rtnl_link_ops->dellink)
        dev->rtnl_link_ops->dellink(dev);
    else
        internal::unregister_netdevice_locked(dev);
    rtnl_unlock();
    return 0;
}

namespace internal {

bool rtnl_held() {
    return rtnl_is_held;
}

void reset_rtnl() {
    rtnl_is_held = false;
    kinds.clear();
}

// A lock still held at this point is reported along with the kinds left registered.
void leftovers_rtnl(leftover_list &out) {
    for (const auto &k : kinds)
        out.push_back("link kind " + k.name);
    if (rtnl_is_held)
        out.push_back("RTNL lock held");
}

} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

void rtnl_lock(void) {
    if (internal::atomic_context())
        violation("rtnl_lock sleeps but was called in atomic context");
    if (rtnl_is_held)
        violation("RTNL lock taken while held (deadlock)");
    rtnl_is_held = true;
    note("rtnl_lock");
}

void rtnl_unlock(void) {
    if (!rtnl_is_held)
        violation("RTNL lock released but not held");
    rtnl_is_held = false;
    note("rtnl_unlock");
}

int __rtnl_link_register(const rtnl_link_ops *ops) {
    require_rtnl("__rtnl_link_register");
    if (int err = fault("__rtnl_link_register"))
        return err;
    // setup is required because rtnl_newlink passes it to the device allocation.
    if (!ops->kind || !ops->setup)
        return -EINVAL;
    if (find_kind(ops->kind))
        return -EEXIST;
    kinds.push_back({ops, ops->kind});
    note(std::string("link kind registered ") + ops->kind);
    return 0;
}

void __rtnl_link_unregister(const rtnl_link_ops *ops) {
    require_rtnl("__rtnl_link_unregister");
    if (kind_of(ops) == kinds.end()) {
        violation("__rtnl_link_unregister of a kind that is not registered");
        return;
    }
    // Devices of this kind still point to ops, which lie in the module, so they are deleted before
    // the kind is dropped.
    for (net_device *dev : netdevs())
        if (dev->rtnl_link_ops == ops) {
            if (ops->dellink)
                ops->dellink(dev);
            else
                internal::unregister_netdevice_locked(dev);
        }
    // Looked up afresh, so the code does not depend on an iterator from before the dellink
    // callbacks.
    kinds.erase(kind_of(ops));
    note(std::string("link kind unregistered ") + ops->kind);
}

int rtnl_link_register(const rtnl_link_ops *ops) {
    rtnl_lock();
    int err = __rtnl_link_register(ops);
    rtnl_unlock();
    return err;
}

void rtnl_link_unregister(const rtnl_link_ops *ops) {
    // The semaphore is taken outside the RTNL lock and released after it. Code that needs both
    // must keep this order, since taking them in opposite orders can deadlock.
    down_write(&pernet_ops_rwsem);
    rtnl_lock();
    __rtnl_link_unregister(ops);
    rtnl_unlock();
    up_write(&pernet_ops_rwsem);
}
}
