// Shared natives of the language databases (langdb.h).
#include "langdb.h"

#include <cstddef>

namespace apsjni {

Key::Key(Frame& f, std::initializer_list<jstring> in) {
  for (jstring s : in)
    if (n < std::size(texts)) texts[n++] = f.in(s);
  if (!tracing()) return;
  for (std::size_t i = 0; i < n; ++i)
    if (!texts[i].null) trace_text(texts[i].bytes.c_str());
}

jint Key::refused() const {
  for (std::size_t i = 0; i < n; ++i)
    if (!texts[i].null && texts[i].outside) return VAD_RC_ARG1 + static_cast<jint>(i);
  return 0;
}

jint db_call(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, DbFn fn) {
  return keyed(env, name, {appl, lang}, {}, [&](const Key& k) { return fn(h, k[0], k[1]); });
}

jint obj_call(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring obj,
              ObjFn fn) {
  return keyed(env, name, {appl, lang, obj}, {},
               [&](const Key& k) { return fn(h, k[0], k[1], k[2]); });
}

jint db_copy(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring to_appl,
             jstring to_lang, jint options, DbCopyFn fn) {
  return keyed(env, name, {appl, lang, to_appl, to_lang}, {{"options", options}},
               [&](const Key& k) { return fn(h, k[0], k[1], k[2], k[3], options); });
}

jint obj_copy(JNIEnv* env, const char* name, jint h, std::initializer_list<jstring> texts,
              jint options, ObjCopyFn fn) {
  return keyed(env, name, texts, {{"options", options}},
               [&](const Key& k) { return fn(h, k[0], k[1], k[2], k[3], k[4], k[5], options); });
}

jint name_call(JNIEnv* env, const char* label, jint h, jstring name, NameFn fn) {
  return keyed(env, label, {name}, {}, [&](const Key& k) { return fn(h, k[0]); });
}

jint copy_call(JNIEnv* env, const char* label, jint h, jstring from, jstring to, NamesFn fn) {
  return keyed(env, label, {from, to}, {}, [&](const Key& k) { return fn(h, k[0], k[1]); });
}

jint copy_call(JNIEnv* env, const char* label, jint h, jstring from, jstring to, jint options,
               NamesOptFn fn) {
  return keyed(env, label, {from, to}, {{"options", options}},
               [&](const Key& k) { return fn(h, k[0], k[1], options); });
}

jint list_call(JNIEnv* env, const char* label, jobject self, jint h, const char* max_field,
               const char* count_field, ListFn fn) {
  return keyed_query(env, label, self, h, {}, {},
                     {{max_field, kListTotal, "max"}, {count_field, kListCount, "count"}},
                     [&](const Key&, VADReply* r) { return fn(h, r); });
}

jint props_call(JNIEnv* env, const char* label, jobject self, jint h, jstring name, jint access,
                std::initializer_list<ReplyField> fields, NamePropsFn fn) {
  return keyed_query(env, label, self, h, {name}, {{"access", access}}, fields,
                     [&](const Key& k, VADReply* r) { return fn(h, k[0], access, r); });
}

jint db_properties(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                   jint access, DbPropsFn fn) {
  return db_properties_of(env, name, self, h, {appl, lang}, access,
                          [&](const Key& k, VADReply* r) { return fn(h, k[0], k[1], access, r); });
}

jint member_info(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                 const char* max_field, const char* count_field, InfoFn fn, NextInfoFn next_fn,
                 jint next) {
  return keyed_query(env, name, self, h, {appl, lang}, {},
                     {{max_field, kListTotal, "max"}, {count_field, kListCount, "count"}},
                     [&](const Key& k, VADReply* r) {
                       return next_fn != nullptr ? next_fn(h, k[0], k[1], r, next)
                                                 : fn(h, k[0], k[1], r);
                     });
}

jint obj_properties(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                    jstring obj, jint access, std::initializer_list<ReplyField> fields,
                    PropsFn fn) {
  return keyed_query(env, name, self, h, {appl, lang, obj}, {{"access", access}}, fields,
                     [&](const Key& k, VADReply* r) { return fn(h, k[0], k[1], k[2], access, r); });
}

jstring member_name(JNIEnv* env, const char* name, jint pp, jint index) {
  return static_cast<jstring>(object_accessor(
      env, name, [&](Frame& f) { return list_name(f, pp, index, VAD_MEMBER_NAME_W, true); }));
}

jobject modified(JNIEnv* env, const char* name, jint pp, std::size_t offset,
                 const char* handle_label) {
  return object_accessor(env, name, [&](Frame& f) -> jobject {
    if (handle_label != nullptr && tracing()) trace(TRACE_DETAIL_U, 0, handle_label, pp);
    const Reply r(pp);
    return r ? f.date_time(r, offset) : nullptr;
  });
}

jstring fixed_text(Frame& f, const Reply& r, std::size_t offset, std::size_t width) {
  const char* text = r.at(offset);
  trace_text(std::string(text, strnlen(text, width)).c_str());
  return f.out(text, width - 1);
}

bool text_into(Frame& f, jobject obj, jfieldID field, char* out, std::size_t size) {
  const Text t = f.text_field(obj, field);
  if (f.failed() || t.bytes.size() >= size) return false;
  std::memcpy(out, t.bytes.c_str(), t.bytes.size() + 1);
  return true;
}

}  // namespace apsjni
