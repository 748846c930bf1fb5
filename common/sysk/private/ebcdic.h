// Built-in EBCDIC tables: EBCDIC code page 1047 against the PC code page
// (ISO 8859-1 positions), each a permutation of all byte values. The trace
// writer's dump lines use them; COMNLIB, which links SYSK, takes them for
// its built-in translation.
#pragma once

extern "C" {
extern const unsigned char sysk_pc_to_ebcdic[256];
extern const unsigned char sysk_ebcdic_to_pc[256];
}
