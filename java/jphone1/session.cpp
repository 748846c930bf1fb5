// The natives of com.vantrel.telephony.calbrix.QXISession: each converts
// its arguments, makes one or two telephony client calls, stores results
// in the object's fields and returns the call's result.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "jframe.h"
#include "phapi.h"

using jphone1::Frame;
using jphone1::kCannot;
using jphone1::s16;
using jphone1::utf;

#define QXI_NATIVE(name) \
  extern "C" JNIEXPORT jint JNICALL Java_com_vantrel_telephony_calbrix_QXISession_##name

namespace {

constexpr int16_t kRingResource = 6;
constexpr uint32_t kRingParameter = 0x40000002u;
constexpr int32_t kLineTypeExtended = 3;
constexpr int16_t kConsultScreen = 40;
constexpr uint16_t kConsultMask = 7;

Frame frame(JNIEnv* env, jobject obj, jboolean trace, const char* method) {
  return Frame(env, obj, trace == JNI_TRUE, std::string("jphone1.QXISession_") + method + "()");
}

bool blank(const std::optional<std::string>& s) { return s && *s == " "; }

// The ring time in hundredths of a second, or back to its default.
int16_t ring_time(int16_t session, bool reset, jint seconds) {
  VA_PARM p{};
  p.res_type = kRingResource;
  p.parm = kRingParameter;
  p.usedef = reset ? 1 : 0;
  p.value.number = static_cast<uint32_t>(seconds) * 100u;
  return VAsetparm(session, &p);
}

// The line extends calls: its type is 3 and it has extensions.
bool extends_calls(int16_t session) {
  VA_LINEINFO info{};
  if (VAinfo(session, 1, &info) != 0 || info.type != kLineTypeExtended) return false;
  VA_XCONFIG config{};
  return VAcallXconfig(session, &config) == 0 && config.num_ext != 0;
}

// Tones sent in place of a call-extension request: 99 for a single blank.
jint tones_or_cannot(JNIEnv* env, jint session, jstring tones) {
  const std::optional<std::string> t = utf(env, tones);
  if (blank(t)) return kCannot;
  return VAputD(s16(session), t ? t->c_str() : nullptr);
}

bool extended(const Frame& f) { return f.get_bool("callX").value_or(false); }

}  // namespace

QXI_NATIVE(nativeInitialise)(JNIEnv* env, jobject obj, jboolean trace, jint line, jstring name) {
  Frame f = frame(env, obj, trace, "nativeInitialise");
  const std::string req = jphone1::requester("JavaIVR_T", utf(env, name));
  f.trace("   about to open session, req_name=%s, line=%i", req.c_str(), line);
  const std::string node = jphone1::local_node();
  int16_t session = 0;
  int16_t line16 = s16(line);
  char address[VA_NUMBERS_SIZE] = {};
  void* area = nullptr;
  const int16_t rc =
      VAopenE(&session, req.c_str(), node.c_str(), &line16, address, 255, 0, 1, 0, &area, 0);
  f.trace("   VAopenE returned rc=%i, session handle=%i", rc, session);
  VAstop(1);
  if (rc != 0) return rc;
  f.set_int("sessionToken", session);
  f.set_text("localQXNode", node);
  std::string addr = jphone1::cut(address, sizeof address);
  addr = addr.substr(0, addr.find(':'));
  f.set_text("address", addr);
  f.trace("  localQXNode=%s line=%i address=%s", node.c_str(), line, addr.c_str());
  if (extends_calls(session)) f.set_bool("callX", true);
  return rc;
}

QXI_NATIVE(nativeClose)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeClose");
  return VAclose(s16(session));
}

QXI_NATIVE(nativeAnswerCall)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeAnswerCall");
  char numbers[VA_NUMBERS_SIZE] = {};
  const int16_t rc = VAwaitC(s16(session), 1, numbers);
  if (rc == 0) f.set_text("anidnis", jphone1::cut(numbers, sizeof numbers));
  return rc;
}

QXI_NATIVE(nativeMakeCall)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring number, jint ring) {
  Frame f = frame(env, obj, trace, "nativeMakeCall");
  const std::optional<std::string> n = utf(env, number);
  const bool set = ring != -1 && ring != 0;
  if (set) {
    if (const int16_t rc = ring_time(s16(session), false, ring); rc == 0)
      f.trace("   ring time successfully set to %i", ring);
    else
      f.trace("   set of ring time to %i failed with return code %i", ring, rc);
  }
  const int16_t rc = VAcall(s16(session), n ? n->c_str() : nullptr);
  if (set) {
    if (const int16_t reset = ring_time(s16(session), true, 0); reset == 0)
      f.trace("   ring time successfully reset");
    else
      f.trace("   reset of ring time failed with return code %i", reset);
  }
  return rc;
}

QXI_NATIVE(nativeDisconnectCall)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeDisconnectCall");
  return VAhang(s16(session));
}

QXI_NATIVE(nativeRecordVoiceSegment)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring database, jint max_time,
 jboolean beep, jboolean dtmf_term, jstring requester) {
  Frame f = frame(env, obj, trace, "nativeRecordVoiceSegment");
  const std::string req = jphone1::requester("JavaIVR_D", utf(env, requester));
  const std::string db = utf(env, database).value_or("");
  if (const int16_t rc = jphone1::check_database(f, req, db, jphone1::Check::record); rc != 0)
    return rc;
  int16_t seconds = 0;
  int32_t length = 0;
  const int16_t rc = VArecV(s16(session), s16(max_time), beep == JNI_TRUE ? 1 : 0,
                            dtmf_term == JNI_TRUE ? 1 : 0, &seconds, &length);
  if (rc == -1) {
    f.trace("--VArecV returned VARBAD response!");
    if (va_srverrF() == 49) f.trace("   detailed error code=%i", va_apierrF());
  } else {
    f.set_int("lastRecPlayLength", length);
  }
  return rc;
}

QXI_NATIVE(nativeInitialiseSegmentList)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeInitialiseSegmentList");
  return VAinitFL(s16(session));
}

QXI_NATIVE(nativeAddToSegmentList)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring server, jstring database,
 jstring key) {
  Frame f = frame(env, obj, trace, "nativeAddToSegmentList");
  const std::string s = utf(env, server).value_or("");
  const std::string d = utf(env, database).value_or("");
  const std::string k = utf(env, key).value_or("");
  const int16_t rc = VAaddFL(s16(session), s.c_str(), d.c_str(), k.c_str());
  f.trace("  add of segment server=%s, db=%s, key=%s, rc=%i", s.c_str(), d.c_str(), k.c_str(), rc);
  return rc;
}

QXI_NATIVE(nativePlayVoiceSegments)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint dtmf_term, jboolean continuous,
 jint count) {
  Frame f = frame(env, obj, trace, "nativePlayVoiceSegments");
  return jphone1::play(f, session, dtmf_term, count, 0, continuous == JNI_TRUE ? 1 : 0);
}

QXI_NATIVE(nativePlayDTMFString)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring tones) {
  Frame f = frame(env, obj, trace, "nativePlayDTMFString");
  const std::string t = utf(env, tones).value_or("");
  const int16_t rc = VAputD(s16(session), t.c_str());
  f.trace("  VAputD rc=%i, DTMFstring=%s", rc, t.c_str());
  return rc;
}

QXI_NATIVE(nativeClearDTMFBuffer)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeClearDTMFBuffer");
  return VAclrD(s16(session));
}

QXI_NATIVE(nativeGetDTMFString)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint max_tones, jstring term,
 jint max_time) {
  Frame f = frame(env, obj, trace, "nativeGetDTMFString");
  const int16_t most = std::max<int16_t>(s16(max_tones), 0);
  const std::optional<std::string> t = utf(env, term);
  std::string tones(static_cast<std::size_t>(most) + 1, '\0');
  const int16_t rc =
      VAgetDE(s16(session), most, t ? t->c_str() : nullptr, s16(max_time), tones.data());
  const std::string got = jphone1::cut(tones.data(), tones.size());
  f.set_text("lastDTMFString", got);
  f.trace("  VAgetDE rc=%i, DTMF string=%s", rc, got.c_str());
  return rc;
}

QXI_NATIVE(nativeConsultCall)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring prefix, jstring number,
 jint final_state, jboolean by_dtmf) {
  Frame f = frame(env, obj, trace, "nativeConsultCall");
  const std::optional<std::string> p = utf(env, prefix);
  const std::string n = utf(env, number).value_or("");
  if (extended(f)) {
    if (by_dtmf == JNI_TRUE) return kCannot;
    VA_XSTATUS status{};
    return VAcallXinit(s16(session), n.c_str(), kConsultScreen, s16(final_state), kConsultMask,
                       &status);
  }
  if (blank(p)) return kCannot;
  const std::string dial = p.value_or("") + n;
  return by_dtmf == JNI_TRUE ? VAputD(s16(session), dial.c_str())
                             : VAcall(s16(session), dial.c_str());
}

QXI_NATIVE(nativeTransferCall)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeTransferCall");
  if (!extended(f)) return VAhang(s16(session));
  VA_XSTATUS status{};
  return VAcallXtran(s16(session), &status);
}

QXI_NATIVE(nativeConferenceCall)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring tones) {
  Frame f = frame(env, obj, trace, "nativeConferenceCall");
  if (!extended(f)) return tones_or_cannot(env, session, tones);
  VA_XSTATUS status{};
  return VAcallXref(s16(session), &status);
}

QXI_NATIVE(nativeHoldCall)(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring tones) {
  Frame f = frame(env, obj, trace, "nativeHoldCall");
  return tones_or_cannot(env, session, tones);
}

QXI_NATIVE(nativeRetrieveCall)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring tones) {
  Frame f = frame(env, obj, trace, "nativeRetrieveCall");
  if (!extended(f)) return tones_or_cannot(env, session, tones);
  VA_XSTATUS status{};
  return VAcallXrelease(s16(session), &status);
}

QXI_NATIVE(nativeWaitEvent)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint timeout, jint flags) {
  Frame f = frame(env, obj, trace, "nativeWaitEvent");
  uint32_t events = 0;
  const int16_t rc = VAwaitEvent(s16(session), static_cast<uint32_t>(flags), timeout, &events);
  f.trace("VAwaitEvent returned rc=%i, event=%x", rc, events);
  if (rc == 24) f.set_int("event", static_cast<jint>(events));
  return rc;
}

QXI_NATIVE(nativeCountDTMFs)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeCountDTMFs");
  int32_t count = 0;
  const int16_t rc = VAcntD(s16(session), &count);
  f.trace("VAcntD returned rc=%i, count=%ld", rc, static_cast<long>(count));
  return count;
}

QXI_NATIVE(nativeStartAsyncPlayVoiceSegments)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint dtmf_term) {
  Frame f = frame(env, obj, trace, "nativeStartAsyncPlayVoiceSegments");
  const int16_t rc = VAaplayBegin(s16(session), s16(dtmf_term), 1, 0, 0, 0);
  f.trace("VAaplayBegin return code=%d", rc);
  return rc;
}

QXI_NATIVE(nativeStopAsyncPlay)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = frame(env, obj, trace, "nativeStopAsyncPlay");
  int32_t active = 0;
  char word[2] = {};
  const int16_t rc = VAaplayEnd(s16(session), 1, &active, word);
  f.trace("VAaplayEnd return code=%d", rc);
  return rc;
}
