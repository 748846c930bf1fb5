// User database natives: databases, keys and records as Java byte arrays.
#include <algorithm>
#include <vector>

#include "langdb.h"

using namespace apsjni;

namespace {

constexpr jint kBadLength = VAD_RC_ARG1 + 2;  // the length: the third checked argument

// Record bytes of `data` for a create or set of `length` bytes: 0, or
// kBadLength when the length is negative or beyond the array (a null
// array holds none); -1 when a JNI call failed.
jint record_bytes(Frame& f, jbyteArray data, jint length, std::vector<jbyte>& out) {
  if (f.failed()) return -1;
  const jsize have = data != nullptr ? f.env()->GetArrayLength(data) : 0;
  if (length < 0 || length > have) return kBadLength;
  out.resize(static_cast<std::size_t>(length));
  if (length > 0) f.env()->GetByteArrayRegion(data, 0, length, out.data());
  return f.checked(false) || f.failed() ? -1 : 0;
}

using RecFn = int16_t (*)(int32_t, const char*, const char*, int32_t, const void*);

// Create or set a record; a create traces its length.
jint record_call(JNIEnv* env, const char* name, jint h, jstring db, jstring key, jint length,
                 jbyteArray data, RecFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {db, key});
    if (f.failed()) return kNoMemory;
    if (fn == VADCreateDBRECProperties) trace_value("length", length);
    std::vector<jbyte> bytes;
    const jint bad = record_bytes(f, data, length, bytes);
    if (bad < 0) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    if (bad != 0) return bad;
    const jbyte none = 0;
    return fn(h, k[0], k[1], length, bytes.empty() ? &none : bytes.data());
  });
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

extern "C" {

JNIEXPORT jint JNICALL VADAPI(VADCopyDBint)(JNIEnv* env, jobject, jint h, jstring db,
                                            jstring to_db) {
  return copy_call(env, "VADCopyDB", h, db, to_db, VADCopyDB);
}

JNIEXPORT jint JNICALL VADAPI(VADCreateDBint)(JNIEnv* env, jobject, jint h, jstring db,
                                              jint key_length, jint data_length) {
  return keyed(env, "VADCreateDB", {db}, {{"key_length", key_length}, {"data_length", data_length}},
               [&](const Key& k) { return VADCreateDB(h, k[0], key_length, data_length); });
}

JNIEXPORT jint JNICALL VADAPI(VADCreateDBRECPropertiesint)(JNIEnv* env, jobject, jint h, jstring db,
                                                           jstring key, jint length,
                                                           jbyteArray data) {
  return record_call(env, "VADCreateDBRECProperties", h, db, key, length, data,
                     VADCreateDBRECProperties);
}

JNIEXPORT jint JNICALL VADAPI(VADSetDBRECPropertiesint)(JNIEnv* env, jobject, jint h, jstring db,
                                                        jstring key, jint length, jbyteArray data) {
  return record_call(env, "VADSetDBRECProperties", h, db, key, length, data, VADSetDBRECProperties);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteDBint)(JNIEnv* env, jobject, jint h, jstring db) {
  return name_call(env, "VADDeleteDB", h, db, VADDeleteDB);
}

JNIEXPORT jint JNICALL VADAPI(VADQueryDBInfoint)(JNIEnv* env, jobject self, jint h) {
  return list_call(env, "VADQueryDBInfo", self, h, "dbInfMax", "dbInfCount", VADQueryDBInfo);
}

JNIEXPORT jstring JNICALL VADAPI(DB_1INF_1NAMEint)(JNIEnv* env, jobject, jint pp, jint index) {
  return static_cast<jstring>(object_accessor(
      env, "DB_INF_NAME", [&](Frame& f) { return list_name(f, pp, index, VAD_DB_NAME_W, true); }));
}

JNIEXPORT jint JNICALL VADAPI(VADQueryDBPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                       jstring db, jint access) {
  return db_properties_of(
      env, "VADQueryDBProperties", self, h, {db}, access,
      [&](const Key& k, VADReply* r) { return VADQueryDBProperties(h, k[0], access, r); });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryDBRECInfoint)(JNIEnv* env, jobject self, jint h, jstring db,
                                                    jstring key, jint search, jint quantity) {
  return keyed_query(env, "VADQueryDBRECInfo", self, h, {db, key},
                     {{"search", search}, {"quantity", quantity}},
                     {{"dbRecsMax", offsetof(VADRpKeys, max), "max"},
                      {"dbRecsCount", offsetof(VADRpKeys, count), "count"},
                      {"dbRecsBefore", offsetof(VADRpKeys, before), "before"},
                      {"dbRecsAfter", offsetof(VADRpKeys, after), "after"}},
                     [&](const Key& k, VADReply* r) {
                       return VADQueryDBRECInfo(h, k[0], k[1], search, quantity, r);
                     });
}

JNIEXPORT jstring JNICALL VADAPI(DB_1RECS_1KEYint)(JNIEnv* env, jobject, jint pp, jint index) {
  return static_cast<jstring>(object_accessor(env, "DB_RECS_KEY", [&](Frame& f) {
    return entry_text(f, pp, index, offsetof(VADRpKeys, count), sizeof(VADRpKeys), VAD_KEY_LEN,
                      true);
  }));
}

// dbRecMaxLen takes the caller's maximum whatever the code.
JNIEXPORT jint JNICALL VADAPI(VADQueryDBRECPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                          jstring db, jstring key, jint max_length,
                                                          jint access) {
  return call_native(env, "VADQueryDBRECProperties", [&](Frame& f) -> jint {
    jfieldID max_field = f.field(f.class_of(self), "dbRecMaxLen", "I");
    const Key k(f, {db, key});
    if (f.failed()) return kNoMemory;
    trace_value("max_length", max_length);
    trace_value("access", access);
    const jint rc =
        query(f, self, h, {{"dbRecActLen", offsetof(VADRpRecord, n), "recLen"}}, [&](VADReply* r) {
          if (const jint refused = k.refused()) return refused;
          return static_cast<jint>(VADQueryDBRECProperties(h, k[0], k[1], max_length, access, r));
        });
    f.set_int(self, max_field, max_length);
    return rc;
  });
}

// The first min(actual length, length) bytes of the record, within the reply.
JNIEXPORT jbyteArray JNICALL VADAPI(DB_1REC_1DATAint)(JNIEnv* env, jobject, jint pp, jint length) {
  return static_cast<jbyteArray>(object_accessor(env, "DB_REC_DATA", [&](Frame& f) -> jobject {
    const Reply r(pp);
    if (!r) return nullptr;
    const std::size_t n = std::min<std::size_t>(record_length(r), std::max<jint>(length, 0));
    jbyteArray out = f.checked(env->NewByteArray(static_cast<jsize>(n)));
    if (out == nullptr || f.failed()) return nullptr;
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(n),
                            reinterpret_cast<const jbyte*>(r.at(sizeof(VADRpRecord))));
    return out;
  }));
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseDBAccessint)(JNIEnv* env, jobject, jint h, jstring db,
                                                     jstring key) {
  return keyed(env, "VADReleaseDBAccess", {db, key}, {},
               [&](const Key& k) { return VADReleaseDBAccess(h, k[0], k[1]); });
}

}  // extern "C"
