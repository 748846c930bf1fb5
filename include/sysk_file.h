/* SYSK: files, time and system services.
 * Every operation returns a CS return code (sysk.h) and never throws. */
#ifndef VS_SYSK_FILE_H
#define VS_SYSK_FILE_H

#include <stdint.h>

#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest file name accepted; caller buffers for names hold at least this. */
#define CS_MAX_FILENAME 260

/* ---- Files ---------------------------------------------------------------
 * Names: "\" and "/" both separate; a drive prefix ("C:") names the file
 * system of the current directory. */

/* A directory search; 0 is never a valid search. */
typedef uintptr_t CS_FINDHANDLE;

#define CS_ATTR_HIDDEN 1
#define CS_ATTR_DIRECTORY 2
#define CS_ATTR_READONLY 3
#define CS_ATTR_SYSTEM 4

/* overwrite: 1 replace an existing target, 0 fail when it exists. */
CS_RC cs_file_copy(const char* source, const char* target, uint32_t overwrite);
/* pattern: directory part plus a name with "*" and "?" (ASCII case
 * ignored); names are given out in sorted order. */
CS_RC cs_file_findfirst(const char* pattern, CS_FINDHANDLE* handle, char* name, uint32_t length);
CS_RC cs_file_findnext(CS_FINDHANDLE handle, char* name, uint32_t length);
CS_RC cs_file_findclose(CS_FINDHANDLE handle);
/* drive: 0 current, 1 (A) to 26 (Z); every letter names the file system of
 * the current directory. */
CS_RC cs_file_getfreediskspace(uint32_t drive, double* freebytes);
CS_RC cs_file_queryattr(const char* file, uint32_t attribute, uint32_t* flag);
/* attribute 1, 3 or 4; value 1 sets, anything else clears. */
CS_RC cs_file_setattr(const char* file, uint32_t attribute, uint32_t value);
/* path: directories separated by ";", or null for the program's directory,
 * the current directory and PATH. */
CS_RC cs_file_searchpath(const char* path, const char* file, char* buffer, uint32_t length);
CS_RC cs_file_setmaxfh(uint32_t count);

/* ---- Time ---------------------------------------------------------------- */

typedef struct CS_LOCALTIME {
  int32_t year;  /* four digits */
  int32_t month; /* 1 to 12 */
  int32_t day;   /* 1 to 31 */
  int32_t hour;  /* 0 to 23 */
  int32_t minute;
  int32_t second;
  int32_t hundredths; /* 0 to 99 */
  int32_t weekday;    /* 0 Sunday to 6 Saturday */
} CS_LOCALTIME;

CS_RC cs_getlocaltime(CS_LOCALTIME* now);
/* Milliseconds since the system started (wraps after about 49.7 days). */
CS_RC cs_getsystemtime(uint32_t* milliseconds);

/* ---- System services ----------------------------------------------------- */

#define CS_COUNTRY_DECIMAL 1
#define CS_COUNTRY_THOUSANDS 2
#define CS_COUNTRY_CURRENCY 3
#define CS_COUNTRY_DATESEP 4
#define CS_COUNTRY_TIMESEP 5
#define CS_COUNTRY_DATEORDER 6

/* Item 6 answers one of these (16 bytes with the NUL). */
#define CSDATE_FORMAT_1 "CSDATE_FORMAT_1" /* month first */
#define CSDATE_FORMAT_2 "CSDATE_FORMAT_2" /* day first */
#define CSDATE_FORMAT_3 "CSDATE_FORMAT_3" /* year first */

CS_RC cs_getcountryinfo(uint32_t item, char* buffer, uint32_t* length);
/* out: the drive letter and a NUL (2 bytes). */
CS_RC cs_getsystemdrive(char* drive);
CS_RC cs_getcodepage(uint32_t* codepage);
CS_RC cs_getcodepagelist(uint32_t* count, uint32_t* codepages);
CS_RC cs_seterrormode(uint32_t flags);
CS_RC cs_osreboot(void);
CS_RC cs_beep(void);
CS_RC cs_querylogodisplaytime(uint32_t* milliseconds);

/* NetBIOS submit function of a transport module: completes the command in
 * the control block before it returns. */
typedef unsigned char (*CS_NETBIOS_SUBMIT)(void* ncb);
CS_RC cs_netbios(void* ncb, CS_NETBIOS_SUBMIT submit);
/* Gives the process back the default handling of the break (SIGINT). */
CS_RC cs_signal_clearfocus(void);

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(CS_LOCALTIME) == 32);
#endif

#endif
