/* MODIDENT stand-in: the text of a path's progress code for dumps. */
#ifndef VS_MODIDENT_H
#define VS_MODIDENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The routine a progress code (pathent.h, PE_PROG_*) stands for, as a
 * constant text; "unknown (<code>)" for a code without one (a text of the
 * calling thread, valid until its next call). */
const char* get_mod_id(int32_t progress_code);
typedef const char* (*GET_MOD_ID_FN)(int32_t progress_code);

#ifdef __cplusplus
}
#endif

#endif
