// Voice list module natives.
#include <list>

#include "langdb.h"

using namespace apsjni;

namespace {

constexpr char kVlmProps[] = "com/vantrel/vs/vad/api/VADVLMProperties";
constexpr char kVlmStmt[] = "com/vantrel/vs/vad/api/VADVLMStatement";
constexpr char kStmtCtor[] = "(IILjava/lang/String;IILjava/lang/String;ILjava/lang/String;)V";

// The client record from a Java VADVLMProperties (user value 0): 0, `code`
// when the comments do not fit, -1 when a JNI call failed. A null object
// leaves the record out for the client library to refuse.
jint vlm_record(Frame& f, jobject props, jint code, VADVLMProperties& rec,
                const VADVLMProperties*& out) {
  jclass cls = f.find(kVlmProps);
  jfieldID repeats = f.field(cls, "repeats", "I");
  jfieldID timeout = f.field(cls, "timeout", "I");
  jfieldID comments = f.field(cls, "comments", "Ljava/lang/String;");
  out = nullptr;
  if (f.failed()) return -1;
  if (props == nullptr) return 0;
  if (!text_into(f, props, comments, rec.comments, sizeof rec.comments))
    return f.failed() ? -1 : code;
  rec.repeats = f.get_int(props, repeats);
  rec.timeout = f.get_int(props, timeout);
  rec.user_value = 0;
  trace_value("repeats", rec.repeats);
  trace_value("timeout", rec.timeout);
  trace_text(rec.comments);
  out = &rec;
  return 0;
}

using VlmPropsFn = int16_t (*)(int32_t, const char*, const char*, const char*,
                               const VADVLMProperties*);

jint vlm_properties(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring vlm,
                    jobject props, VlmPropsFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, vlm});
    VADVLMProperties rec{};
    const VADVLMProperties* p = nullptr;
    const jint bad = vlm_record(f, props, VAD_RC_ARG1 + 3, rec, p);
    if (f.failed() || bad < 0) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    if (bad != 0) return bad;
    return fn(h, k[0], k[1], k[2], p);
  });
}

// The IDs a statement is read with.
struct StmtIds {
  jclass cls;
  jfieldID op_type, opparm_type, opparm, if_type, ifparm_1_type, ifparm_1, ifparm_2_type, ifparm_2;
};

StmtIds stmt_ids(Frame& f) {
  StmtIds ids{};
  ids.cls = f.find(kVlmStmt);
  ids.op_type = f.field(ids.cls, "op_type", "I");
  ids.opparm_type = f.field(ids.cls, "opparm_type", "I");
  ids.opparm = f.field(ids.cls, "opparm", "Ljava/lang/String;");
  ids.if_type = f.field(ids.cls, "if_type", "I");
  ids.ifparm_1_type = f.field(ids.cls, "ifparm_1_type", "I");
  ids.ifparm_1 = f.field(ids.cls, "ifparm_1", "Ljava/lang/String;");
  ids.ifparm_2_type = f.field(ids.cls, "ifparm_2_type", "I");
  ids.ifparm_2 = f.field(ids.cls, "ifparm_2", "Ljava/lang/String;");
  return ids;
}

// One Java statement into the record: 0, or `code` when it is no statement
// or a parameter does not fit. Condition type 0 sends no condition.
jint read_stmt(Frame& f, const StmtIds& ids, jobject obj, jint code, VADVLMStatement& st) {
  if (!f.env()->IsInstanceOf(obj, ids.cls)) return code;
  st.op_type = static_cast<uint8_t>(f.get_int(obj, ids.op_type));
  st.opparm_type = static_cast<uint8_t>(f.get_int(obj, ids.opparm_type));
  if (!text_into(f, obj, ids.opparm, st.opparm, sizeof st.opparm)) return code;
  st.if_type = static_cast<uint8_t>(f.get_int(obj, ids.if_type));
  if (st.if_type == 0) return 0;
  st.ifparm_1_type = static_cast<uint8_t>(f.get_int(obj, ids.ifparm_1_type));
  st.ifparm_2_type = static_cast<uint8_t>(f.get_int(obj, ids.ifparm_2_type));
  if (!text_into(f, obj, ids.ifparm_1, st.ifparm_1, sizeof st.ifparm_1) ||
      !text_into(f, obj, ids.ifparm_2, st.ifparm_2, sizeof st.ifparm_2))
    return code;
  return 0;
}

// The chain of statement nodes from the Item list: 0, `code` (a statement
// that cannot be built) or -1 (JNI failure).
jint build_vlm_statements(Frame& f, jobject first, jint code, std::list<VADVLMStmtNode>& nodes) {
  const StmtIds ids = stmt_ids(f);
  if (f.failed()) return -1;
  return walk_items(f, first, [&](jobject obj) -> jint {
    VADVLMStmtNode& n = nodes.emplace_back();
    const jint rc = read_stmt(f, ids, obj, code, n.stmt);
    if (f.failed()) return -1;
    if (rc != 0) return rc;
    link_last(nodes, [](VADVLMStmtNode& m) { return &m; });
    return 0;
  });
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

extern "C" {

APSJNI_LANGDB_NATIVES(VLM, "vlmInfMax", "vlmInfCount")

JNIEXPORT jint JNICALL VADAPI(VADCreateVLMPropertiesint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                         jstring lang, jstring vlm, jobject props) {
  return vlm_properties(env, "VADCreateVLMProperties", h, appl, lang, vlm, props,
                        VADCreateVLMProperties);
}

JNIEXPORT jint JNICALL VADAPI(VADSetVLMPropertiesint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                      jstring lang, jstring vlm, jobject props) {
  return vlm_properties(env, "VADSetVLMProperties", h, appl, lang, vlm, props, VADSetVLMProperties);
}

JNIEXPORT jint JNICALL VADAPI(VADQueryVLMPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                        jstring appl, jstring lang, jstring vlm,
                                                        jint access) {
  return obj_properties(env, "VADQueryVLMProperties", self, h, appl, lang, vlm, access,
                        {{"vlmPropState", offsetof(VADRpVLM, state), "propState"},
                         {"vlmPropLength", offsetof(VADRpVLM, length), "propLength"}},
                        VADQueryVLMProperties);
}

JNIEXPORT jobject JNICALL VADAPI(VLM_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "VLM_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpVLM, changed));
}

JNIEXPORT jobject JNICALL VADAPI(VLM_1PROP_1STRUCTint)(JNIEnv* env, jobject, jint pp) {
  return object_accessor(env, "VLM_PROP_STRUCT", [&](Frame& f) -> jobject {
    jclass cls = f.find(kVlmProps);
    jmethodID ctor = f.method(cls, "<init>", "(IILjava/lang/String;I)V");
    const Reply r(pp);
    if (f.failed() || !r) return nullptr;
    constexpr std::size_t p = offsetof(VADRpVLM, props);
    const jint repeats = r.i32(p + offsetof(VADVLMProperties, repeats));
    const jint timeout = r.i32(p + offsetof(VADVLMProperties, timeout));
    const jint user = r.i32(p + offsetof(VADVLMProperties, user_value));
    trace_value("repeats", repeats);
    trace_value("timeout", timeout);
    jstring s = fixed_text(f, r, p + offsetof(VADVLMProperties, comments),
                           sizeof(VADVLMProperties::comments));
    jobject o = f.make(cls, ctor, repeats, timeout, s, user);
    f.drop(s);
    return o;
  });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryVLMStatementsint)(JNIEnv* env, jobject self, jint h,
                                                        jstring appl, jstring lang, jstring vlm) {
  return call_native(env, "VADQueryVLMStatements", [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, vlm});
    if (f.failed()) return kNoMemory;
    return query(f, self, h,
                 {{"vlmStmtMax", offsetof(VADRpList, max), "max"},
                  {"vlmStmtCount", offsetof(VADRpList, count), "count"}},
                 [&](VADReply* r) -> jint {
                   if (const jint rc = k.refused()) return rc;
                   return VADQueryVLMStatements(h, k[0], k[1], k[2], r);
                 });
  });
}

JNIEXPORT jobject JNICALL VADAPI(VLM_1STMTint)(JNIEnv* env, jobject, jint pp, jint index) {
  return object_accessor(env, "VLM_STMT", [&](Frame& f) -> jobject {
    trace_value("index", index);
    jclass cls = f.find(kVlmStmt);
    jmethodID ctor = f.method(cls, "<init>", kStmtCtor);
    const Reply r(pp);
    if (f.failed() || !r.entry(index, r.i32(offsetof(VADRpList, count)), sizeof(VADRpList),
                               sizeof(VADVLMStatement)))
      return nullptr;
    VADVLMStatement st;
    std::memcpy(&st, r.at(sizeof(VADRpList) + static_cast<std::size_t>(index) * sizeof st),
                sizeof st);
    const auto s8 = [](uint8_t b) { return static_cast<jint>(static_cast<int8_t>(b)); };
    jstring op = f.out(st.opparm, sizeof st.opparm);
    jstring p1 = st.if_type != 0 ? f.out(st.ifparm_1, sizeof st.ifparm_1) : nullptr;
    jstring p2 = st.if_type != 0 ? f.out(st.ifparm_2, sizeof st.ifparm_2) : nullptr;
    jobject o = f.make(cls, ctor, s8(st.op_type), s8(st.opparm_type), op, s8(st.if_type),
                       s8(st.ifparm_1_type), p1, s8(st.ifparm_2_type), p2);
    f.drop(op);
    f.drop(p1);
    f.drop(p2);
    return o;
  });
}

JNIEXPORT jint JNICALL VADAPI(VADSetVLMStatementsint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                      jstring lang, jstring vlm, jobject first,
                                                      jobject props) {
  return call_native(env, "VADSetVLMStatements", [&](Frame& f) -> jint {
    std::list<VADVLMStmtNode> nodes;
    const jint built = build_vlm_statements(f, first, VAD_RC_ARG1 + 3, nodes);
    const Key k(f, {appl, lang, vlm});
    VADVLMProperties rec{};
    const VADVLMProperties* p = nullptr;
    const jint bad = vlm_record(f, props, VAD_RC_ARG1 + 4, rec, p);
    if (f.failed() || built < 0 || bad < 0) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    if (built != 0) return built;
    if (bad != 0) return bad;
    const VADVLMStmtNode* chain = nodes.empty() ? nullptr : &nodes.front();
    return VADSetVLMStatements(h, k[0], k[1], k[2], chain, p);
  });
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteVLMStatementsint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                         jstring lang, jstring vlm) {
  return obj_call(env, "VADDeleteVLMStatements", h, appl, lang, vlm, VADDeleteVLMStatements);
}

}  // extern "C"
