// The frame every speech native shares: the KQapi object that takes trace
// lines and result fields (the JNI kit's target), its trace flag, and the
// texts that cross in code page 1252.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jnikit.h"

namespace spjni {

// The natives' code for a string that cannot be converted.
inline constexpr int kNoConvert = 199;

class Call : public jnikit::Target {
 public:
  // Traces "spjni.KQapi_<name>() entry", and "... exit" when it ends.
  Call(JNIEnv* env, jobject kq, jboolean trace, const char* name);
};

// A Java String in code page 1252; none for null or a character outside it.
std::optional<std::string> to_cp1252(JNIEnv* env, jstring s);

// The context list of a Java String array: slots of KQ_CONTEXT_NAME bytes,
// at most KQ_MAX_CONTEXTS of them.
struct Contexts {
  std::vector<char> slots;
  std::int32_t count = 0;
};
Contexts context_list(const Call& c, jobjectArray names);

}  // namespace spjni
