/* HUBROVC stand-in: the node's outside start-up hook. */
#ifndef VS_HUBROVC_H
#define VS_HUBROVC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HUBROVC_LOG "HUBROVC.LOG" /* in the current directory */
#define HUBROVC_RC_ENV "HUBROVC_RC"

/* Called once by the node at start with its path configuration file name.
 * Appends "YYYY-MM-DD hh:mm:ss|hubr_oemc|<file>" to "HUBROVC.LOG" and
 * returns the number in the environment variable HUBROVC_RC (0 when it is
 * unset or no number): 0 lets the node start. */
int32_t hubr_oemc(const char* config_file);
typedef int32_t (*HUBR_OEMC_FN)(const char* config_file);

#ifdef __cplusplus
}
#endif

#endif
