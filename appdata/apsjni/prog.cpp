// Program natives: REXX sources (TRX) through local files, tokenised REXX
// programs (TBT) and state tables (VPE) with their conversion.
#include <algorithm>

#include "langdb.h"

using namespace apsjni;

namespace {

// The local file name of a fetched program: "TEMP/" + name + ".trx".
constexpr std::size_t kLocalName = VAD_TRX_PATH_SIZE + 256;

// A file-size properties query (pp_resp, the size field).
jint file_properties(JNIEnv* env, const char* label, jobject self, jint h, jstring name,
                     jint access, const char* size_field, NamePropsFn fn) {
  return props_call(env, label, self, h, name, access,
                    {{size_field, offsetof(VADRpFS, fileSize), "fileSize"}}, fn);
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

extern "C" {

// ---- REXX sources ------------------------------------------------------------------------

JNIEXPORT jint JNICALL VADAPI(VADCopyTRXint)(JNIEnv* env, jobject, jint h, jstring from, jstring to,
                                             jint options) {
  return copy_call(env, "VADCopyTRX", h, from, to, options, VADCopyTRX);
}

JNIEXPORT jint JNICALL VADAPI(VADCreateTRXint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADCreateTRX", h, name, VADCreateTRX);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteTRXint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADDeleteTRX", h, name, VADDeleteTRX);
}

// On success the local file's name (without its NUL) goes into `file` from
// index 0, as far as the array reaches; the rest of the array is kept.
JNIEXPORT jint JNICALL VADAPI(VADQueryTRXint)(JNIEnv* env, jobject, jint h, jstring name,
                                              jbyteArray file) {
  return keyed(env, "VADQueryTRX", {name}, {}, [&](const Key& k) -> jint {
    char local[kLocalName] = {};
    const jint rc = VADQueryTRX(h, k[0], local);
    if (rc != 0) return rc;
    trace_text(local);
    if (file == nullptr) return rc;
    const jsize n = std::min<jsize>(static_cast<jsize>(strnlen(local, sizeof local - 1)),
                                    env->GetArrayLength(file));
    env->SetByteArrayRegion(file, 0, n, reinterpret_cast<const jbyte*>(local));
    return rc;
  });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryTRXPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                        jstring name, jint access) {
  return file_properties(env, "VADQueryTRXProperties", self, h, name, access, "trxPropFileSize",
                         VADQueryTRXProperties);
}

JNIEXPORT jobject JNICALL VADAPI(TRX_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "TRX_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpFS, changed));
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseTRXAccessint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADReleaseTRXAccess", h, name, VADReleaseTRXAccess);
}

// The client library deletes the file after the upload only inside its
// TEMP work directory.
JNIEXPORT jint JNICALL VADAPI(VADSetTRXint)(JNIEnv* env, jobject, jint h, jstring name,
                                            jstring file) {
  return keyed(env, "VADSetTRX", {name, file}, {},
               [&](const Key& k) { return VADSetTRX(h, k[0], k[1]); });
}

// ---- Tokenised programs ----------------------------------------------------------------

JNIEXPORT jint JNICALL VADAPI(VADCopyTBTint)(JNIEnv* env, jobject, jint h, jstring from, jstring to,
                                             jint options) {
  return copy_call(env, "VADCopyTBT", h, from, to, options, VADCopyTBT);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteTBTint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADDeleteTBT", h, name, VADDeleteTBT);
}

JNIEXPORT jint JNICALL VADAPI(VADEncodeTBTint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADEncodeTBT", h, name, VADEncodeTBT);
}

JNIEXPORT jint JNICALL VADAPI(VADQueryTBTPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                        jstring name, jint access) {
  return file_properties(env, "VADQueryTBTProperties", self, h, name, access, "tbtPropFileSize",
                         VADQueryTBTProperties);
}

JNIEXPORT jobject JNICALL VADAPI(TBT_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "TBT_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpFS, changed));
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseTBTAccessint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADReleaseTBTAccess", h, name, VADReleaseTBTAccess);
}

// ---- State tables ----------------------------------------------------------------------

JNIEXPORT jint JNICALL VADAPI(VADConvertVPE2TRXint)(JNIEnv* env, jobject, jint h, jstring name,
                                                    jint options) {
  return keyed(env, "VADConvertVPE2TRX", {name}, {{"options", options}},
               [&](const Key& k) { return VADConvertVPE2TRX(h, k[0], options); });
}

JNIEXPORT jint JNICALL VADAPI(VADCopyVPEint)(JNIEnv* env, jobject, jint h, jstring from, jstring to,
                                             jint options) {
  return copy_call(env, "VADCopyVPE", h, from, to, options, VADCopyVPE);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteVPEint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADDeleteVPE", h, name, VADDeleteVPE);
}

// The request is sent with its access mode; its reply is not given to Java.
JNIEXPORT jint JNICALL VADAPI(VADQueryVPEPropertiesint)(JNIEnv* env, jobject, jint h, jstring name,
                                                        jint access) {
  return keyed(env, "VADQueryVPEProperties", {name}, {{"access", access}}, [&](const Key& k) {
    VADReply reply = nullptr;
    return VADQueryVPEProperties(h, k[0], access, &reply);
  });
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseVPEAccessint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADReleaseVPEAccess", h, name, VADReleaseVPEAccess);
}

}  // extern "C"
