// Speech context profile natives: profiles and their contexts in both
// forms (VADCPContext, and VADCPContext2 with six more numbers).
#include "langdb.h"

using namespace apsjni;

namespace {

constexpr char kStr[] = "Ljava/lang/String;";

// One form of context: its Java class, constructor, numbers and records.
struct Form {
  const char* cls;
  const char* ctor;
  std::size_t numbers;  // ints after the two texts
  std::size_t size;     // bytes of a record
};
constexpr Form kForm1{"com/vantrel/vs/vad/api/VADCPContext",
                      "(Ljava/lang/String;Ljava/lang/String;IIIII)V", 5, sizeof(VADCPContext)};
constexpr Form kForm2{"com/vantrel/vs/vad/api/VADCPContext2",
                      "(Ljava/lang/String;Ljava/lang/String;IIIIIIIIIII)V", 11,
                      sizeof(VADCPContext2)};
constexpr const char* kNumbers[] = {
    "init_silence",   "cut_silence",      "min_silence",      "min_speech",
    "record",         "initial_timeout",  "complete_timeout", "incomplete_timeout",
    "language_model", "reject_threshold", "quest_threshold"};
constexpr std::size_t kFirstNumber = offsetof(VADCPContext, init_silence);

// One Java context into `rec` (a record of `form`): false when it is no
// context of the form or a text is missing or does not fit.
bool read_context(Frame& f, const Form& form, jclass cls, const jfieldID* ids, jobject obj,
                  char* rec) {
  if (!f.env()->IsInstanceOf(obj, cls)) return false;
  auto* c = reinterpret_cast<VADCPContext*>(rec);
  const Text name = f.text_field(obj, ids[0]);
  const Text file = f.text_field(obj, ids[1]);
  if (f.failed() || name.null || file.null || name.bytes.size() >= sizeof c->name ||
      file.bytes.size() >= sizeof c->filename)
    return false;
  std::memcpy(c->name, name.bytes.c_str(), name.bytes.size() + 1);
  std::memcpy(c->filename, file.bytes.c_str(), file.bytes.size() + 1);
  for (std::size_t i = 0; i < form.numbers; ++i) {
    const jint v = f.get_int(obj, ids[2 + i]);
    std::memcpy(rec + kFirstNumber + 4 * i, &v, sizeof v);
  }
  return true;
}

// Sets a profile's contexts from the Item list: 455 and nothing sent when
// a context cannot be built.
template <typename Node, typename Fn>
jint set_contexts(JNIEnv* env, const char* label, const Form& form, jint h, jstring name,
                  jobject first, Fn fn) {
  return call_native(env, label, [&](Frame& f) -> jint {
    const Key k(f, {name});
    jclass cls = f.find(form.cls);
    jfieldID ids[13] = {f.field(cls, "name", kStr), f.field(cls, "filename", kStr)};
    for (std::size_t i = 0; i < form.numbers; ++i) ids[2 + i] = f.field(cls, kNumbers[i], "I");
    if (f.failed()) return kNoMemory;
    std::list<Node> nodes;
    const jint built = walk_items(f, first, [&](jobject obj) -> jint {
      Node& n = nodes.emplace_back();
      const bool ok = read_context(f, form, cls, ids, obj, reinterpret_cast<char*>(&n.ctx));
      if (f.failed()) return -1;
      if (!ok) return kNoMemory;
      link_last(nodes, [](Node& m) { return &m; });
      return 0;
    });
    if (f.failed() || built != 0) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    return fn(h, k[0], nodes.empty() ? nullptr : &nodes.front());
  });
}

// Context `index` of a contexts reply of `form` as a new Java context.
jobject context_at(Frame& f, const Form& form, jint pp, jint index) {
  trace_value("index", index);
  jclass cls = f.find(form.cls);
  jmethodID ctor = f.method(cls, "<init>", form.ctor);
  const Reply r(pp);
  if (f.failed() ||
      !r.entry(index, r.i32(offsetof(VADRpList, count)), sizeof(VADRpList), form.size))
    return nullptr;
  const std::size_t at = sizeof(VADRpList) + static_cast<std::size_t>(index) * form.size;
  jvalue args[13] = {};
  args[0].l = fixed_text(f, r, at + offsetof(VADCPContext, name), sizeof(VADCPContext::name));
  args[1].l =
      fixed_text(f, r, at + offsetof(VADCPContext, filename), sizeof(VADCPContext::filename));
  for (std::size_t i = 0; i < form.numbers; ++i) args[2 + i].i = r.i32(at + kFirstNumber + 4 * i);
  jobject o = f.make_a(cls, ctor, args);
  f.drop(args[0].l);
  f.drop(args[1].l);
  return o;
}

using ContextsFn = int16_t (*)(int32_t, const char*, VADReply*);

jint query_contexts(JNIEnv* env, const char* label, jobject self, jint h, jstring name,
                    const char* max_field, const char* count_field, ContextsFn fn) {
  return keyed_query(env, label, self, h, {name}, {},
                     {{max_field, offsetof(VADRpList, max), "max"},
                      {count_field, offsetof(VADRpList, count), "count"}},
                     [&](const Key& k, VADReply* r) { return fn(h, k[0], r); });
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

extern "C" {

JNIEXPORT jint JNICALL VADAPI(VADCopyCPint)(JNIEnv* env, jobject, jint h, jstring from, jstring to,
                                            jint options) {
  return copy_call(env, "VADCopyCP", h, from, to, options, VADCopyCP);
}

JNIEXPORT jint JNICALL VADAPI(VADCreateCPint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADCreateCP", h, name, VADCreateCP);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteCPint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADDeleteCP", h, name, VADDeleteCP);
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteCPContextsint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADDeleteCPContexts", h, name, VADDeleteCPContexts);
}

JNIEXPORT jint JNICALL VADAPI(VADQueryCPContextsint)(JNIEnv* env, jobject self, jint h,
                                                     jstring name) {
  return query_contexts(env, "VADQueryCPContexts", self, h, name, "cpCtxtMax", "cpCtxtCount",
                        VADQueryCPContexts);
}

JNIEXPORT jobject JNICALL VADAPI(CP_1CTXTint)(JNIEnv* env, jobject, jint pp, jint index) {
  return object_accessor(env, "CP_CTXT",
                         [&](Frame& f) { return context_at(f, kForm1, pp, index); });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryCPContexts2int)(JNIEnv* env, jobject self, jint h,
                                                      jstring name) {
  return query_contexts(env, "VADQueryCPContexts2", self, h, name, "cpCtxt2Max", "cpCtxt2Count",
                        VADQueryCPContexts2);
}

JNIEXPORT jobject JNICALL VADAPI(CP_1CTXT_12int)(JNIEnv* env, jobject, jint pp, jint index) {
  return object_accessor(env, "CP_CTXT_2",
                         [&](Frame& f) { return context_at(f, kForm2, pp, index); });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryCPInfoint)(JNIEnv* env, jobject self, jint h) {
  return list_call(env, "VADQueryCPInfo", self, h, "cpInfMax", "cpInfCount", VADQueryCPInfo);
}

JNIEXPORT jstring JNICALL VADAPI(CP_1INF_1NAMEint)(JNIEnv* env, jobject, jint pp, jint index) {
  return static_cast<jstring>(object_accessor(
      env, "CP_INF_NAME", [&](Frame& f) { return list_name(f, pp, index, VAD_CP_NAME_W, true); }));
}

// The next index goes after the reply pointer, as the client function takes it.
JNIEXPORT jint JNICALL VADAPI(VADQueryNextCPInfoint)(JNIEnv* env, jobject self, jint h, jint next) {
  return keyed_query(env, "VADQueryNextCPInfo", self, h, {}, {},
                     {{"cpInfMax", kListTotal, "max"}, {"cpInfCount", kListCount, "count"}},
                     [&](const Key&, VADReply* r) { return VADQueryNextCPInfo(h, r, next); });
}

JNIEXPORT jint JNICALL VADAPI(VADQueryCPPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                       jstring name, jint access) {
  return keyed_query(
      env, "VADQueryCPProperties", self, h, {name}, {},
      {{"cpContexts", offsetof(VADRpCPP, contexts), "contexts"}},
      [&](const Key& k, VADReply* r) { return VADQueryCPProperties(h, k[0], access, r); });
}

JNIEXPORT jobject JNICALL VADAPI(CP_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "CP_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpCPP, changed));
}

JNIEXPORT jint JNICALL VADAPI(VADReleaseCPAccessint)(JNIEnv* env, jobject, jint h, jstring name) {
  return name_call(env, "VADReleaseCPAccess", h, name, VADReleaseCPAccess);
}

JNIEXPORT jint JNICALL VADAPI(VADSetCPContextsint)(JNIEnv* env, jobject, jint h, jstring name,
                                                   jobject first) {
  return set_contexts<VADCPContextNode>(env, "VADSetCPContexts", kForm1, h, name, first,
                                        VADSetCPContexts);
}

JNIEXPORT jint JNICALL VADAPI(VADSetCPContexts2int)(JNIEnv* env, jobject, jint h, jstring name,
                                                    jobject first) {
  return set_contexts<VADCPContext2Node>(env, "VADSetCPContexts2", kForm2, h, name, first,
                                         VADSetCPContexts2);
}

}  // extern "C"
