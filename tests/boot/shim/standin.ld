/* Stand-in image: one flat file whose offsets are its addresses from 0. */
OUTPUT_FORMAT("binary")
SECTIONS {
    . = 0;
    .text : { *(.text) }
    /DISCARD/ : { *(*) }
}
