// Splits an appended module signature off the end of a module file.
#include "loader/signature.h"

#include "vorna/module_signature.h"

#include <cerrno>
#include <cstring>

// Works backwards from the end of the file: marker, trailer, signature, and what is left is the
// module. The results are views into file, so its bytes must outlive them.
int split_signature(std::span<const uint8_t> file, std::span<const uint8_t> &module,
                    module_signature_part &sig, std::string &error) {
    sig = {};
    module = file;
    // Leaves out the literal's NUL, which is not in the file.
    constexpr size_t marker_len = sizeof(MODULE_SIG_MARKER) - 1;
    // Without the marker this is an unsigned module: 0, with the whole file as module and
    // sig.present false.
    if (file.size() < marker_len ||
        std::memcmp(file.data() + file.size() - marker_len, MODULE_SIG_MARKER, marker_len) != 0)
        return 0;
    size_t rest = file.size() - marker_len;
    if (rest < sizeof(module_signature)) {
        error = "signature marker without a trailer";
        return -EBADMSG;
    }
    module_signature ms;
    std::memcpy(&ms, file.data() + rest - sizeof ms, sizeof ms);
    rest -= sizeof ms;
    // The trailer stores the length big-endian.
    uint32_t len = __builtin_bswap32(ms.sig_len);
    // rest now counts only the bytes before the trailer, so the subtractions below cannot wrap.
    if (len == 0 || len > rest) {
        error = "signature length " + std::to_string(len) + " does not fit the file";
        return -EBADMSG;
    }
    sig.present = true;
    sig.signature = file.subspan(rest - len, len);
    sig.algo = ms.algo;
    sig.hash = ms.hash;
    sig.id_type = ms.id_type;
    sig.signer_len = ms.signer_len;
    sig.key_id_len = ms.key_id_len;
    module = file.first(rest - len);
    return 0;
}
