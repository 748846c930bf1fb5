// Application, global and version natives.
#include <cstddef>
#include <vector>

#include "jframe.h"

using namespace apsjni;

namespace {

constexpr std::size_t kTotal = offsetof(VADRpNames, total);
constexpr std::size_t kCount = offsetof(VADRpNames, count);

// The detail reply's grid of language `l` and database `d`, when both lie
// within the reply's languages.
bool grid_cell(const Reply& r, jint l, jint d) {
  trace_value("langIndex", l);
  trace_value("dbIndex", d);
  const int32_t langs = r.i32(offsetof(VADRpAppl, languages));
  return r && l >= 0 && l < langs && l < VAD_MAX_LANGS && d >= 0 && d < VAD_LANG_DBS;
}

std::size_t cell(std::size_t base, jint l, jint d, std::size_t size) {
  return base + (static_cast<std::size_t>(l) * VAD_LANG_DBS + static_cast<std::size_t>(d)) * size;
}

// An int of the grid at `base`.
jint grid_int(JNIEnv* env, const char* name, jint pp, jint l, jint d, std::size_t base) {
  return run<jint>(env, name, 0, [&](Frame& f) {
    const Reply r(pp);
    const jint v = grid_cell(r, l, d) ? r.i32(cell(base, l, d, 4)) : 0;
    return f.exit(v, v);
  });
}

// The kept words of a configuration query: up to the fourth blank, at most
// 100 characters.
std::string config_words(const std::string& all) {
  std::size_t end = 0;
  int blanks = 0;
  while (end < all.size() && end < 100) {
    if (all[end] == ' ' && ++blanks == 4) break;
    ++end;
  }
  return all.substr(0, end);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_VADQueryApplicationInfoint(JNIEnv* env,
                                                                                     jobject self,
                                                                                     jint h) {
  return call_native(env, "VADQueryApplicationInfo", [&](Frame& f) {
    return query(f, self, h, {{"applInfMax", kTotal, "max"}, {"applInfCount", kCount, "count"}},
                 [&](VADReply* r) { return VADQueryApplicationInfo(h, r); });
  });
}

JNIEXPORT jstring JNICALL Java_com_vantrel_vs_vad_api_VADapi_APPL_1INF_1NAMEint(JNIEnv* env,
                                                                                jobject, jint pp,
                                                                                jint index) {
  return static_cast<jstring>(object_accessor(env, "APPL_INF_NAME", [&](Frame& f) {
    return list_name(f, pp, index, VAD_APPL_NAME_W, true);
  }));
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_VADQueryApplicationDetailint(
    JNIEnv* env, jobject self, jint h, jstring appl) {
  return call_native(env, "VADQueryApplicationDetail", [&](Frame& f) -> jint {
    jclass cls = f.class_of(self);
    jfieldID pp = f.field(cls, "pp_resp", "I");
    jfieldID types = f.field(cls, "applDetType", "[I");
    jfieldID counts = f.field(cls, "applDetCount", "[I");
    jfieldID langs = f.field(cls, "applLangCount", "I");
    const Text a = f.in(appl);
    if (f.failed()) return kNoMemory;
    trace_texts({&a});
    VADReply reply = nullptr;
    jint rc = refuse_names({{&a, 492}});
    if (rc == 0) rc = VADQueryApplicationDetail(h, a.c_str(), &reply);
    jint type[VAD_APPL_KINDS] = {};
    jint count[VAD_APPL_KINDS] = {};
    jint languages = 0;
    if (rc == 0) {
      const jint tag = keep_reply(h, reply);
      f.set_int(self, pp, tag);
      const Reply r(tag);
      static constexpr const char* kType[] = {"appl type 0", "appl type 1", "appl type 2",
                                              "appl type 3", "appl type 4"};
      static constexpr const char* kCountL[] = {"appl count 0", "appl count 1", "appl count 2",
                                                "appl count 3", "appl count 4"};
      for (int k = 0; k < VAD_APPL_KINDS; ++k) {
        type[k] = r.i32(offsetof(VADRpAppl, type) + 4 * static_cast<std::size_t>(k));
        trace_value(kType[k], type[k]);
      }
      for (int k = 0; k < VAD_APPL_KINDS; ++k) {
        count[k] = r.i32(offsetof(VADRpAppl, count) + 4 * static_cast<std::size_t>(k));
        trace_value(kCountL[k], count[k]);
      }
      languages = r.i32(offsetof(VADRpAppl, languages));
    }
    f.set_ints(self, types, type, 4);
    f.set_ints(self, counts, count, 4);
    f.set_int(self, langs, languages);
    return rc;
  });
}

JNIEXPORT jobject JNICALL Java_com_vantrel_vs_vad_api_VADapi_APPL_1DET_1MODIFIED_1DATETIMEint(
    JNIEnv* env, jobject, jint pp, jint index) {
  return object_accessor(env, "APPL_DET_MODIFIED_DATETIME", [&](Frame& f) -> jobject {
    trace_value("index", index);
    const Reply r(pp);
    if (!r || index < 0 || index >= VAD_APPL_KINDS) return nullptr;
    return f.date_time(
        r, offsetof(VADRpAppl, changed) + sizeof(VADDateTime) * static_cast<std::size_t>(index));
  });
}

JNIEXPORT jstring JNICALL Java_com_vantrel_vs_vad_api_VADapi_APPL_1LANG_1IDint(JNIEnv* env, jobject,
                                                                               jint pp,
                                                                               jint index) {
  return static_cast<jstring>(object_accessor(env, "APPL_LANG_ID", [&](Frame& f) -> jobject {
    trace_value("index", index);
    const Reply r(pp);
    const int32_t langs = r.i32(offsetof(VADRpAppl, languages));
    if (!r || index < 0 || index >= langs || index >= VAD_MAX_LANGS) return nullptr;
    const char* id =
        r.at(offsetof(VADRpAppl, lang) + VAD_LANG_LEN * static_cast<std::size_t>(index));
    trace_text(std::string(id, strnlen(id, VAD_LANG_LEN)).c_str());
    return f.out(id, VAD_LANG_LEN);
  }));
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_APPL_1DB_1TYPEint(JNIEnv* env, jobject,
                                                                            jint pp, jint l,
                                                                            jint d) {
  return grid_int(env, "APPL_DB_TYPE", pp, l, d, offsetof(VADRpAppl, dbtype));
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_APPL_1DB_1COUNTint(JNIEnv* env, jobject,
                                                                             jint pp, jint l,
                                                                             jint d) {
  return grid_int(env, "APPL_DB_COUNT", pp, l, d, offsetof(VADRpAppl, dbcount));
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_APPL_1DB_1STATEint(JNIEnv* env, jobject,
                                                                             jint pp, jint l,
                                                                             jint d) {
  return grid_int(env, "APPL_DB_STATE", pp, l, d, offsetof(VADRpAppl, dbstate));
}

JNIEXPORT jobject JNICALL Java_com_vantrel_vs_vad_api_VADapi_APPL_1DB_1MODIFIED_1DATETIMEint(
    JNIEnv* env, jobject, jint pp, jint l, jint d) {
  return object_accessor(env, "APPL_DB_MODIFIED_DATETIME", [&](Frame& f) -> jobject {
    const Reply r(pp);
    if (!grid_cell(r, l, d)) return nullptr;
    return f.date_time(r, cell(offsetof(VADRpAppl, dbchanged), l, d, sizeof(VADDateTime)));
  });
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_VADQueryGlobalInfoint(JNIEnv* env,
                                                                                jobject self,
                                                                                jint h) {
  return call_native(env, "VADQueryGlobalInfo", [&](Frame& f) {
    return query(f, self, h, {{"gblInfCount", offsetof(VADRpGlobals, count), "count"}},
                 [&](VADReply* r) { return VADQueryGlobalInfo(h, r); });
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_vantrel_vs_vad_api_VADapi_GBL_1INF_1DATAint(JNIEnv* env,
                                                                                    jobject,
                                                                                    jint pp) {
  return statement_array(env, "GBL_INF_DATA", pp, global_entries);
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_VADQueryLanguageTableint(JNIEnv* env,
                                                                                   jobject self,
                                                                                   jint h) {
  return call_native(env, "VADQueryLanguageTable", [&](Frame& f) {
    return query(f, self, h, {{"langInfMax", kTotal, "max"}, {"langInfCount", kCount, "count"}},
                 [&](VADReply* r) { return VADQueryLanguageTable(h, r); });
  });
}

JNIEXPORT jstring JNICALL Java_com_vantrel_vs_vad_api_VADapi_LANG_1INF_1ENTRYint(JNIEnv* env,
                                                                                 jobject, jint pp,
                                                                                 jint index) {
  return static_cast<jstring>(object_accessor(env, "LANG_INF_ENTRY", [&](Frame& f) {
    return list_name(f, pp, index, VAD_LANG_TABLE_W, false);
  }));
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_VADQueryConfigInfoint(JNIEnv* env,
                                                                                jobject self,
                                                                                jint h,
                                                                                jstring words) {
  return run<jint>(env, "VADQueryConfigInfo", kNoMemory, [&](Frame& f) -> jint {
    jfieldID info = f.field(f.class_of(self), "configInfo", "Ljava/lang/String;");
    const Text all = f.in(words);
    if (f.failed()) return f.exit(kNoMemory, 0);
    const std::string kept = config_words(all.bytes);
    char answer[VAD_CONFIG_ANSWER_SIZE] = {};
    const jint rc = VADQueryConfigInfo(h, all.null ? nullptr : kept.c_str(), answer);
    if (rc == 0) {
      jstring s = f.out(answer, sizeof answer - 1);
      f.set_object(self, info, s);
    }
    return f.exit(rc, 0);
  });
}

JNIEXPORT jint JNICALL Java_com_vantrel_vs_vad_api_VADapi_VADQueryFullVersionint(JNIEnv* env,
                                                                                 jobject self,
                                                                                 jint h) {
  return call_native(env, "VADQueryFullVersion", [&](Frame& f) {
    return query(f, self, h,
                 {{"sysVersionVer", offsetof(VADRpVersion, version), "ver"},
                  {"sysVersionRel", offsetof(VADRpVersion, release), "rel"},
                  {"sysVersionMod", offsetof(VADRpVersion, modification), "mod"},
                  {"sysVersionBld", offsetof(VADRpVersion, build), "bld"}},
                 [&](VADReply* r) { return VADQueryFullVersion(h, r); });
  });
}

}  // extern "C"
