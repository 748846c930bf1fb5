// The natives of com.vantrel.telephony.calbrix.RecoPSPIntel and
// TTSPlayLHNT: recognition and text-to-speech resources of the line, over
// the telephony client API; and the play both sessions and recognition use.
#include <jni.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jframe.h"
#include "phapi.h"

using jphone1::Frame;
using jphone1::s16;
using jphone1::utf;

#define RECO_NATIVE(name) \
  extern "C" JNIEXPORT jint JNICALL Java_com_vantrel_telephony_calbrix_RecoPSPIntel_##name
#define TTS_NATIVE(name) \
  extern "C" JNIEXPORT jint JNICALL Java_com_vantrel_telephony_calbrix_TTSPlayLHNT_##name

namespace {

constexpr int16_t kRecognised = 21;
constexpr int16_t kMostAlternatives = 5;

Frame reco(JNIEnv* env, jobject obj, jboolean trace, const char* method) {
  return Frame(env, obj, trace == JNI_TRUE, std::string("jphone1.RecoPSPIntel_") + method + "()");
}

Frame tts(JNIEnv* env, jobject obj, jboolean trace, const char* method) {
  return Frame(env, obj, trace == JNI_TRUE, std::string("qxjttslh.TSPlayLHNT_") + method);
}

void trace_refused(const Frame& f, int16_t rc, const char* format) {
  if (rc == -1) f.trace(format, va_srverrF());
}

// The object's getName(), traced before the results.
void trace_name(const Frame& f) {
  if (!f.tracing()) return;
  JNIEnv* env = f.env();
  jclass cls = env->GetObjectClass(f.object());
  jmethodID mid = env->GetMethodID(cls, "getName", "()Ljava/lang/String;");
  env->DeleteLocalRef(cls);
  if (mid == nullptr) {
    env->ExceptionClear();
    f.trace("mid is null");
    return;
  }
  auto name = static_cast<jstring>(env->CallObjectMethod(f.object(), mid));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    name = nullptr;
  }
  const std::optional<std::string> text = utf(env, name);
  if (name != nullptr) env->DeleteLocalRef(name);
  f.trace("%s", text ? text->c_str() : "name is null");
}

// recoResults and recoScores as new arrays of the results, when the class
// has both.
void store_results(const Frame& f, const std::vector<VA_RECOSTRING>& results) {
  JNIEnv* env = f.env();
  jfieldID texts = f.field("recoResults", "[Ljava/lang/String;");
  jfieldID scores = f.field("recoScores", "[I");
  if (texts == nullptr || scores == nullptr) {
    f.trace("  fidRecoResults (%d) and/or fidRecoScores (%d) is 0", texts != nullptr ? 1 : 0,
            scores != nullptr ? 1 : 0);
    return;
  }
  const auto n = static_cast<jsize>(results.size());
  jobjectArray words = jnikit::string_array(env, n, jnikit::Missing::skip);
  jintArray values = words != nullptr ? env->NewIntArray(n) : nullptr;
  if (values == nullptr) {
    env->ExceptionClear();
    if (words != nullptr) env->DeleteLocalRef(words);
    return;
  }
  std::string line = "recogniser returned (" + std::to_string(n) + ") results: ";
  for (jsize i = 0; i < n; ++i) {
    const VA_RECOSTRING& r = results[static_cast<std::size_t>(i)];
    const std::string text = jphone1::cut(r.text, sizeof r.text);
    jstring s = jphone1::new_text(env, text);
    if (s == nullptr) break;
    env->SetObjectArrayElement(words, i, s);
    env->DeleteLocalRef(s);
    const jint score = r.value;
    env->SetIntArrayRegion(values, i, 1, &score);
    line += "(" + text + ";" + std::to_string(score) + ")";
  }
  env->SetObjectField(f.object(), texts, words);
  env->SetObjectField(f.object(), scores, values);
  env->DeleteLocalRef(words);
  env->DeleteLocalRef(values);
  f.trace("%s", line.c_str());
}

}  // namespace

namespace jphone1 {

jint play(const Frame& f, jint session, jint dtmf_term, jint count, jint vocab, int16_t mode) {
  int32_t bytes = count;
  char word[2] = {};
  const int16_t rc = VAplayVER(s16(session), s16(dtmf_term), &bytes, s16(vocab), mode, word);
  f.trace("  VAplayVER rc=%i, byteCount=%li", rc, static_cast<long>(bytes));
  f.set_int("lastRecPlayLength", bytes);
  trace_refused(f, rc, "--VAplayVER returned VARBAD response, reason =%i");
  if (mode == 2 && rc == kRecognised) {
    f.set_text("lastRecoString", word);
    f.trace("  recogniser returned '%c'", word[0]);
  }
  return rc;
}

}  // namespace jphone1

TTS_NATIVE(nativeAttachTTS)(JNIEnv* env, jobject obj, jboolean trace, jint session, jstring reqs) {
  Frame f = tts(env, obj, trace, "nativeAttachTTS");
  const std::string r = utf(env, reqs).value_or("");
  const int16_t rc = VAattach(s16(session), VA_RES_TTS, r.c_str());
  trace_refused(f, rc, "Server Error %i");
  return rc;
}

TTS_NATIVE(nativeDetachTTS)(JNIEnv* env, jobject obj, jboolean trace, jint session) {
  Frame f = tts(env, obj, trace, "nativeDetachTTS");
  return VAdetach(s16(session), VA_RES_TTS);
}

TTS_NATIVE(nativePlayTTS)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jboolean dtmf_term, jstring text) {
  Frame f = tts(env, obj, trace, "nativePlayTTS");
  const std::string t = utf(env, text).value_or("");
  const int16_t rc = VAplayS(s16(session), dtmf_term == JNI_TRUE ? 1 : 0, t.c_str());
  trace_refused(f, rc, "  VAaplayS returned VARBAD response: reason=%d");
  return rc;
}

RECO_NATIVE(nativeAttachResource)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint type, jstring reqs) {
  Frame f = reco(env, obj, trace, "nativeAttachResource");
  const std::string r = utf(env, reqs).value_or("");
  const int16_t rc = VAattach(s16(session), s16(type), r.c_str());
  f.trace("  attach resource: type=%d, reqs=%s, rc=%d", type, r.c_str(), rc);
  trace_refused(f, rc, "  VAattach returned VARBAD response: reason=%d");
  return rc;
}

RECO_NATIVE(nativeDetachResource)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint type) {
  Frame f = reco(env, obj, trace, "nativeDetachResource");
  const int16_t rc = VAdetach(s16(session), s16(type));
  f.trace("  detach resource: type=%d, rc=%d", type, rc);
  trace_refused(f, rc, "  VAdetach returned VARBAD response: reason=%d");
  return rc;
}

RECO_NATIVE(nativeGetRecoInfo)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint sub_vocab) {
  Frame f = reco(env, obj, trace, "nativeGetRecoInfo");
  VA_VOCINFO info{};
  const int16_t rc = VArecgInf(s16(session), 1, &info);
  f.trace("  get reco info: rc=%d", rc);
  if (rc != 0) return -1;
  const int32_t n = std::clamp<int32_t>(info.num_subvocab, 0, VA_VOCINFO_SUBVOCABS);
  if (sub_vocab >= 1 && sub_vocab <= n) return info.subvocab[sub_vocab - 1];
  f.trace("  subVocab (%d) is <0 or greater than number of sub vocabs (%d)", sub_vocab,
          info.num_subvocab);
  return -1;
}

RECO_NATIVE(nativePlayAndRecognise)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint dtmf_term, jboolean continuous,
 jboolean recognise, jint vocab, jint count) {
  Frame f = reco(env, obj, trace, "nativePlayAndRecognise");
  const int16_t mode = recognise == JNI_TRUE ? 2 : continuous == JNI_TRUE ? 1 : 0;
  return jphone1::play(f, session, dtmf_term, count, vocab, mode);
}

RECO_NATIVE(nativeGetDiscreteVoiceResponse)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint vocab, jint max_time, jint max_words,
 jint tone, jstring term) {
  Frame f = reco(env, obj, trace, "nativeGetDiscreteVoiceResponse");
  const std::string t = utf(env, term).value_or("");
  f.trace("--Calling VArecgE with termRespString = [%s]", t.c_str());
  const int16_t most = std::max<int16_t>(s16(max_words), 0);
  std::string words(static_cast<std::size_t>(most) + 1, '\0');
  const int16_t rc = VArecgE(s16(session), most, t.c_str(), s16(max_time), s16(vocab),
                             static_cast<char>(tone), words.data());
  f.trace("  VArecgE rc=%i", rc);
  if (rc == 4 || rc == 5) {
    const std::string got = jphone1::cut(words.data(), words.size());
    f.set_text("lastRecoString", got);
    f.trace("  recogniser returned '%s'", got.c_str());
  }
  return rc;
}

RECO_NATIVE(nativeGetContinuousVoiceResponse)
(JNIEnv* env, jobject obj, jboolean trace, jint session, jint vocab, jint min_length,
 jint max_length, jint tone, jint options) {
  Frame f = reco(env, obj, trace, "nativeGetContinuousVoiceResponse");
  const auto wanted = static_cast<int16_t>(std::clamp<jint>(options, 1, kMostAlternatives));
  std::vector<VA_RECOSTRING> results(static_cast<std::size_t>(wanted));
  int16_t count = 0;
  const int16_t rc = VArecgC(s16(session), s16(max_length), s16(min_length), s16(max_length),
                             s16(vocab), static_cast<char>(tone), wanted, &count, results.data());
  if (rc != 0) return rc;
  trace_name(f);
  results.resize(static_cast<std::size_t>(std::clamp<int16_t>(count, 0, wanted)));
  store_results(f, results);
  return rc;
}
