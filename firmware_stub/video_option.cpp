// Parsing the "video=efifb:" option into the graphics mode it asks for.
#include "firmware_stub/video_option.h"

#include "base/cmdline.h"

extern "C" {
// Static storage starts zeroed, so kind reads VIDEO_OPTION_NONE until a word parses. A word sets
// only its own fields: after "1024x768,auto" kind is VIDEO_OPTION_AUTO while width and height
// still hold 1024 and 768, so kind decides which fields mean anything.
video_option_record video_option;
}

namespace {

bool ends_word(char c) {
    return c == '\0' || c == ',';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Each parser returns where the word ends (at its NUL or ','), or null when
// the word is not of its form; the record is written only on success.

const char *parse_mode_word(const char *p) {
    if (!has_prefix(p, "mode="))
        return nullptr;
    char *end;
    const uint64_t n = parse_unsigned_auto(p + 5, &end, 0);
    if (!ends_word(*end))
        return nullptr;
    video_option.kind = VIDEO_OPTION_MODE;
    video_option.mode_or_width = static_cast<uint32_t>(n);
    return end;
}

const char *parse_resolution_word(const char *p) {
    if (!is_digit(*p))
        return nullptr;
    char *end;
    const uint64_t width = parse_unsigned_auto(p, &end, 10);
    // end[1] is read only once end[0] is 'x', so the check cannot run past the NUL, and "1024x"
    // fails here.
    if (end[0] != 'x' || !is_digit(end[1]))
        return nullptr;
    const uint64_t height = parse_unsigned_auto(end + 1, &end, 10);
    int32_t format = VIDEO_FORMAT_ANY;
    uint8_t depth = 0;
    if (*end == '-') {
        const char *suffix = end + 1;
        if (has_prefix(suffix, "rgb")) {
            format = 0;
            // end still points at the '-', so 4 covers "-rgb"; trailing text as in "-rgbx" is
            // caught by the ends_word check below.
            end += 4;
        } else if (has_prefix(suffix, "bgr")) {
            format = 1;
            end += 4;
        } else if (is_digit(*suffix)) {
            depth = static_cast<uint8_t>(parse_unsigned_auto(suffix, &end, 10));
        } else {
            return nullptr;
        }
    }
    if (!ends_word(*end))
        return nullptr;
    video_option.kind = VIDEO_OPTION_RESOLUTION;
    video_option.mode_or_width = static_cast<uint32_t>(width);
    video_option.height = static_cast<uint32_t>(height);
    video_option.format = format;
    video_option.depth = depth;
    return end;
}

const char *parse_plain_word(const char *p, const char *word, video_option_kind kind) {
    if (!has_prefix(p, word))
        return nullptr;
    p += __builtin_strlen(word);
    // Requires the whole word to match, so "automatic" is not taken for "auto".
    if (!ends_word(*p))
        return nullptr;
    video_option.kind = kind;
    return p;
}

} // namespace

extern "C" {

// A text shorter than the prefix stops at its own NUL, which differs from the prefix character
// there.
bool has_prefix(const char *text, const char *prefix) {
    for (; *prefix; text++, prefix++)
        if (*text != *prefix)
            return false;
    return true;
}

void parse_video_option(const char *text) {
    const char *p = text;
    while (*p) {
        const char *end = parse_mode_word(p);
        if (!end)
            end = parse_resolution_word(p);
        if (!end)
            end = parse_plain_word(p, "auto", VIDEO_OPTION_AUTO);
        if (!end)
            end = parse_plain_word(p, "list", VIDEO_OPTION_LIST);
        // No form matched: skip to the word's end. An empty word, as in ",,", gives end == p, and
        // the step over the comma below still moves the loop on.
        if (!end)
            for (end = p; !ends_word(*end); end++) {
            }
        p = *end == ',' ? end + 1 : end;
    }
}
}
