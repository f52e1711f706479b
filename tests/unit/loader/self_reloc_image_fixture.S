/*
 * The symbols self_relocate() finds through the image's linker script, as
 * the link leaves them for an image with one pointer initialiser: the field
 * at _head + 8 holds its addend (0x20, the offset it points at, since the
 * image is linked at 0), and the table holds the one RELATIVE entry that
 * names it.
 */
	.data
	.balign 8
	.globl _head
	.hidden _head
_head:
	.quad 0
	.quad 0x20
	.zero 0x10

	.section .rodata
	.balign 8
	.globl __rela_dyn_start, __rela_dyn_end
	.hidden __rela_dyn_start, __rela_dyn_end
__rela_dyn_start:
	.quad 8		/* r_offset */
	.quad 8		/* r_info: R_X86_64_RELATIVE */
	.quad 0x20	/* r_addend */
__rela_dyn_end:

	.section .note.GNU-stack, "", @progbits
