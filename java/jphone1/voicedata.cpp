// The natives of com.vantrel.telephony.calbrix.QXIVoiceDataMap and
// QXIVoiceManager: voice databases checked or created on this node, and
// the node's data path. Copy, delete and import do nothing and answer true.
#include <jni.h>

#include <string>

#include "dbifc.h"
#include "jframe.h"

using jphone1::Check;
using jphone1::Frame;
using jphone1::utf;

#define VDM_NATIVE(type, name) \
  extern "C" JNIEXPORT type JNICALL Java_com_vantrel_telephony_calbrix_QXIVoiceDataMap_##name
#define VM_NATIVE(type, name) \
  extern "C" JNIEXPORT type JNICALL Java_com_vantrel_telephony_calbrix_QXIVoiceManager_##name

namespace {

Frame manager(JNIEnv* env, jobject obj, const char* method) {
  return Frame(env, obj, true, std::string("jphone1.QXIVoiceManager_") + method + "()");
}

jboolean check(JNIEnv* env, const Frame& f, jstring requester, jstring database, Check what) {
  const std::string req = jphone1::requester("JavaIVR_V", utf(env, requester));
  const std::string db = utf(env, database).value_or("");
  return jphone1::check_database(f, req, db, what) == 0 ? JNI_TRUE : JNI_FALSE;
}

// The data path of this node: function 71 of a database session.
jstring data_path(JNIEnv* env, const Frame& f, jstring requester) {
  const std::string req = jphone1::requester("JavaIVR_V", utf(env, requester));
  int16_t session = 0;
  if (jphone1::open_database_session(f, req, &session) != 0) return nullptr;
  char path[DBIFC_FN_REPLY_MAX] = {};
  const int16_t rc = DbFuncDA(session, DBIFC_FN_DATA_PATH, path, sizeof path);
  CloSesDA(session);
  if (rc != 0) return nullptr;
  f.trace("  Calbrix data path=%s", path);
  return jphone1::new_text(env, jphone1::cut(path, sizeof path));
}

}  // namespace

VDM_NATIVE(jboolean, nativeCreateDB)
(JNIEnv* env, jobject obj, jstring requester, jstring database) {
  Frame f(env, obj, true, "jphone1.QXIVoiceDataMap_nativeCreateDB()");
  return check(env, f, requester, database, Check::create);
}

VM_NATIVE(jboolean, nativeCheckForDB)
(JNIEnv* env, jobject obj, jstring requester, jstring database) {
  Frame f = manager(env, obj, "nativeCheckForDB");
  return check(env, f, requester, database, Check::exists);
}

VM_NATIVE(jstring, nativeGetDataPath)(JNIEnv* env, jobject obj, jstring requester) {
  Frame f = manager(env, obj, "nativeGetDataPath");
  return data_path(env, f, requester);
}

VM_NATIVE(jboolean, nativeCopySegment)
(JNIEnv* env, jobject obj, jstring, jstring, jstring, jstring, jstring) {
  Frame f = manager(env, obj, "nativeCopySegment");
  return JNI_TRUE;
}

VM_NATIVE(jboolean, nativeDeleteSegment)(JNIEnv* env, jobject obj, jstring, jstring, jstring) {
  Frame f = manager(env, obj, "nativeDeleteSegment");
  return JNI_TRUE;
}

VM_NATIVE(jboolean, nativeImport)(JNIEnv* env, jobject obj, jstring, jstring, jstring, jstring) {
  Frame f = manager(env, obj, "nativeImport");
  return JNI_TRUE;
}
