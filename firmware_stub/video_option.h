// The graphics mode that the command line's "video=efifb:..." asks for.
#pragma once

#include <stdint.h>

enum video_option_kind : uint32_t {
    VIDEO_OPTION_NONE = 0,
    VIDEO_OPTION_MODE = 1,
    VIDEO_OPTION_RESOLUTION = 2,
    VIDEO_OPTION_AUTO = 3,
    VIDEO_OPTION_LIST = 4,
};

// Pixel format of a resolution request: -1 any, else the firmware's
// PixelRedGreenBlueReserved8BitPerColor (0) or PixelBlueGreenRed... (1).
constexpr int32_t VIDEO_FORMAT_ANY = -1;

struct video_option_record {
    uint32_t kind;
    uint32_t mode_or_width; // mode number (kind 1) or width (kind 2)
    uint32_t height;
    int32_t format;
    uint8_t depth; // bits per pixel, 0 any
};

extern "C" {
extern video_option_record video_option;

// Applies the comma-separated words after "efifb:"; unrecognised words are
// skipped without a message. Later words override earlier ones.
void parse_video_option(const char *text);
bool has_prefix(const char *text, const char *prefix);
}
