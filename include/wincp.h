/* The Windows code pages 1252 and 1254 for the Java natives: Java's UTF-16
 * texts go to the 8-bit texts of the servers and back.
 *
 * Bytes 0x00 to 0xFF map to UTF-16 through the published tables of either
 * page; a byte a page leaves undefined maps to the value of the same
 * number. The way back is one table for both pages: characters below
 * U+0100 pass as their low byte, the 33 characters above U+00FF that either
 * page has become its byte, and every other character a space (0x20).
 *
 * The page of the way in is chosen once per process, at the first call of
 * codepage_to_unicode: the first entry of cs_getcodepagelist when it is
 * 1254, else 1252. */
#ifndef VS_WINCP_H
#define VS_WINCP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINCP_SPACE 0x20

/* 8-bit to UTF-16: the 256 values of `page` (1254, else 1252). */
const uint16_t* wincp_table(uint32_t page);

/* UTF-16 to 8-bit: row 0 U+20xx, 1 U+01xx, 2 U+02xx, 3 U+21xx (256 bytes,
 * indexed by the character's low byte; WINCP_SPACE where neither page has
 * the character); NULL for another row. */
const uint8_t* wincp_reverse_row(int32_t row);

/* One byte per character, then a NUL: out holds count + 1 bytes. */
void unicode_to_codepage(const uint16_t* chars, int32_t count, char* out);

/* One UTF-16 value per byte through the chosen page, then a 0: out holds
 * count + 1 values. */
void codepage_to_unicode(const char* text, int32_t count, uint16_t* out);

/* The same through the table of `page` (1254, else 1252). */
void wincp_to_unicode(uint32_t page, const char* text, int32_t count, uint16_t* out);

/* The chosen page (1252 or 1254), choosing it when not done yet. */
uint32_t wincp_chosen(void);

/* 1 when the character has a byte of its own in either page (below U+0100,
 * or one of the 33 above), else 0. */
int32_t wincp_has(uint16_t c);

#ifdef __cplusplus
}
#endif

#endif
