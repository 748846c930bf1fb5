/* The REXX program translator: the tokenised program (rxtok.h) of a REXX
 * source, in plain records. */
#ifndef VS_BINXFRM_H
#define VS_BINXFRM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BINXFRM_OK 0
#define BINXFRM_SOURCE 1 /* the source cannot be read */
#define BINXFRM_TARGET 2 /* the target cannot be written */
#define BINXFRM_SYNTAX 3 /* the source cannot be translated (a NUL byte in it) */

/* Writes the tokenised form of the REXX source `source` to `target`: a
 * first record, the text in records of up to 500 bytes, the last of type
 * 3. `options` and `reserved` are 0. A source it refuses leaves the
 * target untouched. */
int32_t translate_file(const char* source, const char* target, int32_t options, int32_t reserved);

#ifdef __cplusplus
}
#endif

#endif
