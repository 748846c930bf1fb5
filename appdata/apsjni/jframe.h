// The frame every native of APSJNI shares: entry and exit lines, checked
// look-ups of classes, fields and methods and texts in and out through the
// code pages (the JNI kit under its `fail` policy), the reply handle, Java
// objects and lists.
//
// A JNI call that fails leaves a Java exception pending; from then on the
// helpers make no JNI call and the native returns at once (455, 0 or
// null), so Java sees the exception.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apscl.h"
#include "cstrace.h"
#include "jnikit.h"
#include "reply.h"

namespace apsjni {

inline constexpr jint kNoMemory = VAD_RC_NO_MEMORY;

// ---- Trace ------------------------------------------------------------------

// Sets up the trace from APSJNI_TRACE into "APSJNI.OUT" (owner-only), once
// per process; later calls do nothing.
void trace_setup();
bool tracing();
void trace(int32_t type, int32_t kind, const char* text, int32_t value);
inline void trace_text(const char* text) {
  if (tracing()) trace(TRACE_DETAIL, 0, text, 0);
}
inline void trace_value(const char* label, int32_t value) {
  if (tracing()) trace(TRACE_DETAIL_VAL, 0, label, value);
}

// ---- Texts ------------------------------------------------------------------------

// A Java text converted in (one byte per character, code pages 1252/1254).
using Text = jnikit::Text;

// ---- The frame --------------------------------------------------------------------

// One native call: writes the entry line, holds the JNI environment and
// whether a JNI call failed. Every helper does nothing once one failed.
class Frame {
 public:
  Frame(JNIEnv* env, const char* name);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  JNIEnv* env() const { return env_; }
  bool failed() const { return failed_; }
  // Exit line with `shown`; gives `result` back.
  template <typename T>
  T exit(T result, int32_t shown) const {
    if (tracing()) trace(TRACE_FLOW, TRACE_EXIT_RC, name_.c_str(), shown);
    return result;
  }

  // Checked look-ups (null when one failed, now or before).
  jclass class_of(jobject obj);
  // A String array of `n`, all null.
  jobjectArray strings(jsize n);
  jclass find(const char* path);
  jfieldID field(jclass cls, const char* name, const char* sig);
  jmethodID method(jclass cls, const char* name, const char* sig);

  // Texts. `in` converts a String (a null reference gives a null Text);
  // `out` makes a String of the NUL-terminated text of at most `max` bytes,
  // `out_n` of exactly n bytes.
  Text in(jstring s);
  jstring out(const char* text, std::size_t max);
  jstring out_n(const char* text, std::size_t n);

  // Fields of an object.
  void set_int(jobject obj, jfieldID f, jint v);
  void set_object(jobject obj, jfieldID f, jobject v);
  jint get_int(jobject obj, jfieldID f);
  jobject get_object(jobject obj, jfieldID f);
  // A String field converted in.
  Text text_field(jobject obj, jfieldID f);
  // Writes v[0..n) into an int array field, as far as the array reaches.
  void set_ints(jobject obj, jfieldID f, const jint* v, jsize n);

  // Calls and constructors (an exception they raise counts as a failure).
  jobject call(jobject obj, jmethodID m);
  template <typename... A>
  jobject make(jclass cls, jmethodID ctor, A... args) {
    if (failed_) return nullptr;
    jobject o = env_->NewObject(cls, ctor, args...);
    return checked(o);
  }
  jobject make_a(jclass cls, jmethodID ctor, const jvalue* args) {
    if (failed_) return nullptr;
    return checked(env_->NewObjectA(cls, ctor, args));
  }
  // A VADDateTime of the six numbers at `offset`, traced.
  jobject date_time(const Reply& r, std::size_t offset);
  void drop(jobject ref) {
    if (ref != nullptr) env_->DeleteLocalRef(ref);
  }

  // Marks the call failed when an exception is pending; gives `v` back.
  template <typename T>
  T checked(T v) {
    if (env_->ExceptionCheck()) failed_ = true;
    return v;
  }
  // Marks the call failed when `v` is null or an exception is pending.
  template <typename T>
  T settle(T v) {
    if (v == nullptr) failed_ = true;
    return checked(v);
  }

 private:
  JNIEnv* env_;
  std::string name_;
  bool failed_ = false;
};

// Runs a native's body between its entry and exit lines; a body that runs
// out of memory gives `none` (455 or null).
template <typename T, typename Body>
T run(JNIEnv* env, const char* name, T none, Body body) {
  Frame f(env, name);
  try {
    return body(f);
  } catch (const std::bad_alloc&) {
    return f.exit(none, static_cast<int32_t>(kNoMemory));
  }
}

// A native that calls a client function: exit line with its code.
template <typename Body>
jint call_native(JNIEnv* env, const char* name, Body body) {
  return run<jint>(env, name, kNoMemory, [&](Frame& f) {
    const jint rc = body(f);
    return f.exit(rc, rc);
  });
}

// An accessor of an object: exit line with 0.
template <typename Body>
jobject object_accessor(JNIEnv* env, const char* name, Body body) {
  return run<jobject>(env, name, nullptr, [&](Frame& f) {
    jobject o = body(f);
    return f.exit(f.failed() ? nullptr : o, 0);
  });
}

// An int field of VADapi that a query sets from its reply.
struct ReplyField {
  const char* name;    // field of VADapi
  std::size_t offset;  // int in the reply
  const char* label;   // trace label
};

// The query pattern: `call(&reply)` sends the request; on code 0 pp_resp
// names the reply and each field is read from it and traced; every field
// is set whatever the code (0 on failure); pp_resp is kept on failure.
// `also_ok`, when not 0, is a code whose reply counts as success too.
template <typename Call>
jint query(Frame& f, jobject self, jint handle, std::initializer_list<ReplyField> fields, Call call,
           jint also_ok = 0) {
  jclass cls = f.class_of(self);
  jfieldID pp = f.field(cls, "pp_resp", "I");
  jfieldID ids[8] = {};
  std::size_t n = 0;
  for (const ReplyField& rf : fields) ids[n++] = f.field(cls, rf.name, "I");
  if (f.failed()) return kNoMemory;
  VADReply reply = nullptr;
  const jint rc = call(&reply);
  jint values[8] = {};
  if (rc == 0 || (also_ok != 0 && rc == also_ok)) {
    const jint tag = keep_reply(handle, reply);
    f.set_int(self, pp, tag);
    const Reply r(tag);
    n = 0;
    for (const ReplyField& rf : fields) {
      values[n] = r.i32(rf.offset);
      trace_value(rf.label, values[n++]);
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) f.set_int(self, ids[i], values[i]);
  return rc;
}

// Refusal code of an object name (the check code of its argument), or 0
// when every text given is one that the code pages hold.
inline jint refuse_names(std::initializer_list<std::pair<const Text*, jint>> names) {
  for (const auto& [t, code] : names)
    if (!t->null && t->outside) return code;
  return 0;
}

// Traces the converted texts given (type 3 lines).
inline void trace_texts(std::initializer_list<const Text*> texts) {
  if (!tracing()) return;
  for (const Text* t : texts)
    if (!t->null) trace_text(t->bytes.c_str());
}

// Text entry `index` of `width` bytes from `base` of a reply with the
// count at `count_at`; null beyond its count. `trace_index` traces "index"
// first. `list_name` reads a name list reply (names from its byte 12).
jstring entry_text(Frame& f, jint pp, jint index, std::size_t count_at, std::size_t base,
                   std::size_t width, bool trace_index);
inline jstring list_name(Frame& f, jint pp, jint index, std::size_t width, bool trace_index) {
  return entry_text(f, pp, index, offsetof(VADRpNames, count), sizeof(VADRpNames), width,
                    trace_index);
}

// The statement entries that `entries` finds in the reply as an array of
// VADCTLStatement (name, value of exactly its length); null for no reply.
jobjectArray statement_array(JNIEnv* env, const char* name, jint pp,
                             std::vector<std::size_t> (*entries)(const Reply&));

// ---- Java lists -------------------------------------------------------------------

// Links the last of `items` behind the one before it; `node_of` gives an
// item's list node (prev and next).
template <typename T, typename NodeOf>
void link_last(std::list<T>& items, NodeOf node_of) {
  if (items.size() < 2) return;
  auto* before = node_of(*std::prev(items.end(), 2));
  auto* last = node_of(items.back());
  before->next = last;
  last->prev = before;
}

// Walks the Item list from `first`: `take(data)` for each item whose data
// is not null, in order. `take` answers 0 to go on, else a code that ends
// the walk. The result is 0, take's code, or -1 when a JNI call failed.
template <typename Take>
jint walk_items(Frame& f, jobject first, Take take) {
  jclass item = f.find("com/vantrel/extend/util/Item");
  jmethodID next = f.method(item, "getNext", "()Lcom/vantrel/extend/util/Item;");
  jmethodID data = f.method(item, "getData", "()Ljava/lang/Object;");
  if (f.failed()) return -1;
  JNIEnv* env = f.env();
  jobject cur = first != nullptr ? env->NewLocalRef(first) : nullptr;
  while (cur != nullptr) {
    jobject d = f.checked(env->CallObjectMethod(cur, data));
    if (f.failed()) return -1;
    const jint rc = d != nullptr ? take(d) : 0;
    f.drop(d);
    if (rc != 0) return rc;
    jobject n = f.checked(env->CallObjectMethod(cur, next));
    f.drop(cur);
    if (f.failed()) return -1;
    cur = n;
  }
  return 0;
}

}  // namespace apsjni
