// File reading and all-or-nothing file writing for the host tools.
#include "tools/tool_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Reads whole files into memory and writes output in two stages: the bytes go to a temporary name
// first, and a rename then puts them under the final name. A failed write therefore leaves no
// partial file under that name.
std::string read_file(const std::string &path, byte_buffer &out) {
    out.clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "cannot open " + path + ": " + strerror(errno);
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    const bool failed = ferror(f);
    fclose(f);
    if (failed)
        return "cannot read " + path;
    return "";
}

std::string stage_output(const std::string &path, const byte_buffer &bytes, staged_output &out) {
    out.path = path;
    // The process id keeps parallel runs apart, and staying in the target's directory lets the
    // rename replace it in one step.
    out.temp = path + ".tmp." + std::to_string(getpid());
    FILE *f = fopen(out.temp.c_str(), "wb");
    if (!f)
        return "cannot create " + out.temp + ": " + strerror(errno);
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes the last buffered bytes and can fail itself, so it is tested even after a
    // full fwrite.
    if (fclose(f) != 0 || !ok) {
        discard_output(out);
        return "cannot write " + out.temp;
    }
    return "";
}

std::string commit_output(const staged_output &s) {
    if (rename(s.temp.c_str(), s.path.c_str()) != 0) {
        // Built before the unlink, which may overwrite errno.
        std::string err = "cannot rename " + s.temp + " to " + s.path + ": " + strerror(errno);
        discard_output(s);
        return err;
    }
    return "";
}

void discard_output(const staged_output &s) {
    if (!s.temp.empty())
        unlink(s.temp.c_str());
}

void remove_output(const std::string &path) {
    unlink(path.c_str());
}
