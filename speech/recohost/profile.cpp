// Context profiles ".kqc": TYPE=CONTEXT statements read with the statement
// parser core, checked whole, then applied to a recognition connection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cfgcore.h"
#include "recohost.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace rh {
namespace {

// The parser's trace "kqps%04d.out" (PARSE_TRACE=Y...).
void parse_trace(void*, cfgcore::TraceKind kind, const char* text, std::int32_t value) {
  char name[32];
  std::snprintf(name, sizeof name, "kqps%04d.out", static_cast<int>(getpid() % 10000));
  std::string line;
  switch (kind) {
    case cfgcore::TraceKind::Enter:
      line = format("enter %s\n", text);
      break;
    case cfgcore::TraceKind::Exit:
      line = format("exit %s, rec %d\n", text, value);
      break;
    default:
      line = format("%s %d (%X)\n", text, value, static_cast<unsigned>(value));
      break;
  }
  vsbase::append_file(name, line, 0600);
}

// Its error reports do nothing.
std::int32_t no_format(void*, std::int32_t, char* buf, const void*, const void*) {
  if (buf != nullptr) *buf = 0;
  return 0;
}

const cfgcore::Face kFace{nullptr, parse_trace, no_format};

struct WorkArea {
  CFG_WORKAREA* w = nullptr;
  ~WorkArea() {
    if (w != nullptr) cfgcore::close(kFace, w);
  }
};

enum Key {
  kName,
  kLangModelKey,
  kFile,
  kInitSilKey,
  kCtInitSilKey,
  kMinSilKey,
  kMinSpeech10,
  kInitialToKey,
  kCompleteToKey,
  kIncompleteToKey,
  kRejectKey,
  kQuestKey,
  kRecordKey,
  kCache,
  kNumKeys
};
constexpr const char* kKeys[kNumKeys] = {"NAME=",
                                         "LANGUAGE_MODEL=",
                                         "FILE=",
                                         "INITIALSILENCE=",
                                         "CT_INITIALSILENCE=",
                                         "MINSILENCE=",
                                         "MINSPEECH_10MS=",
                                         "INITIAL_TIMEOUT=",
                                         "COMPLETE_TIMEOUT=",
                                         "INCOMPLETE_TIMEOUT=",
                                         "REJECT_THRESHOLD=",
                                         "QUEST_THRESHOLD=",
                                         "RECORD",
                                         "CACHE="};

struct Statement {
  std::string name, file;
  RecoParam param;
  std::uint32_t cache = 0;
};

// The file name of a profile: plain relative names only.
std::optional<std::string> profile_path(std::u16string_view profile) {
  const auto n = relative_path(profile);
  if (!n) return std::nullopt;
  return *n + ".kqc";
}

// One keyword: 0 absent, 1 present (value in v), -1 given more than once.
int keyword(CFG_WORKAREA* w, const char* stmt, const char* key, std::string* v) {
  CFG_VALUE val{};
  const std::uint16_t rc = cfgcore::get_string(kFace, w, stmt, key, 1, &val);
  if (rc == CFG_RC_NO_KEYWORD) return 0;
  if (rc != CFG_OK) return -2;
  if (val.lCount > 1) return -1;
  *v = val.pszValue != nullptr ? val.pszValue : "";
  return 1;
}

// Fills a statement record; 0 or 13 (with its message).
int read_statement(Proc& p, CFG_WORKAREA* w, const char* stmt, Statement& s) {
  std::array<std::string, kNumKeys> v;
  std::array<int, kNumKeys> have{};
  for (int k = 0; k < kNumKeys; ++k) {
    have[k] = keyword(w, stmt, kKeys[k], &v[k]);
    if (have[k] == -1) {
      p.trace.line(3, kAnsi, k == kLangModelKey ? "Duplicate" : "multiple", 0,
                   utf8_to_u16(kKeys[k]));
      logusererror(p, 5372, "context profile keyword", kKeys[k]);
      return 13;
    }
    if (have[k] == -2) return 13;
    if (k == kName && have[k] == 0) {
      logusererror(p, 5370, "context profile keyword", "NAME=");
      return 13;
    }
    if (k == kName && v[k].size() > 30) {
      logusererror(p, 5371, "context profile name", v[k]);
      return 13;
    }
  }
  s.name = v[kName];
  std::uint32_t lm = 0;
  if (have[kLangModelKey] && cfgcore::get_ulnum(kFace, w, v[kLangModelKey].c_str(), &lm) != 0)
    return 13;
  if (lm != 0) s.param.p[kLangModel] = {1, 1};
  if (!have[kFile] && lm == 0) {
    logusererror(p, 5370, "context profile keyword", "FILE=");
    return 13;
  }
  if (v[kFile].size() > 150) {
    logusererror(p, 5373, "context profile file list", v[kFile]);
    return 13;
  }
  s.file = v[kFile];
  for (int k = kInitSilKey; k <= kIncompleteToKey; ++k) {
    if (!have[k]) continue;
    std::uint32_t n = 0;
    if (cfgcore::get_ulnum(kFace, w, v[k].c_str(), &n) != 0 || n > kMaxTenths) return 13;
    const std::int32_t unit = k == kMinSpeech10 ? 10 : 100;
    if (n != 0) s.param.p[kInitSil + (k - kInitSilKey)] = {1, static_cast<std::int32_t>(n) * unit};
  }
  for (int k : {kRejectKey, kQuestKey}) {
    if (!have[k]) continue;
    std::int32_t n = 0;
    if (cfgcore::get_lnum(kFace, w, v[k].c_str(), &n) != 0) return 13;
    s.param.p[k == kRejectKey ? kRejectThresh : kQuestThresh] = {1, n};
  }
  if (have[kRecordKey]) s.param.p[kRecord] = {1, 1};
  if (have[kCache] && cfgcore::get_ulnum(kFace, w, v[kCache].c_str(), &s.cache) != 0) return 13;
  return 0;
}

// Reads every statement; 0, or the result of the first error.
int read_statements(Proc& p, const std::string& file, std::vector<Statement>& out) {
  WorkArea wa;
  const std::uint16_t orc = cfgcore::open(kFace, &wa.w);
  if (orc != CFG_OK) {
    addlogmsg(p, 5368, file, std::to_string(orc));
    return 99;
  }
  for (;;) {
    CFG_STMT st{};
    const std::uint16_t rc =
        cfgcore::get_stmt(kFace, wa.w, file.c_str(), "TYPE=", "CONTEXT", 0, &st);
    if (rc == CFG_RC_NO_STMT) break;
    if (rc != CFG_OK) return 13;
    Statement s;
    const int r = read_statement(p, wa.w, st.pszStmt, s);
    if (r != 0) return r;
    out.push_back(std::move(s));
  }
  if (out.empty()) {
    addlogmsg(p, 5374, file);
    return 13;
  }
  return 0;
}

int apply(Proc& p, Connection& c, const Statement& s) {
  const auto name = ansi_to_u16(s.name);
  const auto file = ansi_to_u16(s.file);
  if (!name || !file) {
    log_winerror(p, name ? 8102 : 8101, "MultiByteToWideChar", s.name, EILSEQ);
    return 99;
  }
  Context* ctx = nullptr;
  const int rc = context_process(c, *name, kAdd, &ctx);
  if (rc == kLimit) {
    logusererror(p, 5360, "context limit", s.name);
    return 14;
  }
  if (rc != kDone) return 99;
  std::u16string data = *file;
  data += u'\0';
  if (recoobj_add(*ctx, 3, data, 0) != kDone) return 99;
  recoparam_paramupdate(ctx->param, s.param);
  return 0;
}

}  // namespace

int profile_read(Proc& p, Connection& c, std::u16string_view profile) {
  Footprint fp(p, 651, "profile_read");
  const auto path = profile_path(profile);
  if (!path || vsbase::os::access(path->c_str(), R_OK) != 0) {
    const int e = errno;
    const std::string shown = path ? *path : u16_to_utf8(profile) + ".kqc";
    const char* why = !path || e == ENOENT ? "file does not exist"
                      : e == EACCES        ? "do not have read authority"
                                           : "unexpected error!";
    logusererror(p, 5367, "context profile unreadable", shown, why);
    return 12;
  }
  std::vector<Statement> list;
  const int r = read_statements(p, *path, list);
  if (r != 0) return r;
  int result = 0;
  for (const Statement& s : list) {
    const int a = apply(p, c, s);
    if (a != 0) result = a;
  }
  return result;
}

}  // namespace rh
