/*
 * A small IA32 UEFI application that starts the boot image through its
 * .compat entry, as a 32-bit firmware's loader of 64-bit images would: it
 * reads "\bootimage" (and the command line in "\cmdline", if present) from
 * its own volume, places the PE image's sections in pages below 4 GiB, sets
 * its own loaded-image protocol's load options to the command line in
 * UTF-16, and calls the entry that the image's .compat section names for
 * machine 0x014c with (its own image handle, system table).
 *
 * With "handover32" in "\entry" it calls the 32-bit hand-over entry instead
 * (protected-mode start + handover_offset, from the image's boot header) with
 * a null boot_params, as a hand-over loader that leaves the record to the
 * image would.
 *
 * It prints "launcher: entry=compat" (or "=handover32") before the call; should
 * the entry return, it prints whether EBX, ESI, EDI and EBP came back as
 * they went in ("launcher: registers=kept" or "=lost") and the status, and
 * returns the status.
 */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef u32 uintn;
typedef u32 status;
typedef void *handle;

_Static_assert(sizeof(void *) == 4, "an IA32 application");

struct guid {
    u32 a;
    u16 b, c;
    u8 d[8];
};

struct table_header {
    u64 signature;
    u32 revision, header_size, crc32, reserved;
};

struct text_output {
    void *reset;
    status (*output_string)(struct text_output *self, const u16 *text);
};

struct boot_services {
    struct table_header hdr;
    void *raise_tpl, *restore_tpl;
    status (*allocate_pages)(u32 kind, u32 memory_type, uintn pages, u64 *address);
    void *free_pages, *get_memory_map;
    status (*allocate_pool)(u32 memory_type, uintn size, void **buffer);
    void *free_pool, *create_event, *set_timer, *wait_for_event, *signal_event, *close_event,
        *check_event, *install_protocol_interface, *reinstall_protocol_interface,
        *uninstall_protocol_interface;
    status (*handle_protocol)(handle h, const struct guid *protocol, void **interface);
};

struct system_table {
    struct table_header hdr;
    u16 *fw_vendor;
    u32 fw_revision;
    void *con_in_handle, *con_in, *con_out_handle;
    struct text_output *con_out;
    void *stderr_handle, *std_err, *runtime;
    struct boot_services *bs;
};

struct loaded_image {
    u32 revision;
    void *parent, *system_table, *device_handle, *file_path, *reserved;
    u32 load_options_size;
    void *load_options;
};

struct file {
    u64 revision;
    status (*open)(struct file *self, struct file **out, const u16 *name, u64 mode, u64 attrs);
    void *close, *delete_file;
    status (*read)(struct file *self, uintn *size, void *buffer);
};

struct simple_file_system {
    u64 revision;
    status (*open_volume)(struct simple_file_system *self, struct file **root);
};

static const struct guid loaded_image_guid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
static const struct guid file_system_guid = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

#define ERR(code) (0x80000000u | (code))
#define LOAD_ERROR ERR(1)
#define ALLOCATE_ANY_PAGES 0
#define ALLOCATE_MAX_ADDRESS 1
#define LOADER_CODE 1
#define LOADER_DATA 2
#define FILE_MODE_READ 1ull
#define FILE_BUFFER_SIZE (16u << 20)
#define COMPAT_MACHINE_I386 0x014c
#define SETUP_SECTS_AT 0x1f1
#define HANDOVER_OFFSET_AT 0x264

void *memset(void *d, int c, unsigned n) {
    volatile u8 *p = d;
    while (n--)
        *p++ = (u8)c;
    return d;
}

void *memcpy(void *d, const void *s, unsigned n) {
    volatile u8 *p = d;
    const u8 *q = s;
    while (n--)
        *p++ = *q++;
    return d;
}

static struct system_table *st;

static void print(const char *text) {
    u16 buf[128];
    unsigned i = 0;
    while (*text && i < 126) {
        if (*text == '\n')
            buf[i++] = '\r';
        buf[i++] = (u8)*text++;
    }
    buf[i] = 0;
    st->con_out->output_string(st->con_out, buf);
}

static void print_hex(const char *label, u32 v) {
    char buf[64];
    unsigned i = 0;
    while (*label)
        buf[i++] = *label++;
    buf[i++] = '0';
    buf[i++] = 'x';
    for (int shift = 28; shift >= 0; shift -= 4)
        buf[i++] = "0123456789abcdef"[(v >> shift) & 0xf];
    buf[i++] = '\n';
    buf[i] = 0;
    print(buf);
}

/* 1 when the first n bytes of a equal the text b. */
static int has_prefix(const u8 *a, const char *b, unsigned n) {
    for (unsigned i = 0; i < n; i++)
        if (a[i] != (u8)b[i])
            return 0;
    return 1;
}

static u32 le32(const u8 *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
}

static u16 le16(const u8 *p) {
    return (u16)(p[0] | (p[1] << 8));
}

/* Reads a whole file of the volume into a buffer of FILE_BUFFER_SIZE bytes;
   returns its size, or 0 when it is missing. */
static uintn read_file(struct file *root, const u16 *name, u8 *buffer) {
    struct file *f;
    if (root->open(root, &f, name, FILE_MODE_READ, 0))
        return 0;
    uintn total = 0;
    for (;;) {
        uintn size = FILE_BUFFER_SIZE - 1 - total;
        if (size == 0 || f->read(f, &size, buffer + total) || size == 0)
            break;
        total += size;
    }
    return total;
}

/* Calls the entry in the IA32 convention with marker values in EBX, ESI
   and EDI and the stack pointer noted in EBP; *kept = 1 when all four come
   back unchanged. The entry finds its stack pointer 4 past a multiple of
   16 (an alignment the IA32 convention allows), so that the firmware stack
   the image saves after its three pushes is 8 past one: an image that
   aligned that stack to 8 bytes only would run its 64-bit code off the
   16-byte alignment of the x86-64 calling convention. */
status call_checked(u32 entry, handle image, struct system_table *systab, u32 *kept);
__asm__(".text\n"
        ".globl _call_checked\n"
        "_call_checked:\n"
        "    pushl %ebp\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    movl %esp, %ecx\n"
        "    andl $~15, %esp\n"
        "    subl $16, %esp\n"
        "    movl %ecx, 12(%esp)\n"
        "    movl 20(%ecx), %eax\n"
        "    pushl 28(%ecx)\n"
        "    pushl 24(%ecx)\n"
        "    movl $0x11111111, %ebx\n"
        "    movl $0x22222222, %esi\n"
        "    movl $0x33333333, %edi\n"
        "    movl %esp, %ebp\n"
        "    call *%eax\n"
        "    xorl %ecx, %ecx\n"
        "    cmpl $0x11111111, %ebx\n"
        "    jne 1f\n"
        "    cmpl $0x22222222, %esi\n"
        "    jne 1f\n"
        "    cmpl $0x33333333, %edi\n"
        "    jne 1f\n"
        "    cmpl %esp, %ebp\n"
        "    jne 1f\n"
        "    incl %ecx\n"
        "1:  addl $8, %esp\n"
        "    movl 12(%esp), %esp\n"
        "    movl 32(%esp), %edx\n"
        "    movl %ecx, (%edx)\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    popl %ebp\n"
        "    ret\n");

typedef status (*handover_entry_fn)(handle image, struct system_table *systab, void *boot_params);

status efi_main(handle image, struct system_table *systab) {
    st = systab;
    struct boot_services *bs = systab->bs;
    struct loaded_image *li;
    struct simple_file_system *fs;
    struct file *root;
    if (bs->handle_protocol(image, &loaded_image_guid, (void **)&li) ||
        bs->handle_protocol(li->device_handle, &file_system_guid, (void **)&fs) ||
        fs->open_volume(fs, &root)) {
        print("launcher: no volume\n");
        return LOAD_ERROR;
    }

    u64 file_at = 0xffffffffu;
    if (bs->allocate_pages(ALLOCATE_MAX_ADDRESS, LOADER_DATA, FILE_BUFFER_SIZE / 4096, &file_at)) {
        print("launcher: no memory\n");
        return LOAD_ERROR;
    }
    u8 *file = (u8 *)(u32)file_at;
    static const u16 image_name[] = u"\\bootimage";
    static const u16 cmdline_name[] = u"\\cmdline";
    static const u16 entry_name[] = u"\\entry";

    /* The small files first: the image's buffer is reused for them. */
    uintn entry_size = read_file(root, entry_name, file);
    const int handover = entry_size >= 10 && has_prefix(file, "handover32", 10);

    uintn cmdline_size = read_file(root, cmdline_name, file);
    while (cmdline_size && (file[cmdline_size - 1] == '\n' || file[cmdline_size - 1] == '\r'))
        cmdline_size--;
    u16 *options;
    if (bs->allocate_pool(LOADER_DATA, (cmdline_size + 1) * 2, (void **)&options))
        return LOAD_ERROR;
    for (uintn i = 0; i < cmdline_size; i++)
        options[i] = file[i];
    options[cmdline_size] = 0;
    li->load_options = options;
    li->load_options_size = (cmdline_size + 1) * 2;

    uintn size = read_file(root, image_name, file);
    if (size < 0x40 || file[0] != 'M' || file[1] != 'Z') {
        print("launcher: no \\bootimage\n");
        return LOAD_ERROR;
    }
    const u8 *pe = file + le32(file + 0x3c);
    const u8 *opt = pe + 24;
    const u32 sections = le16(pe + 6);
    const u8 *section = opt + le16(pe + 20);
    const u32 image_size = le32(opt + 56);
    const u32 headers_size = le32(opt + 60);

    u64 base_at = 0xffffffffu;
    if (bs->allocate_pages(ALLOCATE_MAX_ADDRESS, LOADER_CODE, (image_size + 4095) / 4096, &base_at))
        return LOAD_ERROR;
    u8 *base = (u8 *)(u32)base_at;
    memset(base, 0, image_size);
    memcpy(base, file, headers_size);
    u32 compat_rva = 0, compat_size = 0;
    for (u32 i = 0; i < sections; i++, section += 40) {
        const u32 vsize = le32(section + 8), rva = le32(section + 12);
        const u32 raw = le32(section + 16), raw_at = le32(section + 20);
        memcpy(base + rva, file + raw_at, raw < vsize ? raw : vsize);
        if (section[0] == '.' && section[1] == 'c' && section[2] == 'o' &&
            section[3] == 'm' && section[4] == 'p' && section[5] == 'a' && section[6] == 't') {
            compat_rva = rva;
            compat_size = vsize;
        }
    }

    u32 entry = 0;
    for (u32 at = 0; compat_rva && at + 8 <= compat_size;) {
        const u8 *e = base + compat_rva + at;
        if (e[0] == 0 || e[1] == 0)
            break;
        if (e[0] == 1 && le16(e + 2) == COMPAT_MACHINE_I386) {
            entry = le32(e + 4);
            break;
        }
        at += e[1];
    }
    if (!entry) {
        print("launcher: no .compat entry\n");
        return LOAD_ERROR;
    }

    print_hex("launcher: image at ", (u32)base);
    if (handover) {
        const u32 setup_sects = base[SETUP_SECTS_AT] ? base[SETUP_SECTS_AT] : 4;
        const u32 at = (setup_sects + 1) * 512 + le32(base + HANDOVER_OFFSET_AT);
        print("launcher: entry=handover32\n");
        ((handover_entry_fn)(base + at))(image, systab, 0);
        print("launcher: the hand-over entry returned\n");
        return LOAD_ERROR;
    }
    print("launcher: entry=compat\n");
    u32 kept = 0;
    status s = call_checked((u32)(base + entry), image, systab, &kept);
    print(kept ? "launcher: registers=kept\n" : "launcher: registers=lost\n");
    print_hex("launcher: entry returned ", s);
    return s;
}
