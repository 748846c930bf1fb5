// The JNI kit of the Java native libraries: texts in and out (modified
// UTF-8 or a code page), look-ups of classes, fields and methods, arrays of
// Strings, and the object a native reports to (its traceOut lines and its
// result fields by name).
//
// What differs between the libraries is a parameter: the failure policy
// (`Missing`) says whether a failed look-up or conversion clears the Java
// error and goes on without the value, or leaves the error pending so the
// native returns and Java sees it; the codec says how texts cross.
#pragma once

#include <jni.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace jnikit {

// What a helper does when a JNI call fails.
enum class Missing {
  skip,  // the pending error is cleared; the value is absent
  fail,  // the pending error is left for Java; the value is absent
};

// How texts cross between the natives and Java.
enum class Codec {
  utf8,      // modified UTF-8; bytes that are not, as Latin-1
  cp1252,    // code page 1252
  codepage,  // the current code page (cs_getcodepagelist)
};

// ---- Texts --------------------------------------------------------------------

// A Java String's modified UTF-8 bytes; none for null or a failed copy.
std::optional<std::string> utf(JNIEnv* env, jstring s, Missing missing);

// A Java String converted to one byte a character by the current code page.
struct Text {
  std::string bytes;
  bool null = true;      // the Java reference was null
  bool outside = false;  // holds a character that the code pages lack
  const char* c_str() const { return null ? nullptr : bytes.c_str(); }
};
Text codepage_in(JNIEnv* env, jstring s);

// `n` bytes as a new Java String by `codec`; null when it cannot be made.
jstring text_out(JNIEnv* env, const char* bytes, std::size_t n, Codec codec, Missing missing);
inline jstring text_out(JNIEnv* env, const std::string& bytes, Codec codec, Missing missing) {
  return text_out(env, bytes.data(), bytes.size(), codec, missing);
}

// The text of `area` up to its NUL, within `size` bytes.
std::string cut(const char* area, std::size_t size);

// ---- Look-ups -----------------------------------------------------------------

// Null when the class, field or method is missing (or `cls` is null).
jclass find_class(JNIEnv* env, const char* path, Missing missing);
jfieldID field_id(JNIEnv* env, jclass cls, const char* name, const char* sig, Missing missing);
jmethodID method_id(JNIEnv* env, jclass cls, const char* name, const char* sig, Missing missing);
// A field of the object's class.
jfieldID field_of(JNIEnv* env, jobject obj, const char* name, const char* sig, Missing missing);

// ---- Arrays -------------------------------------------------------------------

// A String array of `n`, all null; null when it cannot be made.
jobjectArray string_array(JNIEnv* env, jsize n, Missing missing);
// A String array of `texts`; null when it or one of its Strings cannot be
// made.
jobjectArray string_array(JNIEnv* env, const std::vector<std::string>& texts, Codec codec,
                          Missing missing);

// ---- The object a native reports to -------------------------------------------

// One native's call on the object it reports to: an entry line when it
// starts, an exit line when it ends, detail lines between, all through a
// traceOut(String) when tracing. Result fields are found by name; a field
// the class lacks is skipped (its error cleared).
class Target {
 public:
  // How the lines and texts are made.
  struct Style {
    Codec codec;
    std::size_t line_max;  // longest formatted line, with its NUL
  };
  // Lines go to the object's traceOut(String). `name` is the text of the
  // entry and exit lines before " entry" and " exit".
  Target(JNIEnv* env, jobject obj, bool trace, std::string name, Style style);
  // Lines go to the static traceOut(String) `out` of `cls` (a global
  // reference kept by the caller).
  Target(JNIEnv* env, jclass cls, jmethodID out, bool trace, std::string name, Style style);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  JNIEnv* env() const { return env_; }
  jobject object() const { return obj_; }
  bool tracing() const { return trace_; }
  void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Appended to the exit line (", rc=%i" and the like).
  void exit_note(std::string note) { exit_note_ = std::move(note); }

  jfieldID field(const char* name, const char* signature) const;
  bool has_field(const char* name, const char* signature) const {
    return field(name, signature) != nullptr;
  }
  std::optional<jint> get_int(const char* name) const;
  std::optional<bool> get_bool(const char* name) const;
  void set_int(const char* name, jint value) const;
  void set_bool(const char* name, bool value) const;
  void set_text(const char* name, const std::string& text) const;
  void set_texts(const char* name, const std::vector<std::string>& texts) const;

 private:
  void send(const std::string& line) const;
  JNIEnv* env_;
  jobject obj_ = nullptr;
  jclass cls_ = nullptr;
  jmethodID static_out_ = nullptr;
  bool trace_;
  std::string name_;
  std::string exit_note_;
  Style style_;
};

}  // namespace jnikit
