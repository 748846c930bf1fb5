// Control file (CTL) and setup file (SU) natives: named values read in
// pages and replaced from lists of statements.
#include "langdb.h"

using namespace apsjni;

namespace {

constexpr char kStatement[] = "com/vantrel/vs/vad/api/VADCTLStatement";

// A statement list node and the value it points to.
struct StmtNode {
  VADCTLStmtNode node{};
  std::string value;
};

// One Java statement into `n`: false when it is no statement, has no name
// or value, or its name does not fit.
bool read_statement(Frame& f, jclass cls, jfieldID name, jfieldID value, jobject obj, StmtNode& n) {
  if (!f.env()->IsInstanceOf(obj, cls)) return false;
  const Text k = f.text_field(obj, name);
  const Text v = f.text_field(obj, value);
  if (f.failed() || k.null || v.null || k.bytes.size() >= sizeof n.node.name) return false;
  std::memcpy(n.node.name, k.bytes.c_str(), k.bytes.size() + 1);
  n.value = v.bytes;
  n.node.value = n.value.c_str();
  return true;
}

// The chain of statement nodes from the Item list: 0, 455 (a statement
// that cannot be built) or -1 (JNI failure).
jint build_statements(Frame& f, jobject first, std::list<StmtNode>& nodes) {
  jclass cls = f.find(kStatement);
  jfieldID name = f.field(cls, "name", "Ljava/lang/String;");
  jfieldID value = f.field(cls, "value", "Ljava/lang/String;");
  if (f.failed()) return -1;
  return walk_items(f, first, [&](jobject obj) -> jint {
    StmtNode& n = nodes.emplace_back();
    const bool ok = read_statement(f, cls, name, value, obj, n);
    if (f.failed()) return -1;
    if (!ok) return kNoMemory;
    link_last(nodes, [](StmtNode& m) { return &m.node; });
    return 0;
  });
}

// Sets a file's statements: `call(key, first node)` with the chain built
// from `first`; 455 and nothing sent when a statement cannot be built.
template <typename Call>
jint set_statements(JNIEnv* env, const char* name, std::initializer_list<jstring> texts,
                    jobject first, Call call) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, texts);
    std::list<StmtNode> nodes;
    const jint built = build_statements(f, first, nodes);
    if (f.failed() || built != 0) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    return call(k, nodes.empty() ? nullptr : &nodes.front().node);
  });
}

// A page of a file: restart index and count on code 0 or 449.
template <typename Call>
jint query_page(JNIEnv* env, const char* name, jobject self, jint h,
                std::initializer_list<jstring> texts, jint start, const char* restart_field,
                const char* count_field, Call call) {
  return keyed_query(env, name, self, h, texts, {{"start", start}},
                     {{restart_field, offsetof(VADRpStmts, restart), "restart"},
                      {count_field, offsetof(VADRpStmts, count), "count"}},
                     call, VAD_RC_UNUSABLE);
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

extern "C" {

// ---- Control files ------------------------------------------------------------------

JNIEXPORT jint JNICALL VADAPI(VADCopyCTLint)(JNIEnv* env, jobject, jint h, jstring appl,
                                             jstring ctl, jstring to_appl, jstring to_ctl,
                                             jint options) {
  return keyed(env, "VADCopyCTL", {appl, ctl, to_appl, to_ctl}, {{"options", options}},
               [&](const Key& k) { return VADCopyCTL(h, k[0], k[1], k[2], k[3], options); });
}

JNIEXPORT jint JNICALL VADAPI(VADCreateCTLint)(JNIEnv* env, jobject, jint h, jstring appl,
                                               jstring ctl) {
  return keyed(env, "VADCreateCTL", {appl, ctl}, {},
               [&](const Key& k) { return VADCreateCTL(h, k[0], k[1]); });
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteCTLint)(JNIEnv* env, jobject, jint h, jstring appl,
                                               jstring ctl) {
  return keyed(env, "VADDeleteCTL", {appl, ctl}, {},
               [&](const Key& k) { return VADDeleteCTL(h, k[0], k[1]); });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryCTLint)(JNIEnv* env, jobject self, jint h, jstring appl,
                                              jstring ctl, jint start) {
  return query_page(
      env, "VADQueryCTL", self, h, {appl, ctl}, start, "ctlRestart", "ctlCount",
      [&](const Key& k, VADReply* r) { return VADQueryCTL(h, k[0], k[1], start, r); });
}

JNIEXPORT jobjectArray JNICALL VADAPI(VAD_1CTL_1DATAint)(JNIEnv* env, jobject, jint pp) {
  return statement_array(env, "VAD_CTL_DATA", pp, page_entries);
}

JNIEXPORT jint JNICALL VADAPI(VADQueryCTLInfoint)(JNIEnv* env, jobject self, jint h, jstring appl) {
  return keyed_query(env, "VADQueryCTLInfo", self, h, {appl}, {},
                     {{"ctlInfMax", kListTotal, "max"}, {"ctlInfCount", kListCount, "count"}},
                     [&](const Key& k, VADReply* r) { return VADQueryCTLInfo(h, k[0], r); });
}

JNIEXPORT jstring JNICALL VADAPI(CTL_1INF_1NAMEint)(JNIEnv* env, jobject, jint pp, jint index) {
  return static_cast<jstring>(object_accessor(env, "CTL_INF_NAME", [&](Frame& f) {
    return list_name(f, pp, index, VAD_CTL_NAME_W, true);
  }));
}

JNIEXPORT jint JNICALL VADAPI(VADQueryCTLPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                        jstring appl, jstring ctl, jint access) {
  return keyed_query(
      env, "VADQueryCTLProperties", self, h, {appl, ctl}, {{"access", access}}, {},
      [&](const Key& k, VADReply* r) { return VADQueryCTLProperties(h, k[0], k[1], access, r); });
}

JNIEXPORT jobject JNICALL VADAPI(CTL_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "CTL_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpCTLP, changed));
}

JNIEXPORT jobject JNICALL VADAPI(CTL_1PROP_1STRUCTint)(JNIEnv* env, jobject, jint pp) {
  return object_accessor(env, "CTL_PROP_STRUCT", [&](Frame& f) -> jobject {
    jclass cls = f.find("com/vantrel/vs/vad/api/VADCTLProperties");
    jmethodID ctor = f.method(cls, "<init>", "(ILjava/lang/String;Ljava/lang/String;)V");
    const Reply r(pp);
    if (f.failed() || !r) return nullptr;
    constexpr std::size_t p = offsetof(VADRpCTLP, props);
    const jint line = r.i32(p + offsetof(VADCTLProperties, voice_line));
    trace_value("voice_line", line);
    jstring lang = fixed_text(f, r, p + offsetof(VADCTLProperties, voice_language),
                              sizeof(VADCTLProperties::voice_language));
    jstring initial = fixed_text(f, r, p + offsetof(VADCTLProperties, initial_appl),
                                 sizeof(VADCTLProperties::initial_appl));
    jobject o = f.make(cls, ctor, line, lang, initial);
    f.drop(lang);
    f.drop(initial);
    return o;
  });
}

// The request is sent with its access mode; its reply is not given to Java.
JNIEXPORT jint JNICALL VADAPI(VADQueryCTLListint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                  jint access) {
  return keyed(env, "VADQueryCTLList", {appl}, {{"access", access}}, [&](const Key& k) {
    VADReply reply = nullptr;
    return VADQueryCTLList(h, k[0], access, &reply);
  });
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseCTLAccessint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                      jstring ctl) {
  return keyed(env, "VADReleaseCTLAccess", {appl, ctl}, {},
               [&](const Key& k) { return VADReleaseCTLAccess(h, k[0], k[1]); });
}

JNIEXPORT jint JNICALL VADAPI(VADSetCTLint)(JNIEnv* env, jobject, jint h, jstring appl, jstring ctl,
                                            jobject first) {
  return set_statements(
      env, "VADSetCTL", {appl, ctl}, first,
      [&](const Key& k, const VADCTLStmtNode* list) { return VADSetCTL(h, k[0], k[1], list); });
}

// ---- Setup files ----------------------------------------------------------------------

JNIEXPORT jint JNICALL VADAPI(VADCopySUint)(JNIEnv* env, jobject, jint h, jstring appl,
                                            jstring to_appl, jint options) {
  return copy_call(env, "VADCopySU", h, appl, to_appl, options, VADCopySU);
}

JNIEXPORT jint JNICALL VADAPI(VADCreateSUint)(JNIEnv* env, jobject, jint h, jstring appl) {
  return name_call(env, "VADCreateSU", h, appl, VADCreateSU);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteSUint)(JNIEnv* env, jobject, jint h, jstring appl) {
  return name_call(env, "VADDeleteSU", h, appl, VADDeleteSU);
}

JNIEXPORT jint JNICALL VADAPI(VADQuerySUint)(JNIEnv* env, jobject self, jint h, jstring appl,
                                             jint start) {
  return query_page(env, "VADQuerySU", self, h, {appl}, start, "suRestart", "suCount",
                    [&](const Key& k, VADReply* r) { return VADQuerySU(h, k[0], start, r); });
}

JNIEXPORT jobjectArray JNICALL VADAPI(VAD_1SU_1DATAint)(JNIEnv* env, jobject, jint pp) {
  return statement_array(env, "VAD_SU_DATA", pp, page_entries);
}

JNIEXPORT jint JNICALL VADAPI(VADQuerySUPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                       jstring appl, jint access) {
  return props_call(env, "VADQuerySUProperties", self, h, appl, access, {}, VADQuerySUProperties);
}

JNIEXPORT jobject JNICALL VADAPI(SU_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "SU_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpDT, changed));
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseSUAccessint)(JNIEnv* env, jobject, jint h, jstring appl) {
  return name_call(env, "VADReleaseSUAccess", h, appl, VADReleaseSUAccess);
}

JNIEXPORT jint JNICALL VADAPI(VADSetSUint)(JNIEnv* env, jobject, jint h, jstring appl,
                                           jobject first) {
  return set_statements(
      env, "VADSetSU", {appl}, first,
      [&](const Key& k, const VADCTLStmtNode* list) { return VADSetSU(h, k[0], list); });
}

}  // extern "C"
