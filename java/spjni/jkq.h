// The frame every speech native shares: the KQapi object that takes trace
// lines and result fields, its trace flag, and the texts that cross in code
// page 1252.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spjni {

// The natives' code for a string that cannot be converted.
inline constexpr int kNoConvert = 199;

class Call {
 public:
  // Traces "spjni.KQapi_<name>() entry", and "... exit" when it ends.
  Call(JNIEnv* env, jobject kq, jboolean trace, const char* name);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  JNIEnv* env() const { return env_; }
  // A line to the object's traceOut, when tracing.
  void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Result fields; a field the class lacks is skipped (its error cleared).
  std::optional<jint> get_int(const char* field) const;
  void set_int(const char* field, jint value) const;
  void set_text(const char* field, const std::string& text) const;
  void set_texts(const char* field, const std::vector<std::string>& texts) const;
  bool has_field(const char* field, const char* signature) const;

 private:
  jfieldID field(const char* name, const char* signature) const;
  JNIEnv* env_;
  jobject kq_;
  bool trace_;
  const char* name_;
};

// A Java String in code page 1252; none for null or a character outside it.
std::optional<std::string> to_cp1252(JNIEnv* env, jstring s);
// A code page 1252 text as a new Java String (null when it cannot be made).
jstring from_cp1252(JNIEnv* env, const std::string& text);

// The context list of a Java String array: slots of KQ_CONTEXT_NAME bytes,
// at most KQ_MAX_CONTEXTS of them.
struct Contexts {
  std::vector<char> slots;
  std::int32_t count = 0;
};
Contexts context_list(const Call& c, jobjectArray names);

}  // namespace spjni
