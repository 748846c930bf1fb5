/* PHBOOT: the Telephony Server initialiser (libphboot.so). The host fills
 * PHGLOBAL's settings, calls initialise once with its initialiser PIB and,
 * when it answers 0, calls TS_Start of every DLL record in hntDLL (lctl.h,
 * tsentry.h). */
#ifndef VS_PHBOOT_H
#define VS_PHBOOT_H

#include <stdint.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes the shared tables, starts the message system, loads and
 * initialises the built-in sub-servers (TRD, control, SS) and then one
 * sub-server plug-in per "TYPE=" statement of the configuration file.
 * The low 16 bits: 0, 1 ("DIALOGICDIR" not set) or a negative failure code
 * (PHBOOT_RC_*), each reported by its operator message. */
int32_t initialise(PIB* pib);
typedef int32_t (*PHBOOT_INITIALISE_FN)(PIB* pib);

/* Results. */
#define PHBOOT_RC_SESSIONS (-1)   /* session table */
#define PHBOOT_RC_TABLES (-2)     /* resource or line tables */
#define PHBOOT_RC_NAMETABLES (-3) /* system name tables */
#define PHBOOT_RC_CS (-4)         /* the control sub-server did not load or bind */
#define PHBOOT_RC_NOLOAD (-5)     /* binding: the module did not load */
#define PHBOOT_RC_GETADDR (-6)    /* binding: an entry look-up failed */
#define PHBOOT_RC_MANDATORY (-7)  /* binding: a mandatory entry is missing */
#define PHBOOT_RC_IDENTIFY (-8)   /* a built-in did not identify itself */
#define PHBOOT_RC_INIT (-9)       /* a built-in's TS_Init failed */
#define PHBOOT_RC_STATEMENT (-10) /* statement syntax or keyword */
#define PHBOOT_RC_IDENT (-11)     /* a configured module's identification */
#define PHBOOT_RC_TSINIT (-12)    /* a configured module's TS_Init */
#define PHBOOT_RC_BUILTIN (-13)   /* TRD or SS did not load or bind */
#define PHBOOT_RC_ARRAYS (-14)    /* stream status tables, range or phone arrays */
#define PHBOOT_RC_TWICE (-16)     /* an instance configured twice */
#define PHBOOT_RC_FAILURE (-99)   /* work area, name tables, totals, look-ups */
#define PHBOOT_RC_NO_DIALOGIC 1   /* "DIALOGICDIR" not set */

#ifdef __cplusplus
}
#endif

#endif
