/* Registry stand-in (libvsreg.so): one hierarchical store of keys and
 * values in the owner-only text file "VSREG.CFG" of the installation
 * (current) directory, plus the processor values of the local machine.
 *
 * - "SYSTEM\CurrentControlSet\Control\Session Manager\Environment", value
 *   "NUMBER_OF_PROCESSORS": the processors online (sysconf).
 * - "HARDWARE\DESCRIPTION\System\CentralProcessor\<n>", value "~MHz": the
 *   whole megahertz of the n-th "cpu MHz" line of /proc/cpuinfo (from 0);
 *   not found when there is no such line.
 * - Any other key: the store file, read only when it belongs to this user
 *   and nobody else may write it; no file means every key is absent.
 *
 * Store file: "[key]" lines (a key path, "\" between the parts, led by a
 * root name "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"
 * or "HKEY_USERS" and a "\"; without one the key is the local machine's)
 * followed by "name=value" lines of that key ("@" names the default
 * value). A value is a string, "dword:" and up to 8 hexadecimal digits
 * (32 bits), "multi:" and strings separated by "|" (a multi-string), or
 * "str:" and a string (a string that would read as one of the others).
 * Blanks around names and values are dropped. A key exists when a line
 * names it or one of its sub-keys. Keys and names compare without regard
 * to case. Blank lines and lines led by ";" or "#" are comments; a line
 * longer than VSREG_LINE_MAX, holding a control character other than a tab,
 * or a value line that fits no form is skipped (the values under a skipped
 * key line belong to no key). */
#ifndef VS_VSREG_H
#define VS_VSREG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VSREG_FILE "VSREG.CFG"
#define VSREG_LINE_MAX 1024 /* a longer line is skipped, never cut */

/* Results: the codes of the registry calls they stand for. */
#define VSREG_OK 0
#define VSREG_NOT_FOUND 2          /* no such key or value */
#define VSREG_ACCESS_DENIED 5      /* the file may be written by others */
#define VSREG_INVALID_PARAMETER 87 /* a root, name or value the store cannot keep */
#define VSREG_MORE_DATA 234        /* the value does not fit `size` */
#define VSREG_NO_MORE_ITEMS 259    /* an enumeration index past the last */

/* Roots. */
#define VSREG_CLASSES_ROOT 1
#define VSREG_CURRENT_USER 2
#define VSREG_LOCAL_MACHINE 3
#define VSREG_USERS 4

/* Value types (the numbers of the registry's own). */
#define VSREG_SZ 1
#define VSREG_DWORD 4
#define VSREG_MULTI_SZ 7

#define VSREG_ENV_KEY "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"
#define VSREG_CPU_KEY "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\"

/* Reads the value `name` of the local machine's `key` as text into `out`
 * (`size` bytes, NUL-terminated): a string as it is, a 32-bit value in
 * decimal, a multi-string's first string. */
int32_t vsreg_read(const char* key, const char* name, char* out, uint32_t size);

/* VSREG_OK when the key exists under the root. */
int32_t vsreg_key_exists(int32_t root, const char* key);

/* Reads a value (`name` null or "" the default value). `type` (may be
 * null) receives its type; `data` (may be null: only the size is asked)
 * receives a NUL-terminated string, 4 bytes of a 32-bit value, or the
 * strings of a multi-string each NUL-terminated and one more NUL; `size`
 * gives the room and receives the bytes the value takes (VSREG_MORE_DATA
 * when the room is short, nothing written). */
int32_t vsreg_query(int32_t root, const char* key, const char* name, uint32_t* type, void* data,
                    uint32_t* size);

/* Sets a value of an existing key (a key is never created): `size` bytes
 * of `data` in the layout of vsreg_query. The store file is written anew
 * (owner-only) and renamed into place. VSREG_INVALID_PARAMETER for a text
 * with a line break, a multi-string item with "|", a name with "=" or a
 * value line longer than VSREG_LINE_MAX. */
int32_t vsreg_set(int32_t root, const char* key, const char* name, uint32_t type, const void* data,
                  uint32_t size);

/* The name of the index-th sub-key of a key, in file order. */
int32_t vsreg_enum_key(int32_t root, const char* key, uint32_t index, char* out, uint32_t size);

/* The name ("" the default value) and type of the index-th value of a key. */
int32_t vsreg_enum_value(int32_t root, const char* key, uint32_t index, char* name, uint32_t size,
                         uint32_t* type);

/* Tests: the processor file read instead of /proc/cpuinfo (null: that
 * one again) and the processor count (-1: sysconf's). */
void vsreg_test_set_cpu(const char* cpuinfo, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
