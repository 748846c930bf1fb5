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
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang});
    if (f.failed()) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    return fn(h, k[0], k[1]);
  });
}

jint obj_call(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring obj,
              ObjFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, obj});
    if (f.failed()) return kNoMemory;
    if (const jint rc = k.refused()) return rc;
    return fn(h, k[0], k[1], k[2]);
  });
}

jint db_copy(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring to_appl,
             jstring to_lang, jint options, DbCopyFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, to_appl, to_lang});
    if (f.failed()) return kNoMemory;
    trace_value("options", options);
    if (const jint rc = k.refused()) return rc;
    return fn(h, k[0], k[1], k[2], k[3], options);
  });
}

jint obj_copy(JNIEnv* env, const char* name, jint h, std::initializer_list<jstring> texts,
              jint options, ObjCopyFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, texts);
    if (f.failed()) return kNoMemory;
    trace_value("options", options);
    if (const jint rc = k.refused()) return rc;
    return fn(h, k[0], k[1], k[2], k[3], k[4], k[5], options);
  });
}

jint db_properties(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                   jint access, DbPropsFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang});
    if (f.failed()) return kNoMemory;
    trace_value("access", access);
    return query(f, self, h,
                 {{"dbPropRecLen", offsetof(VADRpDB, recLen), "recLen"},
                  {"dbPropKeyLen", offsetof(VADRpDB, keyLen), "keyLen"},
                  {"dbPropNumRecs", offsetof(VADRpDB, numRecs), "numRecs"},
                  {"dbPropFileSize", offsetof(VADRpDB, fileSize), "fileSize"},
                  {"dbPropDbSize", offsetof(VADRpDB, dbSize), "dbSize"}},
                 [&](VADReply* r) -> jint {
                   if (const jint rc = k.refused()) return rc;
                   return fn(h, k[0], k[1], access, r);
                 });
  });
}

jint member_info(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                 const char* max_field, const char* count_field, InfoFn fn, NextInfoFn next_fn,
                 jint next) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang});
    if (f.failed()) return kNoMemory;
    return query(f, self, h,
                 {{max_field, offsetof(VADRpNames, total), "max"},
                  {count_field, offsetof(VADRpNames, count), "count"}},
                 [&](VADReply* r) -> jint {
                   if (const jint rc = k.refused()) return rc;
                   return next_fn != nullptr ? next_fn(h, k[0], k[1], r, next)
                                             : fn(h, k[0], k[1], r);
                 });
  });
}

jint obj_properties(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                    jstring obj, jint access, std::initializer_list<ReplyField> fields,
                    PropsFn fn) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, {appl, lang, obj});
    if (f.failed()) return kNoMemory;
    trace_value("access", access);
    return query(f, self, h, fields, [&](VADReply* r) -> jint {
      if (const jint rc = k.refused()) return rc;
      return fn(h, k[0], k[1], k[2], access, r);
    });
  });
}

jstring member_name(JNIEnv* env, const char* name, jint pp, jint index) {
  return static_cast<jstring>(object_accessor(env, name, [&](Frame& f) -> jobject {
    trace_value("index", index);
    const Reply r(pp);
    const std::size_t base = sizeof(VADRpNames);
    if (!r.entry(index, r.i32(offsetof(VADRpNames, count)), base, VAD_MEMBER_NAME_W))
      return nullptr;
    const char* text = r.at(base + static_cast<std::size_t>(index) * VAD_MEMBER_NAME_W);
    trace_text(std::string(text, strnlen(text, VAD_MEMBER_NAME_W)).c_str());
    return f.out(text, VAD_MEMBER_NAME_W);
  }));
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
