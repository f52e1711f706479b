// Video mode selection: the cards that supply modes, the state they share,
// and the selection itself.
#pragma once

#include <stdint.h>

struct rm_video_mode {
    uint16_t mode;  // mode number as hdr.vid_mode names it
    uint16_t x, y;  // columns and rows (text) or pixels (graphics)
    uint16_t depth; // bits per pixel; 0 for text
};
static_assert(sizeof(rm_video_mode) == 8);

struct rm_video_card {
    const char *name;
    int (*set_mode)(const rm_video_mode *mode); // 0 or -1
    int (*probe)(void);                         // number of modes found
    const rm_video_mode *modes;
    int nmodes;
    bool on_request;               // probed only when the user asks for a scan
    uint16_t xmode_first, xmode_n; // numbers accepted beyond the list
};

// Mode numbers.
constexpr uint16_t VIDEO_NORMAL_MODE = 0xffff;
constexpr uint16_t VIDEO_EXTENDED_MODE = 0xfffe;
constexpr uint16_t VIDEO_ASK_MODE = 0xfffd;
constexpr uint16_t VIDEO_80x25 = 0x0f00;
constexpr uint16_t VIDEO_8POINT = 0x0f01;
constexpr uint16_t VIDEO_80x43 = 0x0f02;
constexpr uint16_t VIDEO_80x28 = 0x0f03;
constexpr uint16_t VIDEO_CURRENT_MODE = 0x0f04;
constexpr uint16_t VIDEO_80x30 = 0x0f05;
constexpr uint16_t VIDEO_80x34 = 0x0f06;
constexpr uint16_t VIDEO_80x60 = 0x0f07;
constexpr uint16_t VIDEO_RECALC = 0x8000;
constexpr uint16_t VIDEO_FIRST_BIOS = 0x0100;
constexpr uint16_t VIDEO_FIRST_VESA = 0x0200;

enum rm_adapter : uint8_t {
    ADAPTER_CGA = 0, // CGA, MDA or HGC
    ADAPTER_EGA = 1,
    ADAPTER_VGA = 2,
};

// State the selection and the cards share; zero at start.
struct rm_video_state {
    uint8_t adapter;
    uint16_t video_segment;
    bool graphics;   // a graphics mode is set: no text geometry from the BIOS
    bool do_restore; // the mode was changed: write the saved screen back
    uint16_t force_x, force_y;
    bool probed[2]; // cards probed at once, cards probed on request
    struct {
        uint16_t x, y, curx, cury;
        uint16_t *data; // heap copy, null when none
    } saved;
};

// The cards, in menu and search order.
enum : unsigned { RM_CARD_VGA, RM_CARD_VESA, RM_CARD_BIOS, RM_VIDEO_CARDS };

extern "C" {
extern rm_video_state rm_video;
extern rm_video_card rm_video_cards[RM_VIDEO_CARDS];

void rm_select_video_mode(void);
void rm_store_video_params(void);
void rm_probe_video_cards(bool on_request);
bool rm_video_mode_known(uint16_t mode);
int rm_set_video_mode(uint16_t mode);
// The menu's answer: a mode number, or VIDEO_CURRENT_MODE.
uint16_t rm_video_menu(void);
void rm_save_screen(void);
void rm_restore_screen(void);

// VGA card.
int rm_vga_probe(void);
int rm_vga_set_mode(const rm_video_mode *mode);
// VESA card.
int rm_vesa_probe(void);
int rm_vesa_set_mode(const rm_video_mode *mode);
void rm_vesa_store_edid(void);
// BIOS card.
int rm_bios_probe(void);
int rm_bios_set_mode(const rm_video_mode *mode);
}
