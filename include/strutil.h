/* COMNLIB: string and number routines, language codes, ASCII/EBCDIC
 * translation, the hexadecimal dump line, the single-instance lock, the LAN
 * settings, NetBIOS submission and messages, and the name queries of a
 * path entry. Plain exports; the caller removes the arguments. */
#ifndef VS_STRUTIL_H
#define VS_STRUTIL_H

#include <stdint.h>

#include "ncb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Language codes ------------------------------------------------------ */

/* The one-letter catalogue code of a two-letter code (case ignored); "E" for
 * any other text. The result is a constant text. */
const char* NewLang2Old(const char* two_letter);
/* The two-letter code of a one-letter code (case ignored); "US" otherwise. */
const char* OldLang2New(const char* one_letter);

/* ---- ASCII / EBCDIC ------------------------------------------------------ */

/* Translate `length` bytes from the process's OEM (PC) code page to the
 * EBCDIC code page and back. 0 when the tables came from CHRMAPS; otherwise
 * the built-in tables were used and the result is non-zero (-1 when CHRMAPS
 * or its entry cannot be found, else the CHRMAPS result). */
int Asc2Ebc(int length, const unsigned char* in, unsigned char* out, uint32_t ebcdic_cp);
int Ebc2Asc(int length, const unsigned char* in, unsigned char* out, uint32_t ebcdic_cp);

/* The distinct ASCII (list A) and EBCDIC (list B) code pages CHRMAPS can
 * translate; each list gets at most `capacity` entries, the rest zeroed,
 * and its count the number of distinct pages. 0, the larger needed count
 * when a list was too small, or -1 when the mapping cannot be read. */
int QueryCP(int capacity, uint32_t* list_a, int* count_a, uint32_t* list_b, int* count_b);
/* The EBCDIC code pages an ASCII page translates into, as QueryCP. A code
 * page of 0 only clears the list and returns 0. */
int QueryCPAscXlate(uint32_t ascii_cp, int capacity, uint32_t* list, int* count);

/* In-place translation with the built-in tables. */
void ebdtoasc(unsigned char* buffer, int length);
void asctoebd(unsigned char* buffer, int length);

/* One dump line of at most 16 bytes: offset, hexadecimal groups, *ASCII*
 * *EBCDIC*; 78 characters for an offset below 0x10000, at most 82. The
 * output holds HEX_DUMP_LINE bytes (it is overwritten; to append to a line,
 * pass the line's end). Returns 0. */
#define HEX_DUMP_LINE 84
int hex_dump(const void* data, char* line, int offset, int count);

/* ---- Numbers and strings ------------------------------------------------- */

/* The value in upper-case hexadecimal; all 16 digits when `full` is set,
 * else without leading zeros ("0" for 0). Returns the output (17 bytes). */
char* Ptr2Hex(const void* value, char* out, int full);
/* The value as `digits` (1 to 5) decimal digits with leading zeros: 0; 1 for
 * a bad digit count; 2 when the value does not fit (or is negative). The
 * output is empty on failure. */
int getdiglz(int32_t value, int digits, char* out);
/* Copies `in` up to its NUL or `length`, blank-fills the rest of `length`;
 * adds no terminator. */
void cpybf(char* out, const char* in, int length);
/* The value in base 2 to 10 (others mean 10), '-' in front when negative. */
char* itos(int32_t value, int base, char* out);
/* The value of a hexadecimal text; -1 when a character is no hex digit; 0
 * for an empty text. */
int32_t xtoi(const char* text);
char* reverse(char* text);
/* At most `count` characters from `start` (none beyond the text). */
char* strmid(const char* text, int start, int count, char* out);
/* From `start` up to the next blank, tab, line feed or the end. */
char* strword(const char* text, int start, char* out);
/* `length` copies of `fill` (a negative length gives an empty text). */
char* strstring(int length, char fill, char* out);
/* out = the concatenation of `count` texts that follow. */
char* strcatn(int count, char* out, ...);
/* Removes leading blanks in place. */
char* left_adjust(char* text);
/* Removes leading and trailing blanks; 1 when a blank remains inside. */
int imbed_blk(char* text);
/* Cuts the text at its first blank or at `length`; returns that position. */
int nullend(char* text, int length);
/* 1 when the text holds a character other than a blank. */
int check_nb(const char* text);
/* Right-aligns the buffer's text (to its first blank or NUL) in `width`
 * characters, separator after every three digits from the right when
 * `use_sep` is set. The buffer holds width + 1 bytes. */
char* right_adjust(char sep, char* buffer, int width, int use_sep);
/* From the start (leading) or the end (trailing), replace characters while
 * they are in (incl) or not in (excl) the set; a replacement of 0 cuts. */
char* replace_leading_incl(char* text, const char* set, char replacement);
char* replace_leading_excl(char* text, const char* set, char replacement);
char* replace_trailing_incl(char* text, const char* set, char replacement);
char* replace_trailing_excl(char* text, const char* set, char replacement);
/* Short (8.3) file name check: 0 valid; 1 null, empty, led by a blank or
 * '.', or a blank inside; 2 a second '.', a refused character or more than
 * three after the '.'; 3 more than eight before it. */
int valsfnam(const char* name);

/* ---- System -------------------------------------------------------------- */

/* Free bytes of a drive letter (either case) or 0 for the current drive;
 * 0 when the query fails. */
double space_remain(int drive);
/* Sleeps seconds (exported as comnlib_sleep: the plain name is the C
 * library's). */
void comnlib_sleep(uint32_t seconds);
void nap(uint32_t milliseconds);
/* Restarts the machine; 1 when cs_osreboot returned 0, else 0. */
int OSReboot(void);
/* adapter: "tr_adapter" of "VSGBL.CFG" (255 when absent); sessions:
 * VS_LAN_SESS (3 when absent). Returns the sessions. */
int get_tams(int* adapter, int* sessions);
/* The product name right-aligned in length - 1 characters. Returns out. */
char* GetRiteAdjustProdName(char* out, int length);
/* Single-instance lock per directory and name: 255 when another process
 * holds it, else 0. */
int tmssxlk(const char* name);

/* ---- Names from a path entry --------------------------------------------- */

/* The node's name (9 bytes out); 0. */
int getndnGS(const void* path_entry, char* out);
/* The node's NetBIOS name (17 bytes out); its length + 1. */
int getntnGS(const void* path_entry, char* out);
/* The entry's own name (9 bytes out); its length + 1. */
int getsrnGS(const void* path_entry, char* out);

/* ---- NetBIOS --------------------------------------------------------------- */

/* Submits the block through the local emulation HUBRBIOS; returns the
 * NetBIOS return code, also in ncb_retcode. */
int NETBIOS3(NCB* ncb);
/* Reports a NetBIOS return code (or the code + 300) for a name as a
 * catalogue message of `type` (+256 with the prefix flag) in `language`;
 * with `out` the text is appended to it (after one blank). Returns the
 * message writer's result. */
int intnbmsg(int type, char* out, int return_code, const char* name, int prefix,
             const char* language);
/* Mode 3 writes message `number` (type type_offset + 3) to standard output
 * in language3; any other mode copies it (type type_offset + 2) into the
 * buffer in `language`. 313 takes insert313, 318 to 322 insert318. */
int ApiNetBErrMsg(int number, int mode, int type_offset, char* buffer, const char* insert313,
                  const char* insert318, const char* language3, const char* language);

#ifdef __cplusplus
}
#endif

#endif
