#include "jkq.h"

#include <algorithm>

#include "spapi.h"

namespace spjni {

Call::Call(JNIEnv* env, jobject kq, jboolean trace, const char* name)
    : jnikit::Target(env, kq, trace == JNI_TRUE, std::string("spjni.KQapi_") + name + "()",
                     {jnikit::Codec::cp1252, 4200}) {}

std::optional<std::string> to_cp1252(JNIEnv* env, jstring s) {
  jnikit::Text t = jnikit::codepage_in(env, s);
  if (t.null || t.outside) return std::nullopt;
  return std::move(t.bytes);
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
