/* Registry stand-in (libvsreg.so): the values of the local machine's
 * registry that the application layer reads.
 *
 * - "SYSTEM\CurrentControlSet\Control\Session Manager\Environment", value
 *   "NUMBER_OF_PROCESSORS": the processors online (sysconf).
 * - "HARDWARE\DESCRIPTION\System\CentralProcessor\<n>", value "~MHz": the
 *   whole megahertz of the n-th "cpu MHz" line of /proc/cpuinfo (from 0);
 *   not found when there is no such line.
 * - Any other key: the key-value file "VSREG.CFG" of the installation
 *   (current) directory, read only when it belongs to this user and nobody
 *   else may write it. Its lines are "[key]" (a key path, "\" between the
 *   parts) followed by "name=value" lines of that key; keys and names
 *   compare without regard to case, values are kept as written. Blank lines
 *   and lines led by ";" or "#" are comments. */
#ifndef VS_VSREG_H
#define VS_VSREG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VSREG_FILE "VSREG.CFG"
#define VSREG_LINE_MAX 1024 /* longer lines are cut there */

/* Results: the codes of the registry calls they stand for. */
#define VSREG_OK 0
#define VSREG_NOT_FOUND 2     /* no such key or value */
#define VSREG_ACCESS_DENIED 5 /* the file may be written by others */
#define VSREG_MORE_DATA 234   /* the value does not fit `size` */

#define VSREG_ENV_KEY "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"
#define VSREG_CPU_KEY "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\"

/* Reads value `name` of `key` into `out` (`size` bytes, NUL-terminated). */
int32_t vsreg_read(const char* key, const char* name, char* out, uint32_t size);

/* Tests: the processor file read instead of /proc/cpuinfo (null: that
 * one again) and the processor count (-1: sysconf's). */
void vsreg_test_set_cpu(const char* cpuinfo, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
