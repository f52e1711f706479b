// The processor check: required level and features, vendor repairs and the refusal messages.
#include "realmode/cpu_check.h"

#include "realmode/console.h"
#include "realmode/cpu_flags.h"
#include "realmode/cpu_insn.h"
#include "realmode/format.h"
#include "realmode/string_ops.h"

// fpu, msr, pae, cx8, cmov, fxsr, sse, sse2; lm.
static constexpr uint32_t required_flags[CPU_FEATURE_WORDS] = {0x07008161, 0x20000000};

// {word, bit, name} entries sorted by word and bit; the closing entry with
// an empty name sorts above every bit and so ends every search.
static constexpr char feature_names[] = "\x00\x00"
                                        "fpu\0"
                                        "\x00\x05"
                                        "msr\0"
                                        "\x00\x06"
                                        "pae\0"
                                        "\x00\x08"
                                        "cx8\0"
                                        "\x00\x0f"
                                        "cmov\0"
                                        "\x00\x18"
                                        "fxsr\0"
                                        "\x00\x19"
                                        "sse\0"
                                        "\x00\x1a"
                                        "sse2\0"
                                        "\x01\x1d"
                                        "lm\0"
                                        "\x03\x14"
                                        "nopl\0"
                                        "\x15\x1f";

uint32_t rm_cpu_missing[CPU_FEATURE_WORDS];

constexpr uint32_t EFLAGS_AC = 1u << 18;
constexpr uint32_t MSR_K7_HWCR = 0xc0010015;
constexpr uint32_t MSR_VIA_FCR = 0x1107;
// Feature control bits that make CPUID report CX8 (bit 1) and the extended
// features (bit 7).
constexpr uint64_t VIA_FCR_CX8_AND_EXTENDED = 0x82;
constexpr uint32_t MSR_TMTA_LRTI_FEATURE = 0x80860004;

uint32_t rm_missing_cpu_flags(void) {
    uint32_t err = 0;
    for (unsigned i = 0; i < CPU_FEATURE_WORDS; i++) {
        rm_cpu_missing[i] = required_flags[i] & ~rm_cpu.flags[i];
        if (rm_cpu_missing[i])
            err |= 1u << i;
    }
    return err;
}

static bool vendor_is(const char *name) {
    return rm_strncmp(reinterpret_cast<const char *>(rm_cpu_vendor), name, 12) == 0;
}

// Word 0 again from CPUID leaf 1, keeping the FPU probe's bit as the reader
// does.
static void reread_word0(void) {
    cpuid_regs r;
    rm_cpuid(1, 0, &r);
    rm_cpu.flags[0] = r.edx | (rm_cpu.flags[0] & (1u << CPU_FEATURE_FPU));
}

// Vendor settings that hide features the processor has; tried only when
// word 0 alone is short.
static uint32_t repair_word0(uint32_t err) {
    constexpr uint32_t sse_bits = (1u << X86_FEATURE_SSE) | (1u << X86_FEATURE_SSE2);
    uint32_t missing = rm_cpu_missing[0];

    if (vendor_is("AuthenticAMD") && !(missing & ~sse_bits)) {
        // HWCR bit 15 switches SSE off.
        uint64_t v = rm_read_msr(MSR_K7_HWCR);
        rm_write_msr(MSR_K7_HWCR, v & ~uint64_t(1u << 15));
        reread_word0();
        return rm_missing_cpu_flags();
    }
    if (vendor_is("CentaurHauls") && !(missing & ~(1u << X86_FEATURE_CX8)) && rm_cpu.model >= 6) {
        // The feature control register hides CX8 on these models.
        uint64_t v = rm_read_msr(MSR_VIA_FCR);
        rm_write_msr(MSR_VIA_FCR, v | VIA_FCR_CX8_AND_EXTENDED);
        rm_set_cpu_bit(X86_FEATURE_CX8);
        return rm_missing_cpu_flags();
    }
    if (vendor_is("GenuineTMx86")) {
        // With every feature unmasked for one read of CPUID leaf 1.
        uint64_t saved = rm_read_msr(MSR_TMTA_LRTI_FEATURE);
        rm_write_msr(MSR_TMTA_LRTI_FEATURE, (saved & 0xffffffff00000000ull) | 0xffffffffu);
        reread_word0();
        rm_write_msr(MSR_TMTA_LRTI_FEATURE, saved);
        return rm_missing_cpu_flags();
    }
    return err;
}

int rm_check_cpu(int *level, int *required_level, const uint32_t **missing) {
    rm_memset(rm_cpu.flags, 0, sizeof(rm_cpu.flags));
    rm_cpu.level = 3;
    if (rm_eflags_bit_changeable(EFLAGS_AC))
        rm_cpu.level = 4;

    rm_read_cpu_flags();
    uint32_t err = rm_missing_cpu_flags();

    if (rm_cpu_has(CPU_FEATURE_LM))
        rm_cpu.level = 64;

    if (err == 1)
        err = repair_word0(err);

    if (missing)
        *missing = err ? rm_cpu_missing : nullptr;
    if (level)
        *level = rm_cpu.level;
    if (required_level)
        *required_level = RM_REQUIRED_LEVEL;
    return (rm_cpu.level < RM_REQUIRED_LEVEL || err) ? -1 : 0;
}

static char level_name_buf[16];

static const char *level_name(int level) {
    if (level == 64)
        return "x86-64";
    if (level == 15)
        level = 6;
    rm_sprintf(level_name_buf, "i%d86", level);
    return level_name_buf;
}

static void print_missing(const uint32_t *missing) {
    const unsigned char *entry = reinterpret_cast<const unsigned char *>(feature_names);
    for (unsigned i = 0; i < CPU_FEATURE_WORDS; i++) {
        for (unsigned j = 0; j < 32; j++) {
            if (!(missing[i] & (1u << j)))
                continue;
            unsigned want = (i << 8) | j;
            while (((unsigned(entry[0]) << 8) | entry[1]) < want) {
                entry += 2;
                while (*entry++)
                    ;
            }
            if (entry[0] == i && entry[1] == j && entry[2])
                rm_printf("%s ", reinterpret_cast<const char *>(entry + 2));
            else
                rm_printf("%d:%d ", i, j);
        }
    }
    rm_putchar('\n');
}

int rm_validate_cpu(void) {
    int level, required;
    const uint32_t *missing;
    rm_check_cpu(&level, &required, &missing);

    if (level < required) {
        rm_printf("This kernel requires an %s CPU, ", level_name(required));
        rm_printf("but only detected an %s CPU.\n", level_name(level));
        return -1;
    }
    if (missing) {
        rm_puts("This kernel requires the following features not present on the CPU:\n");
        print_missing(missing);
        return -1;
    }
    return 0;
}
