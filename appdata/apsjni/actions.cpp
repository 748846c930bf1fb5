// Action definition natives: user (UAD) and system (SAD) action
// definitions between the client record and VADUADProperties or
// VADSADProperties.
#include "langdb.h"

using namespace apsjni;

namespace {

constexpr std::size_t kParms = 4;
constexpr std::size_t kRetcodes = 15;

// A text field of the record head and its Java field.
struct HeadField {
  const char* java;
  std::size_t offset;
  std::size_t width;
};

// How one kind of definition maps onto its Java class.
struct ActionKind {
  const char* cls;
  const char* ctor;
  HeadField head[3];
  std::size_t heads;
  std::size_t parms;     // offset of the parameter entries
  std::size_t retcodes;  // offset of the return codes
  std::size_t reply;     // offset of the record in the properties reply
};

constexpr char kTexts[] = "[Ljava/lang/String;";

constexpr ActionKind kUad{
    "com/vantrel/vs/vad/api/VADUADProperties",
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;[I[Ljava/lang/String;"
    "[Ljava/lang/String;[Ljava/lang/String;)V",
    {{"type", offsetof(VADUADProperties, type), sizeof(VADUADProperties::type)},
     {"dll", offsetof(VADUADProperties, dll), sizeof(VADUADProperties::dll)},
     {"function", offsetof(VADUADProperties, function), sizeof(VADUADProperties::function)}},
    3,
    offsetof(VADUADProperties, parms),
    offsetof(VADUADProperties, retcode),
    offsetof(VADRpUAD, props)};

constexpr ActionKind kSad{
    "com/vantrel/vs/vad/api/VADSADProperties",
    "(Ljava/lang/String;Ljava/lang/String;[I[Ljava/lang/String;[Ljava/lang/String;"
    "[Ljava/lang/String;)V",
    {{"actName", offsetof(VADSADProperties, actName), sizeof(VADSADProperties::actName)},
     {"function", offsetof(VADSADProperties, function), sizeof(VADSADProperties::function)},
     {}},
    2,
    offsetof(VADSADProperties, parms),
    offsetof(VADSADProperties, retcode),
    offsetof(VADRpSAD, props)};

// The properties argument's code (the second checked argument): a missing
// record, an array too short or a text that does not fit.
constexpr jint kBadProps = VAD_RC_ARG1 + 1;

// The four arrays of a Java definition.
struct Arrays {
  jintArray stat = nullptr;
  jobjectArray desc = nullptr;
  jobjectArray deflt = nullptr;
  jobjectArray ret = nullptr;
};

// Element `i` of a String array converted into `out` (empty for null):
// false when it does not fit.
bool element_into(Frame& f, jobjectArray a, jsize i, char* out, std::size_t size) {
  if (f.failed()) return false;
  jobject s = f.checked(f.env()->GetObjectArrayElement(a, i));
  const Text t = f.in(static_cast<jstring>(s));
  f.drop(s);
  if (f.failed() || t.bytes.size() >= size) return false;
  std::memcpy(out, t.bytes.c_str(), t.bytes.size() + 1);
  return true;
}

// The arrays of `props`; false unless each exists and holds its entries.
bool get_arrays(Frame& f, jclass cls, jobject props, Arrays& a) {
  JNIEnv* env = f.env();
  a.stat = static_cast<jintArray>(f.get_object(props, f.field(cls, "parmstat", "[I")));
  a.desc = static_cast<jobjectArray>(f.get_object(props, f.field(cls, "parmdesc", kTexts)));
  a.deflt = static_cast<jobjectArray>(f.get_object(props, f.field(cls, "parmdefault", kTexts)));
  a.ret = static_cast<jobjectArray>(f.get_object(props, f.field(cls, "retcode", kTexts)));
  if (f.failed()) return false;
  const auto holds = [&](jarray x, std::size_t n) {
    return x != nullptr && static_cast<std::size_t>(env->GetArrayLength(x)) >= n;
  };
  return holds(a.stat, kParms) && holds(a.desc, kParms) && holds(a.deflt, kParms) &&
         holds(a.ret, kRetcodes);
}

// The parameter entries and return codes from the arrays, traced.
bool read_entries(Frame& f, const Arrays& a, char* rec, const ActionKind& k) {
  for (jsize i = 0; i < static_cast<jsize>(kParms); ++i) {
    auto* p = reinterpret_cast<VADParmEntry*>(rec + k.parms) + i;
    jint stat = 0;
    f.env()->GetIntArrayRegion(a.stat, i, 1, &stat);
    if (f.checked(false) || f.failed()) return false;
    p->parmstat = stat;
    if (stat == 0) continue;
    if (!element_into(f, a.desc, i, p->parmdesc, sizeof p->parmdesc) ||
        !element_into(f, a.deflt, i, p->parmdefault, sizeof p->parmdefault))
      return false;
    trace_text(p->parmdesc);
  }
  for (jsize j = 0; j < static_cast<jsize>(kRetcodes); ++j) {
    char* rc = rec + k.retcodes + static_cast<std::size_t>(j) * sizeof(VADParmEntry::parmdesc);
    if (!element_into(f, a.ret, j, rc, sizeof(VADParmEntry::parmdesc))) return false;
    if (rc[0] != '\0') trace_value(rc, j);
  }
  return true;
}

// The client record from a Java definition: 0, kBadProps, or -1 when a JNI
// call failed. A null object leaves `out` null for the client library.
jint action_record(Frame& f, const ActionKind& k, jobject props, char* rec, const char*& out) {
  jclass cls = f.find(k.cls);
  out = nullptr;
  if (f.failed()) return -1;
  if (props == nullptr) return 0;
  for (std::size_t i = 0; i < k.heads; ++i) {
    const HeadField& h = k.head[i];
    if (!text_into(f, props, f.field(cls, h.java, "Ljava/lang/String;"), rec + h.offset, h.width))
      return f.failed() ? -1 : kBadProps;
    trace_text(rec + h.offset);
  }
  Arrays a;
  const bool ok = get_arrays(f, cls, props, a) && read_entries(f, a, rec, k);
  for (jobject x : {static_cast<jobject>(a.stat), static_cast<jobject>(a.desc),
                    static_cast<jobject>(a.deflt), static_cast<jobject>(a.ret)})
    f.drop(x);
  if (f.failed()) return -1;
  if (!ok) return kBadProps;
  out = rec;
  return 0;
}

// Create or set: the name and the record from `props`.
template <typename P, typename Fn>
jint set_action(JNIEnv* env, const char* label, const ActionKind& k, jint h, jstring name,
                jobject props, Fn fn) {
  return call_native(env, label, [&](Frame& f) -> jint {
    const Key key(f, {name});
    P rec{};
    const char* p = nullptr;
    const jint bad = action_record(f, k, props, reinterpret_cast<char*>(&rec), p);
    if (f.failed() || bad < 0) return kNoMemory;
    if (const jint rc = key.refused()) return rc;
    if (bad != 0) return bad;
    return fn(h, key[0], reinterpret_cast<const P*>(p));
  });
}

void put(Frame& f, jobjectArray a, jsize i, jstring s) {
  if (f.failed() || s == nullptr) return;
  f.env()->SetObjectArrayElement(a, i, s);
  f.drop(s);
}

// The record of a properties reply as a new Java definition.
jobject action_object(Frame& f, const ActionKind& k, jint pp) {
  JNIEnv* env = f.env();
  jclass cls = f.find(k.cls);
  jmethodID ctor = f.method(cls, "<init>", k.ctor);
  const Reply r(pp);
  if (f.failed() || !r) return nullptr;
  jvalue args[7] = {};
  std::size_t n = 0;
  for (std::size_t i = 0; i < k.heads; ++i)
    args[n++].l = fixed_text(f, r, k.reply + k.head[i].offset, k.head[i].width);
  jintArray stat = f.checked(env->NewIntArray(kParms));
  jobjectArray desc = f.strings(kParms);
  jobjectArray deflt = f.strings(kParms);
  jobjectArray ret = f.strings(kRetcodes);
  for (jsize i = 0; i < static_cast<jsize>(kParms) && !f.failed(); ++i) {
    const std::size_t at = k.reply + k.parms + static_cast<std::size_t>(i) * sizeof(VADParmEntry);
    const jint s = r.i32(at + offsetof(VADParmEntry, parmstat));
    env->SetIntArrayRegion(stat, i, 1, &s);
    if (s == 0) continue;
    put(f, desc, i, fixed_text(f, r, at + offsetof(VADParmEntry, parmdesc), 21));
    if (r.u8(at + offsetof(VADParmEntry, parmdefault)) != 0)
      put(f, deflt, i, f.out(r.at(at + offsetof(VADParmEntry, parmdefault)), 20));
  }
  for (jsize j = 0; j < static_cast<jsize>(kRetcodes) && !f.failed(); ++j) {
    const std::size_t at = k.reply + k.retcodes + static_cast<std::size_t>(j) * 21;
    if (r.u8(at) == 0) continue;
    trace_value(std::string(r.at(at), strnlen(r.at(at), 21)).c_str(), j);
    put(f, ret, j, f.out(r.at(at), 20));
  }
  for (jobject x : {static_cast<jobject>(stat), static_cast<jobject>(desc),
                    static_cast<jobject>(deflt), static_cast<jobject>(ret)})
    args[n++].l = x;
  jobject o = f.make_a(cls, ctor, args);
  for (std::size_t i = 0; i < n; ++i) f.drop(args[i].l);
  return o;
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

// The natives of one kind K of definition (class P, record kind KIND,
// list fields MAX and COUNT, listed names of WIDTH bytes).
#define APSJNI_ACTION_NATIVES(K, P, KIND, MAX, COUNT, WIDTH)                                      \
  JNIEXPORT jint JNICALL VADAPI(VADCopy##K##int)(JNIEnv * env, jobject, jint h, jstring from,     \
                                                 jstring to) {                                    \
    return copy_call(env, "VADCopy" #K, h, from, to, VADCopy##K);                                 \
  }                                                                                               \
  JNIEXPORT jint JNICALL VADAPI(VADCreate##K##Propertiesint)(JNIEnv * env, jobject, jint h,       \
                                                             jstring name, jobject props) {       \
    return set_action<P>(env, "VADCreate" #K "Properties", KIND, h, name, props,                  \
                         VADCreate##K##Properties);                                               \
  }                                                                                               \
  JNIEXPORT jint JNICALL VADAPI(VADDelete##K##int)(JNIEnv * env, jobject, jint h, jstring name) { \
    return name_call(env, "VADDelete" #K, h, name, VADDelete##K);                                 \
  }                                                                                               \
  JNIEXPORT jint JNICALL VADAPI(VADQuery##K##Infoint)(JNIEnv * env, jobject self, jint h) {       \
    return list_call(env, "VADQuery" #K "Info", self, h, MAX, COUNT, VADQuery##K##Info);          \
  }                                                                                               \
  JNIEXPORT jstring JNICALL VADAPI(K##_1INF_1NAMEint)(JNIEnv * env, jobject, jint pp,             \
                                                      jint index) {                               \
    return static_cast<jstring>(object_accessor(                                                  \
        env, #K "_INF_NAME", [&](Frame& f) { return list_name(f, pp, index, WIDTH, true); }));    \
  }                                                                                               \
  JNIEXPORT jint JNICALL VADAPI(VADQuery##K##Propertiesint)(JNIEnv * env, jobject self, jint h,   \
                                                            jstring name, jint access) {          \
    return props_call(env, "VADQuery" #K "Properties", self, h, name, access, {},                 \
                      VADQuery##K##Properties);                                                   \
  }                                                                                               \
  JNIEXPORT jobject JNICALL VADAPI(K##_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv * env, jobject,       \
                                                                     jint pp) {                   \
    return modified(env, #K "_PROP_MODIFIED_DATETIME", pp, offsetof(VADRp##K, changed));          \
  }                                                                                               \
  JNIEXPORT jobject JNICALL VADAPI(K##_1PROP_1STRUCTint)(JNIEnv * env, jobject, jint pp) {        \
    return object_accessor(env, #K "_PROP_STRUCT",                                                \
                           [&](Frame& f) { return action_object(f, KIND, pp); });                 \
  }                                                                                               \
  JNIEXPORT jint JNICALL VADAPI(VADRelease##K##Accessint)(JNIEnv * env, jobject, jint h,          \
                                                          jstring name) {                         \
    return name_call(env, "VADRelease" #K "Access", h, name, VADRelease##K##Access);              \
  }                                                                                               \
  JNIEXPORT jint JNICALL VADAPI(VADSet##K##Propertiesint)(JNIEnv * env, jobject, jint h,          \
                                                          jstring name, jobject props) {          \
    return set_action<P>(env, "VADSet" #K "Properties", KIND, h, name, props,                     \
                         VADSet##K##Properties);                                                  \
  }

extern "C" {

APSJNI_ACTION_NATIVES(UAD, VADUADProperties, kUad, "uadInfMax", "uadInfCount", VAD_UAD_NAME_W)
APSJNI_ACTION_NATIVES(SAD, VADSADProperties, kSad, "sadInfMax", "sadInfCount", VAD_CTL_NAME_W)

}  // extern "C"
