// Internal helpers shared by the SYSK sources: validation switch and log,
// kernel object names and their operating-system form, handle-record
// checks, error mapping. The call trace is calltrace.h. Not installed, not exported
// through any public header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "calltrace.h"  // sysk::trace::Call: the call trace of each operation
#include "sysk.h"

namespace sysk {

// ---- validation --------------------------------------------------------

// True when CS_VALIDATE existed when the library was loaded.
#ifdef SYSK_NO_VALIDATION
inline bool validating() noexcept { return false; }
#else
extern const bool g_validate;
inline bool validating() noexcept { return g_validate; }
#endif

// Appends one line to "csvalx.log" in the current directory (opened and
// truncated by the first failure of the process):
//   "<asctime without newline> - <op>: <msg>\n", at most 254 characters
//   before the newline.
void vlog(const char* op, const char* msg) noexcept;

// Closes the validation log (library unload; tests).
void vlog_close() noexcept;

// Memory checks that never fault: true when len bytes at p can be read /
// read and written back unchanged. A null p is never valid.
bool readable(const void* p, std::size_t len) noexcept;
bool writable(void* p, std::size_t len) noexcept;

// Handle-record check: the four bytes at p can be read and equal tag.
bool check_tag(const void* p, const char* tag) noexcept;

// ---- errors --------------------------------------------------------------

// The CS return code of Windows error n: the listed rows, else 0x8000 + n.
CS_RC map_nt_error(std::uint32_t winerr) noexcept;

// The Windows error that stands for errno e, or 0 when none does.
std::uint32_t errno_to_winerr(int e) noexcept;

// The CS return code of errno e: through its Windows error where there is
// one, else 0x8000 + e.
CS_RC map_errno(int e) noexcept;

// ---- kernel object names ------------------------------------------------

// Builds "CS/" + name + decimal instance into out (outsize bytes).
// With validation on, checks name, instance, buffer and characters and
// logs each failure under op. Whatever the switch says, a null name or one
// longer than maxlen gives CS_RC_INVALID_PARAMETER (logged only with
// validation on). Returns 0 or CS_RC_INVALID_PARAMETER.
CS_RC build_name(const char* op, const char* name, std::size_t maxlen, std::uint32_t instance,
                 char* out, std::size_t outsize) noexcept;

// The namespace of this installation (vsbase::install_namespace: the one
// rule every library follows). Only [A-Za-z0-9_] characters.
const std::string& name_space();

// The file name (no directory) under which a kernel object name lives in
// /dev/shm: "vs.<namespace>.<encoded name>". The encoding keeps letters,
// digits and '_' and writes every other byte as '%' + two hex digits, so
// no name can leave the namespace; too long a result is replaced by a
// hash of the name (the full name is then verified inside the object).
std::string os_name(const char* kernel_name);

// Directory of the named objects ("/dev/shm").
const char* shm_dir() noexcept;

// Pollable events: the names only this process holds removed (they stay
// usable until it ends); the dead names of this user removed. Each returns
// how many names it removed.
int withdraw_events();
int sweep_events();

// From the first named object a process makes or opens on, its normal end
// withdraws its names (cs_objects_withdraw).
void withdraw_at_exit();

// ---- validation failures -------------------------------------------------

// Writes the validation-log line of a failed check under the operation's
// name and returns CS_RC_INVALID_PARAMETER.
inline CS_RC invalid(const char* op, const char* msg) noexcept {
  vlog(op, msg);
  return CS_RC_INVALID_PARAMETER;
}

}  // namespace sysk
