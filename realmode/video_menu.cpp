// The interactive mode menu (vid_mode "ask").
#include "realmode/bios_call.h"
#include "realmode/console.h"
#include "realmode/format.h"
#include "realmode/keyboard.h"
#include "realmode/video.h"

// Lets the user pick a video mode at the console and returns the number for rm_set_video_mode to
// interpret. A first prompt gives up after about 30 seconds without a key; after ENTER, the menu
// lists the modes, reads an entry and turns it into a number. The entry "scan" probes the
// on-request cards and shows the list again, while an empty entry keeps the current mode. The
// characters shown beside the modes work only while the list and rm_set_video_mode count positions
// alike.
constexpr uint32_t SCAN_ENTRY = 0x1ccb7; // "scan" read as the menu reads numbers
constexpr uint8_t KEY_ENTER = 0x0d;
constexpr uint8_t KEY_BACKSPACE = 0x08;

static uint8_t clock_seconds(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x02;
    rm_bios_call(0x1a, &ireg, &oreg);
    return oreg.dh; // BCD; only its changes count
}

// A key within 30 seconds, or 0.
static uint8_t key_with_timeout(void) {
    int left = 30;
    uint8_t last = clock_seconds();
    for (;;) {
        if (rm_key_pending())
            return rm_read_key();
        uint8_t now = clock_seconds();
        // Counting changes needs no BCD arithmetic and no care at the turn of a minute. The first
        // change may come at once, so the wait lasts between 29 and 30 seconds.
        if (now != last) {
            last = now;
            if (!--left)
                return 0;
        }
    }
}

static void flush_keys(void) {
    // Keys typed before the prompt must not answer it.
    while (rm_key_pending())
        rm_read_key();
}

static void list_modes(void) {
    int total = 0;
    for (const rm_video_card &card : rm_video_cards)
        total += card.nmodes;
    int columns = total > 19 ? 3 : 1;

    for (int i = 0; i < columns; i++)
        rm_puts("Mode: Resolution:  Type: ");
    rm_putchar('\n');

    int col = 0;
    unsigned pos = 0; // the position rm_set_video_mode counts
    for (const rm_video_card &card : rm_video_cards) {
        for (int i = 0; i < card.nmodes; i++) {
            const rm_video_mode &mi = card.modes[i];
            // A mode with no size at all takes no position, as in rm_set_video_mode.
            if (!mi.x && !mi.y)
                continue;
            unsigned this_pos = pos++;
            // A mode with one zero size is hidden but keeps its position, so
            // that every shown character selects the mode shown with it.
            if (!mi.x || !mi.y)
                continue;
            // Position 10 is shown as 'a', which entry_value reads back as 10. From position 36 on
            // no character is left, and the printed number can be typed instead.
            char ch = this_pos < 10   ? char('0' + this_pos)
                      : this_pos < 36 ? char('a' + this_pos - 10)
                                      : ' ';
            // Without a number the size form is shown: 80x25 gives (25 << 8) + 80 = 0x1950.
            uint16_t id = mi.mode ? mi.mode : uint16_t((mi.y << 8) + mi.x);
            char size[16];
            if (mi.depth)
                rm_sprintf(size, "%dx%d", mi.y, mi.depth);
            else
                rm_sprintf(size, "%d", mi.y);
            rm_printf("%c %03X %4dx%-7s %-6s", ch, id, mi.x, size, card.name);
            if (++col >= columns) {
                rm_putchar('\n');
                col = 0;
            }
        }
    }
    if (col)
        rm_putchar('\n');
}

// Up to four characters from 0-9, a-z, A-Z; "" when none.
static void read_entry(char entry[5]) {
    int len = 0;
    for (;;) {
        uint8_t key = rm_read_key();
        if (key == KEY_ENTER) {
            rm_putchar('\n');
            break;
        }
        if (key == KEY_BACKSPACE) {
            if (len) {
                len--;
                rm_puts("\b \b");
            }
            continue;
        }
        bool ok =
            (key >= '0' && key <= '9') || (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z');
        // A fifth character is ignored and not echoed, which leaves entry[4] for the terminator.
        if (ok && len < 4) {
            entry[len++] = char(key);
            rm_putchar(char(key));
        }
    }
    entry[len] = '\0';
}

// Each character lower-cased and taken as a digit 0-35 of a base-16 number.
static uint32_t entry_value(const char *entry) {
    uint32_t v = 0;
    for (; *entry; entry++) {
        char c = *entry;
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        // Digits above 15 carry into the next place: "z" is 35, the same as "23". Four characters
        // reach at most 35 * 0x1111 = 152915.
        v = v * 16 + uint32_t(c >= 'a' ? c - 'a' + 10 : c - '0');
    }
    return v;
}

uint16_t rm_video_menu(void) {
    rm_puts("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
    flush_keys();
    for (;;) {
        uint8_t key = key_with_timeout();
        if (key == 0 || key == ' ')
            return VIDEO_CURRENT_MODE;
        if (key == KEY_ENTER)
            break;
        rm_putchar('\a');
    }

    for (;;) {
        list_modes();
        rm_puts("Enter a video mode or \"scan\" to scan for additional modes: ");
        char entry[5];
        read_entry(entry);
        if (!entry[0])
            return VIDEO_CURRENT_MODE;
        uint32_t v = entry_value(entry);
        // The comparison needs all 32 bits, because SCAN_ENTRY does not fit in the 16 bits
        // returned here.
        if (v != SCAN_ENTRY)
            return uint16_t(v);
        // A second "scan" finds the cards already probed and merely shows the list again.
        rm_probe_video_cards(true);
    }
}
