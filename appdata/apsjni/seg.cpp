// Voice segment natives.
#include <algorithm>
#include <list>
#include <vector>

#include "langdb.h"

using namespace apsjni;

namespace {

constexpr char kSegProps[] = "com/vantrel/vs/vad/api/VADSEGProperties";
constexpr int kPropsArg = 495;  // check code of the record of the property calls

// The client record from a Java VADSEGProperties (time 0); the record's
// check code when its text does not fit, -1 when a JNI call failed, else 0.
// A null object leaves `rec` null for the client library to refuse.
jint seg_record(Frame& f, jobject props, VADSEGProperties& rec, const VADSEGProperties*& out) {
  jclass cls = f.find(kSegProps);
  jfieldID text = f.field(cls, "text", "Ljava/lang/String;");
  jfieldID rate = f.field(cls, "sample_rate", "I");
  jfieldID enc = f.field(cls, "encoding", "I");
  jfieldID size = f.field(cls, "sample_size", "I");
  out = nullptr;
  if (f.failed()) return -1;
  if (props == nullptr) return 0;
  if (!text_into(f, props, text, rec.text, sizeof rec.text)) return f.failed() ? -1 : kPropsArg;
  rec.sample_rate = f.get_int(props, rate);
  rec.encoding = f.get_int(props, enc);
  rec.sample_size = f.get_int(props, size);
  rec.time = 0;
  trace_text(rec.text);
  trace_value("sample_rate", rec.sample_rate);
  trace_value("encoding", rec.encoding);
  trace_value("sample_size", rec.sample_size);
  out = &rec;
  return 0;
}

// The record of a property call after its key: 0 to go on, else the code
// to return (455 after a JNI failure, a name's or the record's check code).
jint seg_args(Frame& f, const Key& k, jobject props, VADSEGProperties& rec,
              const VADSEGProperties*& p) {
  const jint bad = seg_record(f, props, rec, p);
  if (f.failed() || bad < 0) return kNoMemory;
  if (const jint rc = k.refused()) return rc;
  return bad;
}

using SegPropsFn = int16_t (*)(int32_t, const char*, const char*, const char*,
                               const VADSEGProperties*);

jint seg_properties(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring seg,
                    jobject props, SegPropsFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, seg});
    VADSEGProperties rec{};
    const VADSEGProperties* p = nullptr;
    if (const jint rc = seg_args(f, k, props, rec, p)) return rc;
    return fn(h, k[0], k[1], k[2], p);
  });
}

// One recording piece: its list node and its bytes.
struct Piece {
  VADSEGRecording node{};
  std::vector<char> bytes;
};

// The IDs a piece is read with.
struct RecordingIds {
  jclass cls;
  jfieldID length;
  jfieldID data;
};

// Reads one VADSEGRecording into a piece: 0, or 455 when it cannot be
// built (not a recording, no data array, a length outside 0 to the
// array's length).
jint read_piece(Frame& f, const RecordingIds& ids, jobject rec, Piece& p) {
  JNIEnv* env = f.env();
  if (!env->IsInstanceOf(rec, ids.cls)) return kNoMemory;
  const jint length = f.get_int(rec, ids.length);
  trace_value("length of data", length);
  auto* array = static_cast<jbyteArray>(f.get_object(rec, ids.data));
  if (array == nullptr || length < 0 || length > env->GetArrayLength(array)) {
    f.drop(array);
    return kNoMemory;
  }
  p.bytes.resize(static_cast<std::size_t>(length));
  trace_text("about to collect data");
  env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(p.bytes.data()));
  f.drop(array);
  f.checked(0);
  if (f.failed()) return -1;
  for (jint i = 0; i < std::min(length, 10); ++i) trace_value("byte data", p.bytes[i]);
  p.node.length = length;
  p.node.data = p.bytes.data();
  return 0;
}

// The chain of pieces from the Item list: 0, 455 or -1 (JNI failure).
jint build_chain(Frame& f, jobject first, std::list<Piece>& pieces) {
  RecordingIds ids{};
  ids.cls = f.find("com/vantrel/vs/vad/api/VADSEGRecording");
  ids.length = f.field(ids.cls, "length", "I");
  ids.data = f.field(ids.cls, "data", "[B");
  if (f.failed()) return -1;
  trace_text("about to call getData");
  return walk_items(f, first, [&](jobject rec) -> jint {
    Piece& p = pieces.emplace_back();
    if (const jint rc = read_piece(f, ids, rec, p)) return rc;
    link_last(pieces, [](Piece& q) { return &q.node; });
    trace_text("about to call getData");
    return 0;
  });
}

}  // namespace

#define VADAPI(m) APSJNI_VADAPI(m)

extern "C" {

APSJNI_LANGDB_NATIVES(SEG, "segInfMax", "segInfCount")

JNIEXPORT jobject JNICALL VADAPI(DB_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "DB_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpDB, changed));
}

JNIEXPORT jint JNICALL VADAPI(VADQueryNextSEGInfoint)(JNIEnv* env, jobject self, jint h,
                                                      jstring appl, jstring lang, jint next) {
  return member_info(env, "VADQueryNextSEGInfo", self, h, appl, lang, "segInfMax", "segInfCount",
                     nullptr, VADQueryNextSEGInfo, next);
}

JNIEXPORT jint JNICALL VADAPI(VADCreateSEGPropertiesint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                         jstring lang, jstring seg, jobject props) {
  return seg_properties(env, "VADCreateSEGProperties", h, appl, lang, seg, props,
                        VADCreateSEGProperties);
}

JNIEXPORT jint JNICALL VADAPI(VADSetSEGPropertiesint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                      jstring lang, jstring seg, jobject props) {
  return seg_properties(env, "VADSetSEGProperties", h, appl, lang, seg, props, VADSetSEGProperties);
}

JNIEXPORT jint JNICALL VADAPI(VADQuerySEGPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                        jstring appl, jstring lang, jstring seg,
                                                        jint access) {
  return obj_properties(env, "VADQuerySEGProperties", self, h, appl, lang, seg, access,
                        {{"segPropLength", offsetof(VADRpSEG, length), "propLength"}},
                        VADQuerySEGProperties);
}

JNIEXPORT jobject JNICALL VADAPI(SEG_1PROP_1MODIFIED_1DATETIMEint)(JNIEnv* env, jobject, jint pp) {
  return modified(env, "SEG_PROP_MODIFIED_DATETIME", pp, offsetof(VADRpSEG, changed), "p_vad_resp");
}

JNIEXPORT jobject JNICALL VADAPI(SEG_1PROP_1STRUCTint)(JNIEnv* env, jobject, jint pp) {
  return object_accessor(env, "SEG_PROP_STRUCT", [&](Frame& f) -> jobject {
    if (tracing()) trace(TRACE_DETAIL_U, 0, "p_vad_resp", pp);
    jclass cls = f.find(kSegProps);
    jmethodID ctor = f.method(cls, "<init>", "(Ljava/lang/String;IIII)V");
    const Reply r(pp);
    if (f.failed() || !r) return nullptr;
    constexpr std::size_t p = offsetof(VADRpSEG, props);
    const jint rate = r.i32(p + offsetof(VADSEGProperties, sample_rate));
    const jint enc = r.i32(p + offsetof(VADSEGProperties, encoding));
    const jint size = r.i32(p + offsetof(VADSEGProperties, sample_size));
    const jint time = r.i32(p + offsetof(VADSEGProperties, time));
    trace_value("sample_rate", rate);
    trace_value("encoding", enc);
    trace_value("sample_size", size);
    trace_value("time", time);
    jstring s =
        fixed_text(f, r, p + offsetof(VADSEGProperties, text), sizeof(VADSEGProperties::text));
    jobject o = f.make(cls, ctor, s, rate, enc, size, time);
    f.drop(s);
    return o;
  });
}

JNIEXPORT jint JNICALL VADAPI(VADCreateTempSEGPropertiesint)(JNIEnv* env, jobject self, jint h,
                                                             jstring appl, jstring lang,
                                                             jobject props) {
  return call_native(env, "VADCreateTempSEGProperties", [&](Frame& f) -> jint {
    jfieldID temp = f.field(f.class_of(self), "tempSegName", "Ljava/lang/String;");
    const Key k(f, {appl, lang});
    VADSEGProperties rec{};
    const VADSEGProperties* p = nullptr;
    if (const jint rc = seg_args(f, k, props, rec, p)) return rc;
    char name[VAD_TEMP_NAME_SIZE] = {};
    const jint rc = VADCreateTempSEGProperties(h, k[0], k[1], name, p);
    if (rc == 0) {
      jstring s = f.out(name, sizeof name - 1);
      f.set_object(self, temp, s);
    }
    return rc;
  });
}

JNIEXPORT jint JNICALL VADAPI(VADQuerySEGRecordingint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                       jstring lang, jstring seg, jbyteArray data,
                                                       jint size) {
  return call_native(env, "VADQuerySEGRecording", [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, seg});
    if (f.failed()) return kNoMemory;
    if (data == nullptr || size < 0) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    std::vector<char> area(static_cast<std::size_t>(size), '\0');
    const jint rc = VADQuerySEGRecording(h, k[0], k[1], k[2], area.data(), size);
    if (rc == 0) {
      const jsize n = std::min(size, env->GetArrayLength(data));
      env->SetByteArrayRegion(data, 0, n, reinterpret_cast<const jbyte*>(area.data()));
      f.checked(0);
    }
    return rc;
  });
}

JNIEXPORT jint JNICALL VADAPI(VADSetSEGRecordingint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                     jstring lang, jstring seg, jobject first,
                                                     jobject props) {
  return call_native(env, "VADSetSEGRecording", [&](Frame& f) -> jint {
    std::list<Piece> pieces;
    const jint built = build_chain(f, first, pieces);
    const Key k(f, {appl, lang, seg});
    VADSEGProperties rec{};
    const VADSEGProperties* p = nullptr;
    if (f.failed() || built < 0) return kNoMemory;
    if (built != 0) return built;
    if (const jint rc = seg_args(f, k, props, rec, p)) return rc;
    const VADSEGRecording* chain = pieces.empty() ? nullptr : &pieces.front().node;
    return VADSetSEGRecording(h, k[0], k[1], k[2], chain, p);
  });
}

JNIEXPORT jint JNICALL VADAPI(VADDeleteSEGRecordingint)(JNIEnv* env, jobject, jint h, jstring appl,
                                                        jstring lang, jstring seg) {
  return obj_call(env, "VADDeleteSEGRecording", h, appl, lang, seg, VADDeleteSEGRecording);
}

}  // extern "C"
