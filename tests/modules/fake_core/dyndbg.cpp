// Run-time control of debug call sites.
#include "fake_internal.h"

#include <cstring>

namespace fake {
namespace {

// Switches debug call sites on and off by editing the flags in the records themselves. The ranges
// point into the arrays given to dyndbg_add() and copy nothing, so a range must be removed before
// its array goes away.
struct site_range {
    _ddebug *begin;
    _ddebug *end;
};
std::vector<site_range> ranges;

// An empty wish accepts anything, even a null name; a non-empty one never matches null.
bool matches(const std::string &want, const char *have) {
    return want.empty() || (have && want == have);
}

} // namespace

void dyndbg_add(_ddebug *begin, _ddebug *end) {
    ranges.push_back({begin, end});
}

void dyndbg_remove(_ddebug *begin) {
    for (size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].begin == begin) {
            ranges.erase(ranges.begin() + static_cast<long>(i));
            return;
        }
}

// The names must match exactly, but format matches as a substring. The count includes sites
// already in the wanted state.
int dyndbg_set(const dyndbg_query &q, bool enable) {
    int n = 0;
    for (const auto &r : ranges)
        for (_ddebug *d = r.begin; d < r.end; ++d) {
            if (!matches(q.module, d->modname) || !matches(q.function, d->function) ||
                !matches(q.file, d->filename) || (q.line && q.line != d->lineno))
                continue;
            if (!q.format.empty() && (!d->format || !std::strstr(d->format, q.format.c_str())))
                continue;
            d->flags = enable ? (d->flags | DYNDBG_PRINT) : (d->flags & ~DYNDBG_PRINT);
            ++n;
        }
    return n;
}

namespace internal {
void reset_dyndbg() {
    ranges.clear();
}
} // namespace internal
} // namespace fake
