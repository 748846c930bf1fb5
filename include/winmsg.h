/* WINMSG: window messages between threads of one process (libwinmsg.so).
 *
 * A window is a handle owned by the thread that created it. Posting puts
 * {window, message, wParam, lParam} on the owner thread's queue, in posting
 * order; the owner pumps its queue with get or peek and hands each message
 * to the window's procedure with dispatch. A window class names the
 * procedure; a class name is registered once per process.
 *
 * Handles are never reused: a handle of a destroyed window, of a window
 * whose thread has ended, or a made-up value is refused (post 0, get -1).
 * When a thread ends, its windows are destroyed and its queue is dropped
 * (messages still queued are lost; their lParam is not freed). */
#ifndef VS_WINMSG_H
#define VS_WINMSG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t WM_HWND; /* 0: no window */

typedef intptr_t (*WM_WNDPROC)(WM_HWND hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam);

typedef struct WM_MSG {
  WM_HWND hwnd; /* window posted to; 0 for the quit message */
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
} WM_MSG;

#define WM_MSG_QUIT 0x0012u   /* made by wm_post_quit_message; wparam = exit code */
#define WM_MSG_USER 0x0400u   /* first message number free for programs */
#define WM_QUEUE_LIMIT 10000u /* messages a thread's queue holds; a post beyond fails */

/* Result of wm_get_message_timeout when nothing came within the time. */
#define WM_GET_TIMEOUT (-2)

/* Registers a class: 1, or 0 for a null or empty name, a null procedure or
 * a name already registered. Names are compared exactly. */
int32_t wm_register_class(const char* class_name, WM_WNDPROC proc);
/* Removes a class that no live window uses: 1, else 0. */
int32_t wm_unregister_class(const char* class_name);

/* Creates a window of the class, owned by the calling thread: its handle,
 * or 0 for an unknown class. */
WM_HWND wm_create_window(const char* class_name);
/* Destroys a window of the calling thread and drops its queued messages:
 * 1, or 0 for a window that is not the caller's. */
int32_t wm_destroy_window(WM_HWND hwnd);
/* 1 while the handle names a live window, else 0. */
int32_t wm_is_window(WM_HWND hwnd);

/* Posts to the window's owner thread and returns at once: 1 posted, 0 for
 * no such window or a full queue (WM_QUEUE_LIMIT). Any thread may post. */
int32_t wm_post_message(WM_HWND hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam);
/* Puts a quit message on the calling thread's queue; returns 1. */
int32_t wm_post_quit_message(int32_t exit_code);

/* Takes the oldest message of the calling thread's queue that matches the
 * filter (hwnd 0: any window of the thread; first and last both 0: any
 * message number, else first <= message <= last), waiting for one.
 * 1 with a message; 0 when the quit message is taken (it comes only when
 * nothing else matches); -1 when hwnd is not a window of this thread. */
int32_t wm_get_message(WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last);
/* The same, waiting at most timeout_ms (-1: without limit);
 * WM_GET_TIMEOUT when the time ran out. */
int32_t wm_get_message_timeout(WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last,
                               int32_t timeout_ms);
/* As wm_get_message without waiting: 1 with a message (taken off the queue
 * when remove is not 0), 0 when none matches, -1 for a foreign hwnd. A quit
 * message is reported (and taken with remove) like any other. */
int32_t wm_peek_message(WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last, uint32_t remove);

/* Calls the procedure of the message's window with its fields and returns
 * its result; 0 for a message without a live window. */
intptr_t wm_dispatch_message(const WM_MSG* msg);
/* The default procedure: does nothing, returns 0. */
intptr_t wm_def_window_proc(WM_HWND hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam);

#ifdef __cplusplus
}
#endif

#endif
