#include "jframe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dbifc.h"
#include "gparm.h"

namespace jphone1 {

namespace {

constexpr std::size_t kClientName = 16;
constexpr std::size_t kNodeName = 16;

// Voice databases: key length, record length and the third creation value.
constexpr int kKeyLen = 19;
constexpr int kRecordLen = 4096;
constexpr int kCreateValue = 32;

// The length of the modified UTF-8 sequence at `p`, 0 when there is none.
std::size_t sequence(const unsigned char* p, std::size_t left) {
  const auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (p[0] >= 0x01 && p[0] < 0x80) return 1;
  if ((p[0] & 0xE0) == 0xC0 && cont(1)) return 2;
  if ((p[0] & 0xF0) == 0xE0 && cont(1) && cont(2)) return 3;
  return 0;
}

}  // namespace

Frame::Frame(JNIEnv* env, jobject obj, bool trace, std::string name)
    : env_(env), obj_(obj), trace_(trace && obj != nullptr), name_(std::move(name)) {
  send(name_ + " entry");
}

Frame::Frame(JNIEnv* env, jclass cls, jmethodID out, bool trace, std::string name)
    : env_(env),
      cls_(cls),
      static_out_(out),
      trace_(trace && cls != nullptr && out != nullptr),
      name_(std::move(name)) {
  send(name_ + " entry");
}

Frame::~Frame() { send(name_ + " exit" + exit_note_); }

void Frame::trace(const char* format, ...) const {
  if (!trace_) return;
  char line[4400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  send(line);
}

void Frame::send(const std::string& line) const {
  if (!trace_ || env_->ExceptionCheck()) return;
  jstring text = new_text(env_, line);
  if (text == nullptr) return;
  if (cls_ != nullptr) {
    env_->CallStaticVoidMethod(cls_, static_out_, text);
  } else {
    jclass cls = env_->GetObjectClass(obj_);
    jmethodID out = env_->GetMethodID(cls, "traceOut", "(Ljava/lang/String;)V");
    env_->DeleteLocalRef(cls);
    if (out != nullptr) env_->CallVoidMethod(obj_, out, text);
  }
  env_->ExceptionClear();
  env_->DeleteLocalRef(text);
}

jfieldID Frame::field(const char* name, const char* signature) const {
  if (obj_ == nullptr) return nullptr;
  jclass cls = env_->GetObjectClass(obj_);
  jfieldID id = env_->GetFieldID(cls, name, signature);
  env_->DeleteLocalRef(cls);
  if (id == nullptr) env_->ExceptionClear();
  return id;
}

bool Frame::has_field(const char* name, const char* signature) const {
  return field(name, signature) != nullptr;
}

std::optional<bool> Frame::get_bool(const char* name) const {
  jfieldID id = field(name, "Z");
  if (id == nullptr) return std::nullopt;
  return env_->GetBooleanField(obj_, id) == JNI_TRUE;
}

void Frame::set_int(const char* name, jint value) const {
  if (jfieldID id = field(name, "I"); id != nullptr) env_->SetIntField(obj_, id, value);
}

void Frame::set_bool(const char* name, bool value) const {
  if (jfieldID id = field(name, "Z"); id != nullptr)
    env_->SetBooleanField(obj_, id, value ? JNI_TRUE : JNI_FALSE);
}

void Frame::set_text(const char* name, const std::string& text) const {
  jfieldID id = field(name, "Ljava/lang/String;");
  if (id == nullptr) return;
  jstring s = new_text(env_, text);
  if (s == nullptr) return;
  env_->SetObjectField(obj_, id, s);
  env_->DeleteLocalRef(s);
}

std::optional<std::string> utf(JNIEnv* env, jstring s) {
  if (s == nullptr) return std::nullopt;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) {
    env->ExceptionClear();
    return std::nullopt;
  }
  std::string copy(chars);
  env->ReleaseStringUTFChars(s, chars);
  return copy;
}

jstring new_text(JNIEnv* env, const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t n = sequence(p + i, bytes.size() - i); n > 0) {
      text.append(bytes, i, n);
      i += n;
      continue;
    }
    text += static_cast<char>(0xC0 | (p[i] >> 6));  // NUL as C0 80, high bytes as Latin-1
    text += static_cast<char>(0x80 | (p[i] & 0x3F));
    ++i;
  }
  jstring s = env->NewStringUTF(text.c_str());
  if (s == nullptr) env->ExceptionClear();
  return s;
}

std::string cut(const char* area, std::size_t size) {
  return std::string(area, strnlen(area, size));
}

std::string requester(const char* prefix, const std::optional<std::string>& name) {
  std::string r = std::string(prefix) + name.value_or("");
  if (r.size() > kClientName) r.resize(kClientName);
  return r;
}

std::string local_node() {
  char name[kNodeName + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", name, static_cast<int>(kNodeName));
  return cut(name, sizeof name);
}

int16_t open_database_session(const Frame& f, const std::string& req, int16_t* handle) {
  const std::string node = local_node();
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  const int16_t rc =
      OpnSesDAE(handle, req.c_str(), node.c_str(), 1, 255, 0, 0, 0, data, sizeof data);
  if (rc != 0)
    f.trace(" --Failed to open database session, OpnSessDAE returned %i, req_name=%s, zoz_name=%s",
            rc, req.c_str(), node.c_str());
  return rc;
}

int16_t check_database(const Frame& f, const std::string& req, const std::string& database,
                       Check what) {
  int16_t session = 0;
  if (const int16_t rc = open_database_session(f, req, &session); rc != 0) return rc;
  if (what != Check::record) f.trace("  database filename=%s", database.c_str());
  unsigned char stats[DBIFC_STATS_SIZE] = {};
  int16_t rc = GetStats(session, database.c_str(), stats);
  if (rc == DBIFC_RC_NO_FILE && what != Check::exists) {
    if (what == Check::record) f.trace("creating new database %s", database.c_str());
    rc = CreateDA(session, database.c_str(), kKeyLen, kRecordLen, kCreateValue);
    if (rc != 0 && what == Check::record) f.trace("--CreateDA returned error response %i", rc);
  }
  CloSesDA(session);
  return rc;
}

}  // namespace jphone1
