/* The test seam of GSLIB: a table of calls a test puts in front of the
 * library's own, as the base library's system-call table is for system
 * calls. Only tests include this header (it is on no library's include
 * path): every GS request of a process, whichever client library makes
 * it, goes through OpnSesGSE, SrqRrsGS, SrqRrsGSP and CloSesGS, and each
 * of them takes the table's entry when it is set.
 *
 *   gsseam::Seam seam({my_open, nullptr, nullptr, nullptr});  // null: GSLIB's own
 *   ...                                                         // GSLIB's own again at its end
 */
#ifndef VS_GSSEAM_H
#define VS_GSSEAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The four calls of gslib.h, entry for entry; a null entry is GSLIB's own. */
typedef struct GSLIB_CALLS {
  int16_t (*open)(int32_t adapter, const char* node, const char* client, int32_t timeout,
                  int32_t count, int32_t type, void** buffer, uint32_t size, int16_t* session);
  int16_t (*request)(int16_t session, void* record);
  int16_t (*request_parts)(int16_t session, const char* server, int16_t function, const void* data,
                           uint16_t length, void* reply, uint16_t reply_size,
                           uint16_t* reply_length, int16_t* server_rc, uint32_t* detail);
  int16_t (*close)(int16_t session);
} GSLIB_CALLS;

/* Puts `calls` (which must live until replaced) in front of GSLIB's own;
 * null takes every call back to GSLIB's own. */
void gslib_seam_set(const GSLIB_CALLS* calls);

/* GSLIB's own calls, for a stand-in that passes a call on. */
const GSLIB_CALLS* gslib_seam_own(void);

#ifdef __cplusplus
}

namespace gsseam {

// The calls of `calls` in front of GSLIB's own for the life of the object.
class Seam {
 public:
  explicit Seam(const GSLIB_CALLS& calls) : calls_(calls) { gslib_seam_set(&calls_); }
  ~Seam() { gslib_seam_set(nullptr); }
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

 private:
  const GSLIB_CALLS calls_;
};

// GSLIB's own calls.
inline const GSLIB_CALLS& own() { return *gslib_seam_own(); }

}  // namespace gsseam
#endif

#endif
