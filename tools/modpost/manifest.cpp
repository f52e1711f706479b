// Parses export lists: prototype normalisation and version checksums.
#include "tools/modpost/manifest.h"

#include "tools/modpost/crc32.h"
#include "vorna/export.h"

#include <fstream>
#include <sstream>

namespace {

bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
    return is_ident_start(c) || (c >= '0' && c <= '9');
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Punctuation that separates tokens by itself, so a space beside it carries no meaning in a
// prototype.
bool is_tight(char c) {
    return c == '*' || c == '&' || c == '(' || c == ')' || c == '[' || c == ']' || c == ',' ||
           c == ';';
}

bool valid_identifier(std::string_view s) {
    if (s.empty() || !is_ident_start(s[0]))
        return false;
    for (char c : s)
        if (!is_ident_char(c))
            return false;
    return true;
}

// Matches whole identifiers only. Looking for "vfree" in "void kvfree(vfree_t p)" finds two
// places, but 'k' before the first and '_' after the second rule them out. The search resumes one
// character further on after each rejected place.
bool contains_identifier(std::string_view text, std::string_view name) {
    for (size_t pos = text.find(name); pos != std::string_view::npos;
         pos = text.find(name, pos + 1)) {
        bool left = pos == 0 || !is_ident_char(text[pos - 1]);
        size_t end = pos + name.size();
        bool right = end == text.size() || !is_ident_char(text[end]);
        if (left && right)
            return true;
    }
    return false;
}

std::string where(const std::string &path, int line) {
    return path + ":" + std::to_string(line) + ": ";
}

} // namespace

// "int  foo( int a , char *b );" becomes "int foo(int a,char*b)". Spacing and line breaks
// therefore do not affect the checksum, while a renamed parameter does. A change to these rules
// changes checksums already recorded in built modules.
std::string normalise_prototype(std::string_view prototype) {
    std::string collapsed;
    bool pending_space = false;
    for (char c : prototype) {
        if (is_space(c)) {
            // Whitespace is only remembered here and written when a later character needs it, so
            // trailing space disappears. Leading space is not remembered, which also ensures that
            // collapsed is not empty when back() is called below.
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space && !is_tight(c) && !is_tight(collapsed.back()))
            collapsed += ' ';
        pending_space = false;
        collapsed += c;
    }
    // Removes a run of semicolons. Spaces between them are already gone, because ';' is a tight
    // character.
    while (!collapsed.empty() && collapsed.back() == ';')
        collapsed.pop_back();
    return collapsed;
}

// Gives the same value that parse_manifest stores for an export, which takes the CRC of text
// normalised in the same way.
uint32_t prototype_crc(std::string_view prototype) {
    return crc32_ieee(normalise_prototype(prototype));
}

// Reads line by line in one of two states: name is empty between exports and set while a prototype
// is being collected. The first error ends the parse, and out may then hold the exports read so
// far.
int parse_manifest(std::string_view text, const std::string &path, manifest &out,
                   std::string &error) {
    out = manifest{};
    out.path = path;
    std::istringstream in{std::string(text)};
    std::string line;
    int lineno = 0;
    // An export being collected: its first line and the text so far.
    std::string name, proto;
    int start_line = 0;
    // Completes the export being collected, with rest as the last piece of its text before the
    // ';'. Clearing name at the end is what returns the loop to its state between exports.
    auto finish = [&](std::string_view rest) -> int {
        proto += rest;
        std::string norm = normalise_prototype(proto);
        // Catches a prototype pasted under the wrong symbol: "foo int bar(void);" is refused
        // because foo does not occur in the prototype as a whole word.
        if (!contains_identifier(norm, name)) {
            error = where(path, start_line) + "prototype does not name symbol '" + name + "'";
            return -1;
        }
        if (find_symbol(out, name)) {
            error = where(path, start_line) + "symbol '" + name + "' listed twice";
            return -1;
        }
        size_t b = proto.find_first_not_of(" \t\r\n");
        size_t e = proto.find_last_not_of(" \t\r\n");
        std::string as_written =
            b == std::string::npos ? std::string() : proto.substr(b, e - b + 1);
        out.symbols.push_back({name, as_written, crc32_ieee(norm)});
        name.clear();
        proto.clear();
        return 0;
    };
    while (std::getline(in, line)) {
        ++lineno;
        // Tested before comments and directives, so until the ';' a line starting with '#' or '%'
        // is prototype text.
        if (!name.empty()) {
            size_t semi = line.find(';');
            if (semi == std::string::npos) {
                // The space stands in for the line break that getline removed. Without it
                // "unsigned" and "int" on two lines would join into one word.
                proto += " " + line;
                continue;
            }
            // '\r' counts as blank, so lines that end in CRLF are accepted.
            if (line.find_first_not_of(" \t\r", semi + 1) != std::string::npos) {
                error = where(path, lineno) + "text after ';'";
                return -1;
            }
            if (finish(" " + line.substr(0, semi)) != 0)
                return -1;
            continue;
        }
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        // A symbol must start in the first column, so an indented line here is most likely the
        // rest of a prototype that ended too early.
        if (first != 0) {
            error = where(path, lineno) + "indented line outside an export";
            return -1;
        }
        if (line[0] == '%') {
            size_t sp = line.find_first_of(" \t");
            // For "%module demo" sp is 7, so the key is the 6 characters after '%'. Without a
            // blank, sp is npos and substr takes the rest of the line.
            std::string key = line.substr(1, sp == std::string::npos ? sp : sp - 1);
            std::string value;
            if (sp != std::string::npos) {
                size_t v = line.find_first_not_of(" \t", sp);
                size_t e = line.find_last_not_of(" \t\r");
                if (v != std::string::npos)
                    value = line.substr(v, e - v + 1);
            }
            if (value.empty()) {
                error = where(path, lineno) + "directive %" + key + " needs a value";
                return -1;
            }
            if (key == "module") {
                if (!out.module.empty()) {
                    error = where(path, lineno) + "second %module";
                    return -1;
                }
                // The name must be shorter than MODULE_NAME_LEN, which leaves room for a
                // terminating NUL in a field of that length.
                if (!valid_identifier(value) || value.size() >= MODULE_NAME_LEN) {
                    error = where(path, lineno) + "bad module name '" + value + "'";
                    return -1;
                }
                out.module = value;
            } else if (key == "vermagic") {
                out.vermagic = value;
            } else {
                error = where(path, lineno) + "unknown directive %" + key;
                return -1;
            }
            continue;
        }
        if (out.module.empty()) {
            error = where(path, lineno) + "export before %module";
            return -1;
        }
        size_t sp = line.find_first_of(" \t");
        // Setting name starts the collecting state. A line with only a symbol name is valid, and
        // its prototype then starts on the next line.
        name = line.substr(0, sp);
        start_line = lineno;
        if (!valid_identifier(name)) {
            error = where(path, lineno) + "bad symbol name '" + name + "'";
            return -1;
        }
        if (name.size() >= MODVERSION_NAME_LEN) {
            error =
                where(path, lineno) + "symbol name '" + name + "' is too long for a version record";
            return -1;
        }
        std::string rest = sp == std::string::npos ? std::string() : line.substr(sp);
        size_t semi = rest.find(';');
        if (semi == std::string::npos) {
            proto = rest;
            continue;
        }
        if (rest.find_first_not_of(" \t\r", semi + 1) != std::string::npos) {
            error = where(path, lineno) + "text after ';'";
            return -1;
        }
        if (finish(rest.substr(0, semi)) != 0)
            return -1;
    }
    // A name still set at the end of the text means that no ';' was found. The error gives the
    // line where the export began, as the end of the file would not help to find it.
    if (!name.empty()) {
        error = where(path, start_line) + "prototype of '" + name + "' has no ';'";
        return -1;
    }
    if (out.module.empty()) {
        error = path + ": no %module line";
        return -1;
    }
    return 0;
}

// An empty file is not a read error; it fails in parse_manifest for want of a %module line.
int read_manifest(const std::string &path, manifest &out, std::string &error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot read";
        return -1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return parse_manifest(ss.str(), path, out, error);
}

// The pointer refers into m.symbols, so adding symbols or destroying the manifest invalidates it.
const manifest_symbol *find_symbol(const manifest &m, std::string_view name) {
    for (const auto &s : m.symbols)
        if (s.name == name)
            return &s;
    return nullptr;
}
