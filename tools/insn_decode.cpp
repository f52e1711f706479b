// insn-decode: runs the image's instruction decoder over a byte string and
// prints one line per instruction, for debugging the decoder and comparing
// it with a disassembler over a whole code section.
//
//   insn-decode [-32] [-s START] [-n COUNT] FILE
//   insn-decode [-32] -x HEX...
//
// Each line: offset, length, the bytes, then the decoded fields. A byte that
// does not start a decodable instruction is reported with the error code and
// skipped.
#include "guest/insn.h"
#include "guest/insn_attr.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gathers bytes from one file or from hex arguments, then walks an offset through them. A decoded
// instruction is printed and the offset moves by its length; a failure is printed and the offset
// moves by one byte. The decoder tables are set up once, before the first decode. The exit status
// is 1 if any offset failed to decode or the file could not be read, and 2 for a bad command line.
void usage() {
    std::fprintf(stderr, "usage: insn-decode [-32] [-s START] [-n COUNT] FILE\n"
                         "       insn-decode [-32] -x HEX...\n");
    std::exit(2);
}

// Collects the digits first and pairs them afterwards, so separators may fall anywhere: "4 8:89"
// gives the bytes 48 and 89. Results are appended to out, and nothing is appended when the
// argument is refused.
bool parse_hex(const char *arg, std::vector<unsigned char> &out) {
    std::string digits;
    for (const char *p = arg; *p; p++) {
        // The cast matters because the ctype functions are undefined for negative values, which a
        // plain char can hold.
        if (std::isxdigit((unsigned char)*p))
            digits += *p;
        else if (!std::isspace((unsigned char)*p) && *p != ',' && *p != ':')
            return false;
    }
    // Each argument must hold whole bytes; a digit cannot be paired with one from the next
    // argument.
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back((unsigned char)std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
    return true;
}

bool read_file(const char *path, std::vector<unsigned char> &out) {
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Gives the raw bytes in stored order, or "-" for an absent field, and reads at most four of them
// whatever nbytes says.
std::string field_bytes(const insn_field &f) {
    if (!f.nbytes)
        return "-";
    std::string s;
    // Two hex digits and the terminating zero need three characters.
    char b[4];
    for (int i = 0; i < f.nbytes && i < 4; i++) {
        std::snprintf(b, sizeof b, "%02x", f.bytes[i]);
        s += b;
    }
    return s;
}

// Gives the value in hex and the field's size in bytes: 0x10 held in four bytes prints as "10/4".
// The cast to unsigned makes a value of -8 print as fffffff8.
std::string field_value(const insn_field &f) {
    if (!f.nbytes)
        return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%x/%d", (unsigned)f.value, f.nbytes);
    return b;
}

void print_insn(size_t off, const insn &in, const unsigned char *p) {
    std::printf("%08zx %2u  ", off, in.length);
    // Pads to the longest possible instruction so that the decoded fields line up from row to row.
    for (int i = 0; i < INSN_MAX_LENGTH; i++) {
        if (i < in.length)
            std::printf("%02x", p[i]);
        else
            std::printf("  ");
    }
    std::string pfx = "-";
    if (in.prefixes.nbytes) {
        pfx.clear();
        char b[4];
        // All four slots are printed even when fewer prefixes are present; the count after the
        // slash tells how many there are.
        for (int i = 0; i < 4; i++) {
            std::snprintf(b, sizeof b, "%02x", in.prefixes.bytes[i]);
            pfx += b;
        }
        pfx += "/" + std::to_string(in.prefixes.nbytes);
    }
    // The temporary strings live until printf returns, so their c_str() pointers stay valid for
    // the call.
    std::printf("  pfx=%s rex=%s vex=%s op=%s modrm=%s sib=%s disp=%s imm=%s imm2=%s"
                " attr=%08x osz=%u asz=%u%s%s\n",
                pfx.c_str(), field_bytes(in.rex_prefix).c_str(), field_bytes(in.vex_prefix).c_str(),
                field_bytes(in.opcode).c_str(), field_bytes(in.modrm).c_str(),
                field_bytes(in.sib).c_str(), field_value(in.displacement).c_str(),
                field_value(in.immediate).c_str(), field_value(in.immediate2).c_str(), in.attr,
                in.opnd_bytes, in.addr_bytes, in.emulate_prefix_size ? " emulate" : "",
                modrm_is_rip_relative(const_cast<insn *>(&in)) ? " rip" : "");
}

} // namespace

int main(int argc, char **argv) {
    insn_mode mode = INSN_MODE_64;
    size_t start = 0, count = (size_t)-1;
    std::vector<unsigned char> bytes;
    bool hex = false;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "-32")) {
            mode = INSN_MODE_32;
        } else if (!std::strcmp(argv[i], "-s") && i + 1 < argc) {
            start = std::strtoull(argv[++i], nullptr, 0);
        } else if (!std::strcmp(argv[i], "-n") && i + 1 < argc) {
            count = std::strtoull(argv[++i], nullptr, 0);
        } else if (!std::strcmp(argv[i], "-x")) {
            // Options are matched before hex text, so -32, -s and -n still work after -x.
            hex = true;
        } else if (hex) {
            // Successive arguments append to one byte string, so an instruction may span several
            // of them.
            if (!parse_hex(argv[i], bytes)) {
                std::fprintf(stderr, "insn-decode: bad hex '%s'\n", argv[i]);
                return 2;
            }
        } else if (!file) {
            file = argv[i];
        } else {
            usage();
        }
    }
    // True when both a file and -x were given, or neither; exactly one source is required.
    if (hex == (file != nullptr))
        usage();
    if (file && !read_file(file, bytes)) {
        std::fprintf(stderr, "insn-decode: cannot read %s\n", file);
        return 1;
    }
    // Keeps the subtraction on the next line from wrapping.
    if (start > bytes.size())
        start = bytes.size();
    // COUNT is in bytes, not instructions. It is compared with what remains because its default is
    // the largest size_t, and start + count would wrap. For 16 bytes and a start of 4, a count of
    // 8 ends at 12 and the default ends at 16.
    size_t end = count < bytes.size() - start ? start + count : bytes.size();

    init_decoder_tables();
    int failures = 0;
    for (size_t off = start; off < end;) {
        insn in;
        // The decoder is given only the bytes left before end, not those left in the whole input.
        int err = decode_instruction(&in, bytes.data() + off, (int)(end - off), mode);
        if (err) {
            std::printf("%08zx  error %d at byte %02x\n", off, err, bytes[off]);
            failures++;
            off++;
            continue;
        }
        print_insn(off, in, bytes.data() + off);
        // The loop relies on a successful decode reporting a nonzero length; otherwise it would
        // not advance.
        off += in.length;
    }
    return failures ? 1 : 0;
}
