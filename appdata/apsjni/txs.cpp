// Text segment and ADSI database natives.
#include <algorithm>

#include "langdb.h"

using namespace apsjni;

namespace {

constexpr char kTxsProps[] = "com/vantrel/vs/vad/api/VADTXSProperties";

// The client record from a Java VADTXSProperties: length 0 and its
// abstract. `code` when the abstract does not fit, -1 when a JNI call
// failed, else 0. A null object leaves `out` null for the client library
// to refuse.
jint txs_record(Frame& f, jobject props, jint code, VADTXSProperties& rec,
                const VADTXSProperties*& out) {
  jfieldID abstrct = f.field(f.find(kTxsProps), "abstrct", "Ljava/lang/String;");
  out = nullptr;
  if (f.failed()) return -1;
  if (props == nullptr) return 0;
  if (!text_into(f, props, abstrct, rec.abstrct, sizeof rec.abstrct)) return f.failed() ? -1 : code;
  rec.length = 0;
  out = &rec;
  return 0;
}

// A query on a text segment that sets pp_resp alone, on success.
template <typename Call>
jint txs_query(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
               jstring txs, jint access, Call call) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, txs});
    if (f.failed()) return kNoMemory;
    if (access >= 0) trace_value("access", access);
    return query(f, self, h, {}, [&](VADReply* r) -> jint {
      if (const jint rc = k.refused()) return rc;
      return call(k, r);
    });
  });
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

extern "C" {

APSJNI_LANGDB_NATIVES(TXS, "txsInfMax", "txsInfCount")

JNIEXPORT jint JNICALL VADAPI(VADCreateTXSPropertiesint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                         jstring lang, jstring txs, jobject) {
  return call_native(env, "VADCreateTXSProperties", [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, txs});
    if (f.failed()) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    const VADTXSProperties rec{};
    return VADCreateTXSProperties(h, k[0], k[1], k[2], &rec);
  });
}

JNIEXPORT jint JNICALL VADAPI(VADSetTXSPropertiesint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                      jstring lang, jstring txs, jobject props) {
  return call_native(env, "VADSetTXSProperties", [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, txs});
    VADTXSProperties rec{};
    const VADTXSProperties* p = nullptr;
    const jint bad = txs_record(f, props, VAD_RC_ARG1 + 3, rec, p);
    if (f.failed() || bad < 0) return kNoMemory;
    if (p != nullptr) trace_text(rec.abstrct);
    if (const jint rc = k.refused()) return rc;
    if (bad != 0) return bad;
    return VADSetTXSProperties(h, k[0], k[1], k[2], p);
  });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryTXSPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                        jstring appl, jstring lang, jstring txs,
                                                        jint access) {
  return txs_query(env, "VADQueryTXSProperties", self, h, appl, lang, txs, access,
                   [&](const Key& k, VADReply* r) {
                     return VADQueryTXSProperties(h, k[0], k[1], k[2], access, r);
                   });
}

JNIEXPORT jobject JNICALL VADAPI(TXS_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "TXS_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpTXS, changed));
}

JNIEXPORT jobject JNICALL VADAPI(TXS_1PROP_1STRUCTint)(JNIEnv* env, jobject, jint pp) {
  return object_accessor(env, "TXS_PROP_STRUCT", [&](Frame& f) -> jobject {
    jclass cls = f.find(kTxsProps);
    jmethodID ctor = f.method(cls, "<init>", "(ILjava/lang/String;)V");
    const Reply r(pp);
    if (f.failed() || !r) return nullptr;
    constexpr std::size_t p = offsetof(VADRpTXS, props);
    const jint length = r.i32(p + offsetof(VADTXSProperties, length));
    trace_value("length", length);
    jstring s = fixed_text(f, r, p + offsetof(VADTXSProperties, abstrct),
                           sizeof(VADTXSProperties::abstrct));
    jobject o = f.make(cls, ctor, length, s);
    f.drop(s);
    return o;
  });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryTXSDataint)(JNIEnv* env, jobject self, jint h, jstring appl,
                                                  jstring lang, jstring txs) {
  return txs_query(
      env, "VADQueryTXSData", self, h, appl, lang, txs, -1,
      [&](const Key& k, VADReply* r) { return VADQueryTXSData(h, k[0], k[1], k[2], r); });
}

JNIEXPORT jstring JNICALL VADAPI(TXS_1PROP_1TEXTint)(JNIEnv* env, jobject, jint pp) {
  return static_cast<jstring>(object_accessor(env, "TXS_PROP_TEXT", [&](Frame& f) -> jobject {
    const Reply r(pp);
    if (!r) return nullptr;
    const char* text = r.at(sizeof(VADRpText));
    const std::size_t len = segment_text_length(r);
    trace_text(std::string(text, len).c_str());
    trace_value("len", static_cast<int32_t>(len));
    return f.out_n(text, len);
  }));
}

JNIEXPORT jint JNICALL VADAPI(VADSetTXSDataint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                jstring lang, jstring txs, jstring text,
                                                jint length, jobject props) {
  return call_native(env, "VADSetTXSData", [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, txs});
    const Text t = f.in(text);
    VADTXSProperties rec{};
    const VADTXSProperties* p = nullptr;
    const jint bad = txs_record(f, props, VAD_RC_ARG1 + 5, rec, p);
    if (f.failed() || bad < 0) return kNoMemory;
    if (p != nullptr) trace_text(rec.abstrct);
    trace_texts({&t});
    if (const jint rc = k.refused()) return rc;
    if (bad != 0) return bad;
    // Never more than the converted text: the client library copies `length` bytes.
    const jint n = t.null ? length : std::min<jint>(length, static_cast<jint>(t.bytes.size()));
    return VADSetTXSData(h, k[0], k[1], k[2], t.c_str(), n, p);
  });
}

JNIEXPORT jint JNICALL VADAPI(VADCreateADSIDBint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                  jstring lang) {
  return db_call(env, "VADCreateADSIDB", h, appl, lang, VADCreateADSIDB);
}

JNIEXPORT jint JNICALL VADAPI(VADQueryADSIDBPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                           jstring appl, jstring lang,
                                                           jint access) {
  return db_properties(env, "VADQueryADSIDBProperties", self, h, appl, lang, access,
                       VADQueryADSIDBProperties);
}

JNIEXPORT jint JNICALL VADAPI(VADCopyADSIDBint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                jstring lang, jstring to_appl, jstring to_lang,
                                                jint options) {
  return db_copy(env, "VADCopyADSIDB", h, appl, lang, to_appl, to_lang, options, VADCopyADSIDB);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteADSIDBint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                  jstring lang) {
  return db_call(env, "VADDeleteADSIDB", h, appl, lang, VADDeleteADSIDB);
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseADSIAccessint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                       jstring lang) {
  return db_call(env, "VADReleaseADSIAccess", h, appl, lang, VADReleaseADSIAccess);
}

}  // extern "C"
