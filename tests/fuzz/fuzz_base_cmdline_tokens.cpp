// Fuzzes the tokeniser and the word-list test on writable copies sized to the
// text, so any access past the terminating NUL is caught.
//
// Input: word length (mod 32), the word, then the text (a command line for
// split_next_param, a comma-separated list for list_has_word).
#include "base/cmdline.h"
#include "tests/fuzz/fuzz_fail.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<char[]> copy_of(const std::string &s) {
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    std::memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

void check_tokeniser(const std::string &line) {
    std::unique_ptr<char[]> text = copy_of(line);
    char *begin = text.get();
    char *end = begin + line.size();
    char *p = begin;
    // Every call consumes at least one byte until the NUL.
    for (size_t calls = 0; *p; calls++) {
        if (calls > line.size())
            fail("tokeniser makes no progress");
        char *param = nullptr;
        char *value = nullptr;
        char *next = split_next_param(p, &param, &value);
        if (next <= p || next > end)
            fail("next token out of range");
        if (param < p || param > end || std::strlen(param) > static_cast<size_t>(end - param))
            fail("param out of range");
        if (value && (value <= param || value > end))
            fail("value out of range");
        p = next;
    }
    // Callers skip blanks first; the tokeniser must cope with both.
    text = copy_of(line);
    p = skip_whitespace(text.get());
    if (p < text.get() || p > text.get() + line.size())
        fail("skip_whitespace out of range");
}

void check_list(const std::string &list, const std::string &word) {
    std::unique_ptr<char[]> l = copy_of(list);
    std::unique_ptr<char[]> w = copy_of(word);
    bool got = list_has_word(l.get(), w.get());
    if (word.find(',') != std::string::npos)
        return;
    // The items the walk visits: a trailing comma opens no further item.
    std::vector<std::string> items;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    bool want = false;
    for (const std::string &item : items)
        want = want || item == word;
    if (got != want)
        fail("list_has_word disagrees with the item model");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    size_t wlen = data[0] % 32;
    if (size < 1 + wlen)
        return 0;
    std::string word(reinterpret_cast<const char *>(data + 1), wlen);
    word.resize(std::strlen(word.c_str()));
    std::string text(reinterpret_cast<const char *>(data + 1 + wlen), size - 1 - wlen);
    text.resize(std::strlen(text.c_str()));

    check_tokeniser(text);
    check_list(text, word);
    return 0;
}
