// A checker's messages as one text, a line each: what the tool tests search
// and print when a check fails.
#pragma once

#include <string>
#include <vector>

inline std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &e : v)
        s += e + "\n";
    return s;
}
