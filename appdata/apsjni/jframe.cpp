// The frame of the natives (jframe.h): the trace, the reply handles, texts,
// fields and objects.
#include "jframe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "vsbase/oscall.h"

namespace apsjni {
namespace {

// ---- Trace ------------------------------------------------------------------

constexpr char kTraceFile[] = "APSJNI.OUT";

TRACE_BLOCK g_trace{};  // written once, before g_trace_ready
std::atomic<bool> g_trace_ready{false};

// Creates the trace file owner-only (an existing one is emptied and made
// owner-only; a link is not followed). false when it cannot be made.
bool make_trace_file() {
  const int fd =
      vsbase::os::open(kTraceFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = vsbase::os::fchmod(fd, 0600) == 0;
  vsbase::os::close(fd);
  return ok;
}

void setup_once() {
  const char* setting = std::getenv("APSJNI_TRACE");
  TRACE_BLOCK probe{};
  // The levels first: the file is made only for a setting that traces.
  if (trace_block_init(nullptr, setting, &probe) != TRACE_INIT_OK) return;
  if (!make_trace_file()) return;
  trace_block_init(kTraceFile, setting, &g_trace);
}

}  // namespace

void trace_setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    setup_once();
    g_trace_ready.store(true, std::memory_order_release);
  });
}

bool tracing() { return g_trace_ready.load(std::memory_order_acquire) && g_trace.on != 0; }

void trace(int32_t type, int32_t kind, const char* text, int32_t value) {
  trace_block_write(type, kind, text, value, &g_trace);
}

// ---- Frame ------------------------------------------------------------------------

Frame::Frame(JNIEnv* env, const char* name) : env_(env), name_(std::string("VADapi.") + name) {
  if (tracing()) trace(TRACE_FLOW, TRACE_ENTER, name_.c_str(), 0);
}

jclass Frame::class_of(jobject obj) {
  if (failed_) return nullptr;
  if (obj == nullptr) failed_ = true;
  return failed_ ? nullptr : env_->GetObjectClass(obj);
}

namespace {
constexpr jnikit::Missing kFail = jnikit::Missing::fail;
}  // namespace

jclass Frame::find(const char* path) {
  if (failed_) return nullptr;
  return settle(jnikit::find_class(env_, path, kFail));
}

jfieldID Frame::field(jclass cls, const char* name, const char* sig) {
  if (failed_ || cls == nullptr) return nullptr;
  return settle(jnikit::field_id(env_, cls, name, sig, kFail));
}

jmethodID Frame::method(jclass cls, const char* name, const char* sig) {
  if (failed_ || cls == nullptr) return nullptr;
  return settle(jnikit::method_id(env_, cls, name, sig, kFail));
}

jobjectArray Frame::strings(jsize n) {
  if (failed_) return nullptr;
  return settle(jnikit::string_array(env_, n, kFail));
}

Text Frame::in(jstring s) { return failed_ ? Text{} : jnikit::codepage_in(env_, s); }

jstring Frame::out(const char* text, std::size_t max) {
  return out_n(text, text != nullptr ? strnlen(text, max) : 0);
}

jstring Frame::out_n(const char* text, std::size_t n) {
  if (failed_) return nullptr;
  return settle(jnikit::text_out(env_, text, n, jnikit::Codec::codepage, kFail));
}

void Frame::set_int(jobject obj, jfieldID f, jint v) {
  if (!failed_) env_->SetIntField(obj, f, v);
}

void Frame::set_object(jobject obj, jfieldID f, jobject v) {
  if (!failed_) env_->SetObjectField(obj, f, v);
}

jint Frame::get_int(jobject obj, jfieldID f) { return failed_ ? 0 : env_->GetIntField(obj, f); }

jobject Frame::get_object(jobject obj, jfieldID f) {
  return failed_ ? nullptr : env_->GetObjectField(obj, f);
}

Text Frame::text_field(jobject obj, jfieldID f) {
  jobject s = get_object(obj, f);
  Text t = in(static_cast<jstring>(s));
  drop(s);
  return t;
}

void Frame::set_ints(jobject obj, jfieldID f, const jint* v, jsize n) {
  jobject a = get_object(obj, f);
  if (failed_ || a == nullptr) return;
  const jsize len = env_->GetArrayLength(static_cast<jarray>(a));
  env_->SetIntArrayRegion(static_cast<jintArray>(a), 0, n < len ? n : len, v);
  checked(0);
  drop(a);
}

jobject Frame::call(jobject obj, jmethodID m) {
  if (failed_) return nullptr;
  return checked(env_->CallObjectMethod(obj, m));
}

jstring entry_text(Frame& f, jint pp, jint index, std::size_t count_at, std::size_t base,
                   std::size_t width, bool trace_index) {
  if (trace_index) trace_value("index", index);
  const Reply r(pp);
  if (!r.entry(index, r.i32(count_at), base, width)) return nullptr;
  const char* name = r.at(base + static_cast<std::size_t>(index) * width);
  trace_text(std::string(name, strnlen(name, width)).c_str());
  return f.out(name, width);
}

namespace {

// The statement entry at `at` (name, value of n bytes).
jobject statement(Frame& f, const Reply& r, std::size_t at, jclass cls, jmethodID ctor) {
  const std::size_t n = static_cast<std::size_t>(r.i32(at + offsetof(VADCTLStatement, n)));
  jstring name = f.out(r.at(at), 16);
  jstring value = f.out_n(r.at(at + sizeof(VADCTLStatement)), n);
  jobject st = f.make(cls, ctor, name, value);
  f.drop(name);
  f.drop(value);
  return st;
}

}  // namespace

jobjectArray statement_array(JNIEnv* env, const char* name, jint pp,
                             std::vector<std::size_t> (*entries)(const Reply&)) {
  return static_cast<jobjectArray>(object_accessor(env, name, [&](Frame& f) -> jobject {
    jclass cls = f.find("com/vantrel/vs/vad/api/VADCTLStatement");
    jmethodID ctor = f.method(cls, "<init>", "(Ljava/lang/String;Ljava/lang/String;)V");
    const Reply r(pp);
    if (f.failed() || !r) return nullptr;
    const std::vector<std::size_t> at = entries(r);
    jobjectArray out = f.checked(env->NewObjectArray(static_cast<jsize>(at.size()), cls, nullptr));
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < at.size() && !f.failed(); ++i) {
      jobject st = statement(f, r, at[i], cls, ctor);
      if (st != nullptr) env->SetObjectArrayElement(out, static_cast<jsize>(i), st);
      f.drop(st);
    }
    return out;
  }));
}

jobject Frame::date_time(const Reply& r, std::size_t offset) {
  jclass cls = find("com/vantrel/vs/vad/api/VADDateTime");
  jmethodID ctor = method(cls, "<init>", "(IIIIII)V");
  if (failed_) return nullptr;
  // hours, minutes, seconds, day, month, year
  jint v[6];
  for (int i = 0; i < 6; ++i) v[i] = r.i16(offset + 2 * static_cast<std::size_t>(i));
  static constexpr const char* kLabels[] = {"year", "month", "day", "hours", "mins", "seconds"};
  const jint order[] = {v[5], v[4], v[3], v[0], v[1], v[2]};
  for (int i = 0; i < 6; ++i) trace_value(kLabels[i], order[i]);
  return make(cls, ctor, order[0], order[1], order[2], order[3], order[4], order[5]);
}

}  // namespace apsjni
