// The JNI kit (jnikit.h).
#include "jnikit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "wincp.h"

namespace jnikit {

namespace {

// The length of the modified UTF-8 sequence at `p`, 0 when there is none.
std::size_t sequence(const unsigned char* p, std::size_t left) {
  const auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (p[0] >= 0x01 && p[0] < 0x80) return 1;
  if ((p[0] & 0xE0) == 0xC0 && cont(1)) return 2;
  if ((p[0] & 0xF0) == 0xE0 && cont(1) && cont(2)) return 3;
  return 0;
}

// The bytes as modified UTF-8: NUL as C0 80, bytes of no sequence as Latin-1.
std::string modified_utf8(const char* bytes, std::size_t n) {
  std::string text;
  text.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < n;) {
    if (const std::size_t len = sequence(p + i, n - i); len > 0) {
      text.append(bytes + i, len);
      i += len;
      continue;
    }
    text += static_cast<char>(0xC0 | (p[i] >> 6));
    text += static_cast<char>(0x80 | (p[i] & 0x3F));
    ++i;
  }
  return text;
}

// `v`, with the pending error cleared when it is null under `skip`.
template <typename T>
T settle(JNIEnv* env, T v, Missing missing) {
  if (v == nullptr && missing == Missing::skip) env->ExceptionClear();
  return v;
}

}  // namespace

// ---- Texts --------------------------------------------------------------------

std::optional<std::string> utf(JNIEnv* env, jstring s, Missing missing) {
  if (s == nullptr) return std::nullopt;
  const char* chars = settle(env, env->GetStringUTFChars(s, nullptr), missing);
  if (chars == nullptr) return std::nullopt;
  std::string copy(chars);
  env->ReleaseStringUTFChars(s, chars);
  return copy;
}

Text codepage_in(JNIEnv* env, jstring s) {
  Text t;
  if (s == nullptr) return t;
  const jsize n = env->GetStringLength(s);
  std::vector<jchar> chars(static_cast<std::size_t>(n));
  env->GetStringRegion(s, 0, n, chars.data());
  std::vector<char> bytes(static_cast<std::size_t>(n) + 1);
  unicode_to_codepage(chars.data(), n, bytes.data());
  t.outside = !std::all_of(chars.begin(), chars.end(), [](jchar c) { return wincp_has(c) != 0; });
  t.bytes.assign(bytes.data(), static_cast<std::size_t>(n));
  t.null = false;
  return t;
}

jstring text_out(JNIEnv* env, const char* bytes, std::size_t n, Codec codec, Missing missing) {
  if (codec == Codec::utf8)
    return settle(env, env->NewStringUTF(modified_utf8(bytes, n).c_str()), missing);
  std::vector<jchar> chars(n + 1);
  if (codec == Codec::cp1252)
    wincp_to_unicode(1252, bytes, static_cast<int32_t>(n), chars.data());
  else
    codepage_to_unicode(bytes, static_cast<int32_t>(n), chars.data());
  return settle(env, env->NewString(chars.data(), static_cast<jsize>(n)), missing);
}

std::string cut(const char* area, std::size_t size) {
  return std::string(area, strnlen(area, size));
}

// ---- Look-ups -----------------------------------------------------------------

jclass find_class(JNIEnv* env, const char* path, Missing missing) {
  return settle(env, env->FindClass(path), missing);
}

jfieldID field_id(JNIEnv* env, jclass cls, const char* name, const char* sig, Missing missing) {
  if (cls == nullptr) return nullptr;
  return settle(env, env->GetFieldID(cls, name, sig), missing);
}

jmethodID method_id(JNIEnv* env, jclass cls, const char* name, const char* sig, Missing missing) {
  if (cls == nullptr) return nullptr;
  return settle(env, env->GetMethodID(cls, name, sig), missing);
}

jfieldID field_of(JNIEnv* env, jobject obj, const char* name, const char* sig, Missing missing) {
  if (obj == nullptr) return nullptr;
  jclass cls = env->GetObjectClass(obj);
  jfieldID id = field_id(env, cls, name, sig, missing);
  env->DeleteLocalRef(cls);
  return id;
}

// ---- Arrays -------------------------------------------------------------------

jobjectArray string_array(JNIEnv* env, jsize n, Missing missing) {
  jclass string_class = find_class(env, "java/lang/String", missing);
  if (string_class == nullptr) return nullptr;
  jobjectArray array = settle(env, env->NewObjectArray(n, string_class, nullptr), missing);
  env->DeleteLocalRef(string_class);
  return array;
}

jobjectArray string_array(JNIEnv* env, const std::vector<std::string>& texts, Codec codec,
                          Missing missing) {
  jobjectArray array = string_array(env, static_cast<jsize>(texts.size()), missing);
  if (array == nullptr) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    jstring s = text_out(env, texts[i], codec, missing);
    if (s == nullptr) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return array;
}

// ---- Target -------------------------------------------------------------------

Target::Target(JNIEnv* env, jobject obj, bool trace, std::string name, Style style)
    : env_(env), obj_(obj), trace_(trace && obj != nullptr), name_(std::move(name)), style_(style) {
  send(name_ + " entry");
}

Target::Target(JNIEnv* env, jclass cls, jmethodID out, bool trace, std::string name, Style style)
    : env_(env),
      cls_(cls),
      static_out_(out),
      trace_(trace && cls != nullptr && out != nullptr),
      name_(std::move(name)),
      style_(style) {
  send(name_ + " entry");
}

Target::~Target() { send(name_ + " exit" + exit_note_); }

void Target::trace(const char* format, ...) const {
  if (!trace_) return;
  std::vector<char> line(style_.line_max);
  va_list args;
  va_start(args, format);
  std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  send(line.data());
}

void Target::send(const std::string& line) const {
  if (!trace_ || env_->ExceptionCheck()) return;
  jstring text = text_out(env_, line, style_.codec, Missing::skip);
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

jfieldID Target::field(const char* name, const char* signature) const {
  return field_of(env_, obj_, name, signature, Missing::skip);
}

std::optional<jint> Target::get_int(const char* name) const {
  jfieldID id = field(name, "I");
  if (id == nullptr) return std::nullopt;
  return env_->GetIntField(obj_, id);
}

std::optional<bool> Target::get_bool(const char* name) const {
  jfieldID id = field(name, "Z");
  if (id == nullptr) return std::nullopt;
  return env_->GetBooleanField(obj_, id) == JNI_TRUE;
}

void Target::set_int(const char* name, jint value) const {
  if (jfieldID id = field(name, "I"); id != nullptr) env_->SetIntField(obj_, id, value);
}

void Target::set_bool(const char* name, bool value) const {
  if (jfieldID id = field(name, "Z"); id != nullptr)
    env_->SetBooleanField(obj_, id, value ? JNI_TRUE : JNI_FALSE);
}

void Target::set_text(const char* name, const std::string& text) const {
  jfieldID id = field(name, "Ljava/lang/String;");
  if (id == nullptr) return;
  jstring s = text_out(env_, text, style_.codec, Missing::skip);
  if (s == nullptr) return;
  env_->SetObjectField(obj_, id, s);
  env_->DeleteLocalRef(s);
}

void Target::set_texts(const char* name, const std::vector<std::string>& texts) const {
  jfieldID id = field(name, "[Ljava/lang/String;");
  if (id == nullptr) return;
  jobjectArray array = string_array(env_, texts, style_.codec, Missing::skip);
  if (array == nullptr) return;
  env_->SetObjectField(obj_, id, array);
  env_->DeleteLocalRef(array);
}

}  // namespace jnikit
