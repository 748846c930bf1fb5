// What the natives of the language databases share (voice segments, voice
// list modules, and the families that follow their patterns): calls on a
// database or an object named by application, language and name, the
// database properties, the member listing and its accessor, modified
// date-times of a reply.
#pragma once

#include "jframe.h"

namespace apsjni {

// The key texts of a call, converted in and traced; refusal code of a name
// neither code page holds (its check code: 492 + its place after the
// handle), else 0.
struct Key {
  Key(Frame& f, std::initializer_list<jstring> texts);
  jint refused() const;
  const char* operator[](std::size_t i) const { return texts[i].c_str(); }
  Text texts[6];
  std::size_t n = 0;
};

// A value traced after the key texts.
struct Traced {
  const char* label;
  jint value;
};

// A native whose texts are the key of one client call: converts and traces
// `texts`, traces `values`, refuses a name neither code page holds, else
// gives `call(key)`.
template <typename Call>
jint keyed(JNIEnv* env, const char* name, std::initializer_list<jstring> texts,
           std::initializer_list<Traced> values, Call call) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, texts);
    if (f.failed()) return kNoMemory;
    for (const Traced& v : values) trace_value(v.label, v.value);
    if (const jint rc = k.refused()) return rc;
    return call(k);
  });
}

// As `keyed` for a query: `call(key, reply)`, then pp_resp and `fields`
// (the query pattern).
template <typename Call>
jint keyed_query(JNIEnv* env, const char* name, jobject self, jint h,
                 std::initializer_list<jstring> texts, std::initializer_list<Traced> values,
                 std::initializer_list<ReplyField> fields, Call call, jint also_ok = 0) {
  return call_native(env, name, [&](Frame& f) -> jint {
    const Key k(f, texts);
    if (f.failed()) return kNoMemory;
    for (const Traced& v : values) trace_value(v.label, v.value);
    return query(
        f, self, h, fields,
        [&](VADReply* r) -> jint {
          if (const jint rc = k.refused()) return rc;
          return call(k, r);
        },
        also_ok);
  });
}

// The database-properties pattern over the key `texts`: the five database
// fields of VADapi.
template <typename Call>
jint db_properties_of(JNIEnv* env, const char* name, jobject self, jint h,
                      std::initializer_list<jstring> texts, jint access, Call call) {
  return keyed_query(env, name, self, h, texts, {{"access", access}},
                     {{"dbPropRecLen", offsetof(VADRpDB, recLen), "recLen"},
                      {"dbPropKeyLen", offsetof(VADRpDB, keyLen), "keyLen"},
                      {"dbPropNumRecs", offsetof(VADRpDB, numRecs), "numRecs"},
                      {"dbPropFileSize", offsetof(VADRpDB, fileSize), "fileSize"},
                      {"dbPropDbSize", offsetof(VADRpDB, dbSize), "dbSize"}},
                     call);
}

// The two fields of a name list reply (total and count).
inline constexpr std::size_t kListTotal = offsetof(VADRpNames, total);
inline constexpr std::size_t kListCount = offsetof(VADRpNames, count);

// Calls on names alone: one name; two (from, to); two and options; a name
// list (fields MAX and COUNT); properties of a name with an access mode
// (pp_resp and `fields`).
using NameFn = int16_t (*)(int32_t, const char*);
using NamesFn = int16_t (*)(int32_t, const char*, const char*);
using NamesOptFn = int16_t (*)(int32_t, const char*, const char*, int32_t);
using ListFn = int16_t (*)(int32_t, VADReply*);
using NamePropsFn = int16_t (*)(int32_t, const char*, int32_t, VADReply*);
jint name_call(JNIEnv* env, const char* label, jint h, jstring name, NameFn fn);
jint copy_call(JNIEnv* env, const char* label, jint h, jstring from, jstring to, NamesFn fn);
jint copy_call(JNIEnv* env, const char* label, jint h, jstring from, jstring to, jint options,
               NamesOptFn fn);
jint list_call(JNIEnv* env, const char* label, jobject self, jint h, const char* max_field,
               const char* count_field, ListFn fn);
jint props_call(JNIEnv* env, const char* label, jobject self, jint h, jstring name, jint access,
                std::initializer_list<ReplyField> fields, NamePropsFn fn);

using DbFn = int16_t (*)(int32_t, const char*, const char*);
using ObjFn = int16_t (*)(int32_t, const char*, const char*, const char*);
using DbCopyFn = int16_t (*)(int32_t, const char*, const char*, const char*, const char*, int32_t);
using ObjCopyFn = int16_t (*)(int32_t, const char*, const char*, const char*, const char*,
                              const char*, const char*, int32_t);
using DbPropsFn = int16_t (*)(int32_t, const char*, const char*, int32_t, VADReply*);
using InfoFn = int16_t (*)(int32_t, const char*, const char*, VADReply*);
using NextInfoFn = int16_t (*)(int32_t, const char*, const char*, VADReply*, int32_t);
using PropsFn = int16_t (*)(int32_t, const char*, const char*, const char*, int32_t, VADReply*);

jint db_call(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, DbFn fn);
// `obj` may be null where the client function takes no name then (release).
jint obj_call(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring obj,
              ObjFn fn);
jint db_copy(JNIEnv* env, const char* name, jint h, jstring appl, jstring lang, jstring to_appl,
             jstring to_lang, jint options, DbCopyFn fn);
jint obj_copy(JNIEnv* env, const char* name, jint h, std::initializer_list<jstring> texts,
              jint options, ObjCopyFn fn);
// The database-properties pattern: the five database fields of VADapi.
jint db_properties(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                   jint access, DbPropsFn fn);
// A member listing: pp_resp, `max_field` and `count_field`. A `next` of
// -1 calls `fn`, else `next_fn` with it.
jint member_info(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                 const char* max_field, const char* count_field, InfoFn fn,
                 NextInfoFn next_fn = nullptr, jint next = -1);
// An object's properties query: pp_resp and its int fields.
jint obj_properties(JNIEnv* env, const char* name, jobject self, jint h, jstring appl, jstring lang,
                    jstring obj, jint access, std::initializer_list<ReplyField> fields, PropsFn fn);
// Member name `index` of a listing reply (16-byte names).
jstring member_name(JNIEnv* env, const char* name, jint pp, jint index);
// The date-time at `offset` of a reply; `handle_label` traces pp_resp first.
jobject modified(JNIEnv* env, const char* name, jint pp, std::size_t offset,
                 const char* handle_label = nullptr);

// The text field of `width` bytes (a NUL within) at `offset` of a reply,
// traced.
jstring fixed_text(Frame& f, const Reply& r, std::size_t offset, std::size_t width);

// A String field of a value object converted into a fixed field of
// `size` bytes; false (nothing written) when it does not fit.
bool text_into(Frame& f, jobject obj, jfieldID field, char* out, std::size_t size);

}  // namespace apsjni

#define APSJNI_VADAPI(m) Java_com_vantrel_vs_vad_api_VADapi_##m

// The natives that the language database families K (SEG, VLM) have alike:
// create, delete, query and copy the database; list the members (fields
// MAX and COUNT of VADapi) and read a name; release, delete and copy a
// member.
#define APSJNI_LANGDB_NATIVES(K, MAX, COUNT)                                                       \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADCreate##K##DBint)(JNIEnv * env, jobject, jint h,         \
                                                            jstring appl, jstring lang) {          \
    return apsjni::db_call(env, "VADCreate" #K "DB", h, appl, lang, VADCreate##K##DB);             \
  }                                                                                                \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADDelete##K##DBint)(JNIEnv * env, jobject, jint h,         \
                                                            jstring appl, jstring lang) {          \
    return apsjni::db_call(env, "VADDelete" #K "DB", h, appl, lang, VADDelete##K##DB);             \
  }                                                                                                \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADQuery##K##DBPropertiesint)(                              \
      JNIEnv * env, jobject self, jint h, jstring appl, jstring lang, jint access) {               \
    return apsjni::db_properties(env, "VADQuery" #K "DBProperties", self, h, appl, lang, access,   \
                                 VADQuery##K##DBProperties);                                       \
  }                                                                                                \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADCopy##K##DBint)(                                         \
      JNIEnv * env, jobject, jint h, jstring appl, jstring lang, jstring to_appl, jstring to_lang, \
      jint options) {                                                                              \
    return apsjni::db_copy(env, "VADCopy" #K "DB", h, appl, lang, to_appl, to_lang, options,       \
                           VADCopy##K##DB);                                                        \
  }                                                                                                \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADQuery##K##Infoint)(JNIEnv * env, jobject self, jint h,   \
                                                             jstring appl, jstring lang) {         \
    return apsjni::member_info(env, "VADQuery" #K "Info", self, h, appl, lang, MAX, COUNT,         \
                               VADQuery##K##Info);                                                 \
  }                                                                                                \
  JNIEXPORT jstring JNICALL APSJNI_VADAPI(K##_1INF_1NAMEint)(JNIEnv * env, jobject, jint pp,       \
                                                             jint index) {                         \
    return apsjni::member_name(env, #K "_INF_NAME", pp, index);                                    \
  }                                                                                                \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADRelease##K##Accessint)(                                  \
      JNIEnv * env, jobject, jint h, jstring appl, jstring lang, jstring name) {                   \
    return apsjni::obj_call(env, "VADRelease" #K "Access", h, appl, lang, name,                    \
                            VADRelease##K##Access);                                                \
  }                                                                                                \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADDelete##K##int)(                                         \
      JNIEnv * env, jobject, jint h, jstring appl, jstring lang, jstring name) {                   \
    return apsjni::obj_call(env, "VADDelete" #K, h, appl, lang, name, VADDelete##K);               \
  }                                                                                                \
  JNIEXPORT jint JNICALL APSJNI_VADAPI(VADCopy##K##int)(                                           \
      JNIEnv * env, jobject, jint h, jstring appl, jstring lang, jstring name, jstring to_appl,    \
      jstring to_lang, jstring to_name, jint options) {                                            \
    return apsjni::obj_copy(env, "VADCopy" #K, h, {appl, lang, name, to_appl, to_lang, to_name},   \
                            options, VADCopy##K);                                                  \
  }
