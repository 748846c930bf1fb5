// Session natives and fixFloat.
#include "jframe.h"

using namespace apsjni;

namespace {

constexpr std::size_t kNodeSize = 9;  // 8 characters and a NUL

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_OpnSesVAD(JNIEnv* env, jobject self,
                                                                    jstring node) {
  trace_setup();
  return call_native(env, "OpnSesVAD", [&](Frame& f) -> jint {
    jclass cls = f.class_of(self);
    const Text given = f.in(node);
    jfieldID handle = f.field(cls, "handle", "I");
    jfieldID local = f.field(cls, "localNode", "Ljava/lang/String;");
    if (f.failed()) return kNoMemory;
    trace_texts({&given});
    const bool fill_in = given.null || given.bytes.empty();
    // A given name goes whole: the client library refuses one too long.
    std::string name = fill_in ? std::string() : given.bytes;
    name.resize(std::max(name.size(), kNodeSize), '\0');
    int16_t h = 0;
    const int16_t rc = OpnSesVAD(&h, name.c_str());
    trace_value("Handle", h);
    if (rc == 0) session_opened(h);
    f.set_int(self, handle, h);
    if (fill_in) {
      jstring s = f.out(name.c_str(), kNodeSize - 1);
      f.set_object(self, local, s);
    }
    return rc;
  });
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_CloSesVADint(JNIEnv* env, jobject,
                                                                       jint handle) {
  return call_native(env, "CloSesVAD", [&](Frame&) -> jint {
    const int16_t rc = CloSesVAD(handle);
    if (rc == 0) session_closed(handle);
    return rc;
  });
}

JNIEXPORT void JNICALL Java_com_vantrel_vs_vad_api_VADapi_fixFloat(JNIEnv*, jobject) {}

}  // extern "C"
