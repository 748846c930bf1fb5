// The natives of com.vantrel.telephony.calbrix.KQapi: each converts its
// arguments, makes one speech client call and returns its result.
#include <jni.h>

#include <algorithm>
#include <cstring>

#include "jkq.h"
#include "phapi.h"
#include "spapi.h"

using spjni::Call;
using spjni::kNoConvert;
using spjni::to_cp1252;

#define KQ_NATIVE(name) \
  extern "C" JNIEXPORT jint JNICALL Java_com_vantrel_telephony_calbrix_KQapi_##name

namespace {

// Results of nativeKQrecognizeInt: each entry words, then annotation.
constexpr std::int32_t kMaxResults = 3;
constexpr std::int32_t kResultEntry = 2 * KQ_RESULT_TEXT;
constexpr std::int32_t kVocabArea = 501;

const char* c_str(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

// A profile or context name for a load: 199 and a line on standard output
// when it cannot be converted.
bool load_name(JNIEnv* env, jstring name, const char* native, std::optional<std::string>& out) {
  out = to_cp1252(env, name);
  if (out) return true;
  std::printf(
      "spjni.dll: %s: Unable to convert convert context profile name from unicode to codepage "
      "1252 chars\n",
      native);
  std::fflush(stdout);
  return false;
}

// A text of the current match into `field` on success.
using GetText = int16_t (*)(int16_t, int32_t*, char*, int32_t);
jint match_text(const Call& c, jint connection, GetText get, std::int32_t area, const char* field) {
  std::string buffer(static_cast<std::size_t>(area), '\0');
  std::int32_t length = 0;
  const int16_t rc = get(static_cast<int16_t>(connection), &length, buffer.data(), area);
  if (rc == 0) c.set_text(field, buffer.substr(0, std::strlen(buffer.c_str())));
  return rc;
}

void trace_server_error(const Call& c, int16_t rc) {
  if (rc == -1) c.trace(" server error reason: %d", va_srverrF());
}

}  // namespace

KQ_NATIVE(nativeKQopenInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jstring engine, jboolean ct, jstring requester,
 jstring node, jint ts_session) {
  Call c(env, kq, trace, "nativeKQopenInt");
  const std::optional<std::string> eng = to_cp1252(env, engine);
  const std::optional<std::string> req = to_cp1252(env, requester);
  const std::optional<std::string> nod = to_cp1252(env, node);
  if ((requester != nullptr && !req) || (node != nullptr && !nod)) return kNoConvert;
  int16_t handle = static_cast<int16_t>(c.get_int("kqHandle").value_or(0));
  void* area = nullptr;
  const int16_t rc =
      KQopen(&handle, nullptr, ct == JNI_TRUE ? 1 : 0, nullptr, "SPJNI",
             static_cast<int16_t>(ts_session), c_str(req), c_str(nod), 255, 0, 1, 0, &area, 0);
  c.set_int("kqHandle", handle);
  c.trace(" open Murmex session: engine = %s, requester=%s, rc=%d", eng ? eng->c_str() : "",
          req ? req->c_str() : "", rc);
  return rc;
}

KQ_NATIVE(nativeKQcloseInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session) {
  Call c(env, kq, trace, "nativeKQcloseInt");
  const int16_t rc = KQclose(static_cast<int16_t>(session));
  c.trace(" close session: rc=%d", rc);
  return rc;
}

KQ_NATIVE(nativeKQloadInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jstring profile) {
  Call c(env, kq, trace, "nativeKQloadInt");
  std::optional<std::string> name;
  if (!load_name(env, profile, "KQloadInt", name)) return kNoConvert;
  const int16_t rc = KQload(static_cast<int16_t>(session), name->c_str());
  c.trace(" load contexts defined in context profile %s, rc=%d", name->c_str(), rc);
  return rc;
}

KQ_NATIVE(nativeKQloadEInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jint connection, jstring profile) {
  Call c(env, kq, trace, "nativeKQloadEInt");
  std::optional<std::string> name;
  if (!load_name(env, profile, "KQloadEInt", name)) return kNoConvert;
  return KQloadE(static_cast<int16_t>(session), connection, name->c_str());
}

KQ_NATIVE(nativeKQunloadInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jstring profile) {
  Call c(env, kq, trace, "nativeKQunloadInt");
  const std::optional<std::string> name = to_cp1252(env, profile);
  if (!name) return kNoConvert;
  return KQunload(static_cast<int16_t>(session), name->c_str());
}

KQ_NATIVE(nativeKQunloadEInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jint connection, jstring context) {
  Call c(env, kq, trace, "nativeKQunloadEInt");
  const std::optional<std::string> name = to_cp1252(env, context);
  if (!name) return kNoConvert;
  return KQunloadE(static_cast<int16_t>(session), connection, name->c_str());
}

KQ_NATIVE(nativeKQattachRecoInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jstring engine, jstring profile) {
  Call c(env, kq, trace, "nativeKQattachRecoInt");
  const std::optional<std::string> eng = to_cp1252(env, engine);
  const std::optional<std::string> prof = to_cp1252(env, profile);
  if ((engine != nullptr && !eng) || (profile != nullptr && !prof)) return kNoConvert;
  int32_t connection = 0;
  const int16_t rc = KQattachReco(static_cast<int16_t>(session), c_str(eng), c_str(prof),
                                  "QXJ Reco attach", 0, &connection);
  c.set_int("kqConId", connection);
  c.trace(" KQattachReco rc=%d", rc);
  return rc;
}

KQ_NATIVE(nativeKQfreeRecoInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jint connection) {
  Call c(env, kq, trace, "nativeKQfreeRecoInt");
  return KQfreeReco(static_cast<int16_t>(session), connection);
}

KQ_NATIVE(nativeKQlinkCTInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session) {
  Call c(env, kq, trace, "nativeKQlinkCTInt");
  return KQlinkCT(static_cast<int16_t>(session));
}

KQ_NATIVE(nativeKQunlinkCTInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session) {
  Call c(env, kq, trace, "nativeKQunlinkCTInt");
  return KQunlinkCT(static_cast<int16_t>(session));
}

KQ_NATIVE(nativeKQrecoBeginInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection, jint value,
 jobjectArray contexts, jboolean a, jboolean b, jint limit, jboolean cut) {
  Call c(env, kq, trace, "nativeKQrecoBeginInt");
  const int32_t flags = a ? KQ_RECO_BEEP : (b && cut) ? KQ_RECO_BARGEIN : b ? KQ_RECO_CUTTHRU : 0;
  c.trace("Flags : %d", flags);
  const spjni::Contexts list = spjni::context_list(c, contexts);
  return KQrecoBegin(static_cast<int16_t>(connection), value, list.count, list.slots.data(), flags,
                     limit, 7, "QXJ Reco begin");
}

KQ_NATIVE(nativeKQrecoEndInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection) {
  Call c(env, kq, trace, "nativeKQrecoEndInt");
  return KQrecoEnd(static_cast<int16_t>(connection));
}

KQ_NATIVE(nativeKQgetResultInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection) {
  Call c(env, kq, trace, "nativeKQgetResultInt");
  int32_t matches = 0;
  const int16_t rc = KQgetResult(static_cast<int16_t>(connection), 500, &matches, nullptr);
  if (rc == 0 || rc == 1) c.set_int("numberOfResults", matches);
  return rc;
}

KQ_NATIVE(nativeKQnextMatchInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection) {
  Call c(env, kq, trace, "nativeKQnextMatchInt");
  return KQnextMatch(static_cast<int16_t>(connection));
}

KQ_NATIVE(nativeKQgetWordsInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection) {
  Call c(env, kq, trace, "nativeKQgetWordsInt");
  return match_text(c, connection, KQgetWords, KQ_RESULT_TEXT, "words");
}

KQ_NATIVE(nativeKQgetAnnotInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection) {
  Call c(env, kq, trace, "nativeKQgetAnnotInt");
  return match_text(c, connection, KQgetAnnot, KQ_RESULT_TEXT, "annot");
}

KQ_NATIVE(nativeKQgetVocabInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection) {
  Call c(env, kq, trace, "nativeKQgetVocabInt");
  return match_text(c, connection, KQgetVocab, kVocabArea, "vocab");
}

KQ_NATIVE(nativeKQgetScoresInt)(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection) {
  Call c(env, kq, trace, "nativeKQgetScoresInt");
  int32_t score = 0;
  const int16_t rc = KQgetScore(static_cast<int16_t>(connection), &score);
  if (rc == 0) c.set_int("score", score);
  return rc;
}

namespace {

// The filled entries of a results area: up to the first with empty words.
void set_results(const Call& c, const std::string& area, std::int32_t requested) {
  std::vector<std::string> words, annots;
  for (std::int32_t i = 0; i < requested; ++i) {
    const char* entry = area.data() + static_cast<std::size_t>(i) * kResultEntry;
    if (entry[0] == '\0') break;
    words.emplace_back(entry, strnlen(entry, KQ_RESULT_TEXT - 1));
    annots.emplace_back(entry + KQ_RESULT_TEXT,
                        strnlen(entry + KQ_RESULT_TEXT, KQ_RESULT_TEXT - 1));
  }
  c.trace("KQ returned %d results: ", static_cast<int>(words.size()));
  for (std::size_t i = 0; i < words.size(); ++i)
    c.trace("(words: %s, annot: %s)", words[i].c_str(), annots[i].c_str());
  if (!c.has_field("recoWords", "[Ljava/lang/String;") ||
      !c.has_field("recoAnnot", "[Ljava/lang/String;")) {
    c.trace("  fidRecoWords (%d) and/or fidRecoAnnot (%d) is 0", 0, 0);
    return;
  }
  c.set_texts("recoWords", words);
  c.set_texts("recoAnnot", annots);
}

}  // namespace

KQ_NATIVE(nativeKQrecognizeInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection, jobjectArray contexts,
 jint value, jboolean a, jboolean b, jint requested) {
  Call c(env, kq, trace, "nativeKQrecognizeInt");
  const int32_t flags = a ? KQ_RECO_BEEP : b ? KQ_RECO_CUTTHRU : 0;
  c.trace("Flags : %d", flags);
  const spjni::Contexts list = spjni::context_list(c, contexts);
  const std::int32_t wanted = std::clamp<std::int32_t>(requested, 0, kMaxResults);
  c.trace("no of results requested: %d", wanted);
  std::string area(static_cast<std::size_t>(kMaxResults) * kResultEntry, '\0');
  const int16_t rc = KQrecognize(static_cast<int16_t>(connection), list.count, list.slots.data(),
                                 value, flags, wanted, area.data());
  if (rc == 0 || rc == 1) set_results(c, area, wanted);
  return rc;
}

KQ_NATIVE(nativeKQattachTTSInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jstring engine) {
  Call c(env, kq, trace, "nativeKQattachTTSInt");
  const std::optional<std::string> eng = to_cp1252(env, engine);
  if (engine != nullptr && !eng) return kNoConvert;
  int32_t connection = 0;
  const int16_t rc =
      KQattachTTS(static_cast<int16_t>(session), c_str(eng), "QXJ_TTS_Attach", 0, &connection);
  c.set_int("kqConId", connection);
  return rc;
}

KQ_NATIVE(nativeKQfreeTTSInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jint connection) {
  Call c(env, kq, trace, "nativeKQfreeTTSInt");
  return KQfreeTTS(static_cast<int16_t>(session), connection);
}

KQ_NATIVE(nativeKQsayTTSInt)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint connection, jint value, jstring text,
 jboolean flag) {
  Call c(env, kq, trace, "nativeKQsayTTSInt");
  if (text == nullptr) {
    c.trace(" spjni.KQapi_nativeKQsayTTSInt() can't get Java string, returning to Java");
    return 0;
  }
  if (env->GetStringLength(text) == 0) {
    c.trace(" KQsayTTS: empty string...returning to Java");
    return 0;
  }
  const std::optional<std::string> said = to_cp1252(env, text);
  if (!said) {
    c.trace(" spjni.KQapi_nativeKQsayTTSInt(): Error copying translated string to buffer");
    return -1;
  }
  return KQsayTTS(static_cast<int16_t>(connection), value, said->c_str(), flag ? 1 : 0);
}

KQ_NATIVE(nativeVAaplayBegin)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jint dtmf_term, jint repeat,
 jint first, jint vocabulary, jint continuous) {
  Call c(env, kq, trace, "nativeVAaplayBegin");
  const int16_t rc =
      VAaplayBegin(static_cast<int16_t>(session), static_cast<int16_t>(dtmf_term), repeat, first,
                   static_cast<int16_t>(vocabulary), static_cast<int16_t>(continuous));
  trace_server_error(c, rc);
  return rc;
}

KQ_NATIVE(nativeVAaplayEnd)
(JNIEnv* env, jobject, jobject kq, jboolean trace, jint session, jint when) {
  Call c(env, kq, trace, "nativeVAaplayEnd");
  int32_t active = 0;
  char word[256] = {};
  const int16_t rc =
      VAaplayEnd(static_cast<int16_t>(session), static_cast<int16_t>(when), &active, word);
  trace_server_error(c, rc);
  return rc;
}
