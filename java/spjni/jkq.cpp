#include "jkq.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "spapi.h"
#include "wincp.h"

namespace spjni {

Call::Call(JNIEnv* env, jobject kq, jboolean trace, const char* name)
    : env_(env), kq_(kq), trace_(trace == JNI_TRUE && kq != nullptr), name_(name) {
  this->trace("spjni.KQapi_%s() entry", name_);
}

Call::~Call() { trace("spjni.KQapi_%s() exit", name_); }

void Call::trace(const char* format, ...) const {
  if (!trace_ || env_->ExceptionCheck()) return;
  char line[4200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  jclass cls = env_->GetObjectClass(kq_);
  jmethodID out = env_->GetMethodID(cls, "traceOut", "(Ljava/lang/String;)V");
  env_->DeleteLocalRef(cls);
  if (out == nullptr) {
    env_->ExceptionClear();
    return;
  }
  jstring text = from_cp1252(env_, line);
  if (text == nullptr) {
    env_->ExceptionClear();
    return;
  }
  env_->CallVoidMethod(kq_, out, text);
  env_->DeleteLocalRef(text);
  env_->ExceptionClear();
}

jfieldID Call::field(const char* name, const char* signature) const {
  if (kq_ == nullptr) return nullptr;
  jclass cls = env_->GetObjectClass(kq_);
  jfieldID id = env_->GetFieldID(cls, name, signature);
  env_->DeleteLocalRef(cls);
  if (id == nullptr) env_->ExceptionClear();
  return id;
}

bool Call::has_field(const char* name, const char* signature) const {
  return field(name, signature) != nullptr;
}

std::optional<jint> Call::get_int(const char* name) const {
  jfieldID id = field(name, "I");
  if (id == nullptr) return std::nullopt;
  return env_->GetIntField(kq_, id);
}

void Call::set_int(const char* name, jint value) const {
  if (jfieldID id = field(name, "I"); id != nullptr) env_->SetIntField(kq_, id, value);
}

void Call::set_text(const char* name, const std::string& text) const {
  jfieldID id = field(name, "Ljava/lang/String;");
  if (id == nullptr) return;
  jstring s = from_cp1252(env_, text);
  if (s == nullptr) return;
  env_->SetObjectField(kq_, id, s);
  env_->DeleteLocalRef(s);
}

void Call::set_texts(const char* name, const std::vector<std::string>& texts) const {
  jfieldID id = field(name, "[Ljava/lang/String;");
  if (id == nullptr) return;
  jclass string_class = env_->FindClass("java/lang/String");
  if (string_class == nullptr) return;
  jobjectArray array =
      env_->NewObjectArray(static_cast<jsize>(texts.size()), string_class, nullptr);
  env_->DeleteLocalRef(string_class);
  if (array == nullptr) return;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    jstring s = from_cp1252(env_, texts[i]);
    if (s == nullptr) {
      env_->DeleteLocalRef(array);
      return;
    }
    env_->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    env_->DeleteLocalRef(s);
  }
  env_->SetObjectField(kq_, id, array);
  env_->DeleteLocalRef(array);
}

std::optional<std::string> to_cp1252(JNIEnv* env, jstring s) {
  if (s == nullptr) return std::nullopt;
  const jsize n = env->GetStringLength(s);
  std::vector<jchar> chars(static_cast<std::size_t>(n));
  env->GetStringRegion(s, 0, n, chars.data());
  if (!std::all_of(chars.begin(), chars.end(), [](jchar c) { return wincp_has(c) != 0; }))
    return std::nullopt;
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  unicode_to_codepage(chars.data(), n, out.data());
  out.resize(static_cast<std::size_t>(n));
  return out;
}

jstring from_cp1252(JNIEnv* env, const std::string& text) {
  std::vector<jchar> chars(text.size() + 1);
  wincp_to_unicode(1252, text.data(), static_cast<int32_t>(text.size()), chars.data());
  return env->NewString(chars.data(), static_cast<jsize>(text.size()));
}

Contexts context_list(const Call& c, jobjectArray names) {
  Contexts list;
  if (names == nullptr) return list;
  JNIEnv* env = c.env();
  list.count = std::min<std::int32_t>(env->GetArrayLength(names), KQ_MAX_CONTEXTS);
  list.slots.assign(static_cast<std::size_t>(list.count) * KQ_CONTEXT_NAME, '\0');
  for (std::int32_t i = 0; i < list.count; ++i) {
    auto name = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    std::optional<std::string> text = to_cp1252(env, name);
    if (name != nullptr) env->DeleteLocalRef(name);
    if (!text) {
      c.trace("GetStringChars returned NULL");
      continue;
    }
    text->resize(std::min<std::size_t>(text->size(), KQ_CONTEXT_NAME - 1));
    char* slot = list.slots.data() + static_cast<std::size_t>(i) * KQ_CONTEXT_NAME;
    text->copy(slot, text->size());
    c.trace("index=%d, context=%s", i, slot);
  }
  return list;
}

}  // namespace spjni
