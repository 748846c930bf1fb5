// The frame every JPHONE1 native shares: the trace lines it sends to Java
// and the result fields of the Java object (over the JNI kit), texts in
// modified UTF-8, and the names and node under which it opens sessions.
#pragma once

#include <jni.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jnikit.h"

namespace jphone1 {

// The natives' code for a request this line cannot carry out.
inline constexpr jint kCannot = 99;

// One native's call on the object it reports to (the JNI kit's target):
// texts in modified UTF-8, trace lines of up to 4400 bytes.
class Frame : public jnikit::Target {
 public:
  // Trace lines go to the object's traceOut(String). `name` is the text
  // of the entry and exit lines before " entry" and " exit".
  Frame(JNIEnv* env, jobject obj, bool trace, std::string name);
  // Trace lines go to the static traceOut(String) of `cls` (a global
  // reference kept by the caller).
  Frame(JNIEnv* env, jclass cls, jmethodID out, bool trace, std::string name);
};

// A Java String's modified UTF-8 bytes; none for null.
inline std::optional<std::string> utf(JNIEnv* env, jstring s) {
  return jnikit::utf(env, s, jnikit::Missing::skip);
}
// The bytes as a new Java String (null when it cannot be made: the error
// is cleared). Bytes that are not modified UTF-8 are taken as Latin-1.
inline jstring new_text(JNIEnv* env, const std::string& bytes) {
  return jnikit::text_out(env, bytes, jnikit::Codec::utf8, jnikit::Missing::skip);
}
using jnikit::cut;

// A requester name: the prefix and the Java name, cut to 16 characters
// (the longest client name a session carries).
std::string requester(const char* prefix, const std::optional<std::string>& name);

// This node's name: "zoz_name" of the global settings in the current
// directory (the node that an empty node name means).
std::string local_node();

// A Java int as the API's 16-bit value, held within its range.
inline int16_t s16(jint v) {
  return static_cast<int16_t>(std::clamp<jint>(v, INT16_MIN, INT16_MAX));
}

// Plays the session's segment list (VAplayVER) from byte `count` with
// `vocab` in `mode` (0, 1, or 2 play and recognise): the byte count
// reached into lastRecPlayLength; in mode 2 a word recognised (21) into
// lastRecoString.
jint play(const Frame& f, jint session, jint dtmf_term, jint count, jint vocab, int16_t mode);

// ---- Voice databases ----------------------------------------------------

// A DBIFC session on this node under `req`; 0 and the handle, or the
// open's code (traced as the failed open).
int16_t open_database_session(const Frame& f, const std::string& req, int16_t* handle);

// The database check: how the voice data natives and the recording native
// make sure a database exists.
enum class Check { exists, create, record };
// 0 when the database exists (or was created), else the code of the call
// that failed; the session is closed before it returns.
int16_t check_database(const Frame& f, const std::string& req, const std::string& database,
                       Check what);

}  // namespace jphone1
