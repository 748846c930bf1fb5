/* HOSTSIM: the simulated host (libhostsim.so) behind the host access
 * stand-ins. A test process sets up terminals and serves them; the EHLLAPI
 * provider stand-in (libemuhll32.so) of every `emuhooks` process reaches
 * them over a sequenced-packet socket of the installation's namespace
 * ("vs.<namespace>.hostsim", abstract), served only to processes of the
 * same user and dialled only when the server runs as that user.
 *
 * A terminal is named by its short-name letter and has a type letter ('D'
 * 3270 display, 'F' 5250 display, 'H' ASCII), a size, a character screen,
 * a cursor (0-based position) and a 104-byte status area. The provider's
 * calls act on it with the published EHLLAPI meanings of functions 1, 2,
 * 3, 4, 7, 8, 9, 13, 21, 22 and 40; every call is recorded. */
#ifndef VS_HOSTSIM_H
#define VS_HOSTSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the test's side (in the serving process) ---- */

/* Serves the host on the installation's socket: 0, or -1 (the name is
 * taken or no socket). Serving twice is 0. */
int hsim_serve(void);
/* Removes every terminal, injected code and record. */
void hsim_reset(void);
/* Adds or replaces a terminal: rows x columns at most 3564 cells. The
 * screen starts blank, the cursor at 0, the status area blank. 0 or -1. */
int hsim_terminal(char letter, char type, int rows, int columns);
/* Screen contents from position 0 (cut to the screen). 0 or -1. */
int hsim_screen(char letter, const char* text, size_t length);
int hsim_cursor(char letter, int position);
int hsim_oia(char letter, const void* status104);
/* After the key text `key` (for example "@E") arrives in a Send Key, the
 * screen shows `text`. 0 or -1. */
int hsim_after_key(char letter, const char* key, const char* text, size_t length);
/* The next `count` calls of the function on that terminal ('*': on any
 * terminal or none) answer rc (count -1: every call from now). 0 or -1. */
int hsim_inject(char letter, int32_t function, int32_t rc, int count);
/* The calls recorded for the terminal, one line each "<function> <data>"
 * (data as text, cut at 64 characters), into out (NUL-terminated, cut to
 * size); '*' gives every call in order, each line led by the terminal's
 * letter ('-' for a call on none) and a blank. Returns the number of
 * calls. */
int hsim_calls(char letter, char* out, size_t size);
/* Text typed into the screen by Send Key calls, in order. */
int hsim_typed(char letter, char* out, size_t size);

/* ---- the LU2 side ----
 * LUs by name, reached by the RUI stand-in (libwinrui32.so) of any process
 * of the user over "vs.<namespace>.hostlu" (one connection per LU session,
 * INIT to TERM). RUs travel as records: flow u8 (LUA_FLOW_*), message type
 * u8 (LUA_MT_*), TH 6 bytes, RH 3 bytes, length u16 little-endian, data.
 * Every RU the LU writes is captured as such a record (message type 0). */

/* Serves the LU side: 0 or -1 (the name is taken). Serving twice is 0. */
int hsim_lu_serve(void);
/* Adds or empties an LU (not while it is connected): 0 or -1. */
int hsim_lu(const char* name);
/* INIT or WRITE (LUA_OPCODE_*): the next `count` answer these codes (-1:
 * every one). READ: the LU's next READ fails with them (connected LUs). */
int hsim_lu_inject(const char* name, int opcode, uint16_t prim, uint32_t sec, int count);
/* Sends RU records to the connected LU: 0 or -1. */
int hsim_lu_send(const char* name, const void* rus, size_t length);
/* When the LU ends a request chain whose first data byte is `first` (-1:
 * any), the host sends these RU records; the first script that matches
 * is used, `times` times (-1: for ever). */
int hsim_lu_script(const char* name, int first, const void* rus, size_t length, int times);
/* The captured RU records into out (those that fit); returns how many
 * there are, -1 for an unknown LU. */
int hsim_lu_inbound(const char* name, void* out, size_t size);
void hsim_lu_clear(const char* name);
/* Waits until at least `inbound` RUs are captured and, unless `connected`
 * is -1, the LU is connected (1) or not (0): 0, or -1 at the limit. */
int hsim_lu_wait(const char* name, int inbound, int connected, int milliseconds);

/* ---- the provider's side (any process of the user) ---- */

/* One EHLLAPI call for the connection of this process, carried to the
 * serving process. The provider keeps the connected short name here. The
 * call answers rc 1 ("not connected") when the host is not served. */
void hsim_hllapi(int32_t* function, char* data, int32_t* length, int32_t* rc);
/* One RUI verb (winrui.h) for an LU of the served host. */
struct LUA_VERB;
void hsim_rui(struct LUA_VERB* verb);

#ifdef __cplusplus
}
#endif

#endif
