// The kernel log: _printk and the captured lines.
#include "fake_internal.h"

#include "vorna/printk.h"

#include <cstdio>

namespace fake {
namespace {

// Captures log messages as pairs of level and text that can be read, counted and cleared. _printk
// formats the message, strips a two-character level prefix, and then either extends the last line
// or stores a new one through add_log, which cuts trailing newlines. The formatting helpers also
// serve other code in the fake core.
std::vector<log_line> lines;
// The level a message without one gets.
constexpr int default_level = 4;

} // namespace

const std::vector<log_line> &log() {
    return lines;
}
void clear_log() {
    lines.clear();
}

// A negative level matches every level. A line counts once, however often it contains part.
int log_count(const std::string &part, int level) {
    int n = 0;
    for (const auto &l : lines)
        if ((level < 0 || l.level == level) && l.text.find(part) != std::string::npos)
            ++n;
    return n;
}

namespace internal {

void reset_log() {
    lines.clear();
}

std::string vformat(const char *fmt, va_list ap) {
    va_list copy;
    // The measuring pass uses up its argument list, so it runs on a copy and leaves ap for the
    // real pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return "(bad format)";
    // The extra byte takes the terminator that vsnprintf writes: "abc" needs 4 bytes and is cut
    // back to 3.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

void add_log(int level, const std::string &text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    lines.push_back({level, t});
}

} // namespace internal
} // namespace fake

extern "C" int _printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = fake::internal::vformat(fmt, ap);
    va_end(ap);
    int level = fake::default_level;
    bool cont = false;
    if (text.size() >= 2 && text[0] == KERN_SOH[0]) {
        if (text[1] >= '0' && text[1] <= '7')
            level = text[1] - '0';
        else if (text[1] == 'c')
            cont = true;
        // The prefix goes even when its second character is neither a digit nor 'c', and the level
        // then stays 4. KERN_SOH followed by "3disk" becomes "disk" at level 3.
        text.erase(0, 2);
    }
    // Stored lines have lost their newline, so a continuation joins the last line even if that one
    // ended in a newline. With an empty log it starts a line of its own.
    if (cont && !fake::lines.empty()) {
        fake::lines.back().text += text;
        while (!fake::lines.back().text.empty() && fake::lines.back().text.back() == '\n')
            fake::lines.back().text.pop_back();
    } else {
        fake::internal::add_log(level, text);
    }
    return static_cast<int>(text.size());
}
