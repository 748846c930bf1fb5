// Speech context profiles (NAME + ".kqc" relative to the installation
// directory): TYPE=CONTEXT statements read through TEXTPARS into context
// records of the first (202 bytes) or the second (226 bytes) field set,
// written back by the server; copied, created, deleted, emptied, listed,
// described and locked.
#include <climits>

#include "cfgparse.h"
#include "dbfiles.h"
#include "dirscan.h"
#include "files.h"
#include "server.h"
#include "textpars.h"

namespace appstor {

namespace {

constexpr int32_t kQuestUnset = -1000000;
constexpr std::size_t kProfileMax = VAD_CP_LEN - 1;
constexpr int32_t kMaxNames = 107;
constexpr std::size_t kNameMax = sizeof(VADCPContext::name) - 1;
constexpr std::size_t kFileMax = sizeof(VADCPContext::filename) - 1;

// One field set: its record size, the most contexts of a reply.
struct FieldSet {
  std::size_t size;
  int32_t max;
};
constexpr FieldSet kFirst{sizeof(VADCPContext), 80};
constexpr FieldSet kSecond{sizeof(VADCPContext2), 72};

// A numeric keyword of the context record.
struct Keyword {
  const char* key;
  const char* shown;  // its name in error lines
  std::size_t offset;
  bool second;     // of the second set only
  bool flag;       // present or absent (RECORD)
  int32_t absent;  // the value of a statement without it
  bool always;     // written whatever its value
};
constexpr Keyword kKeywords[] = {
    {"INITIALSILENCE=", "INITSILENCE=", offsetof(VADCPContext, init_silence), false, false, 0,
     false},
    {"CT_INITIALSILENCE=", "CT_INITSILENCE=", offsetof(VADCPContext, cut_silence), false, false, 0,
     false},
    {"MINSILENCE=", "MINSILENCE=", offsetof(VADCPContext, min_silence), false, false, 0, false},
    {"MINSPEECH_10MS=", "MINSPEECH_10MS=", offsetof(VADCPContext, min_speech), false, false, 0,
     false},
    {"RECORD", "RECORD", offsetof(VADCPContext, record), false, true, 0, false},
    {"INITIAL_TIMEOUT=", "INITIAL_TIMEOUT=", offsetof(VADCPContext2, initial_timeout), true, false,
     0, false},
    {"COMPLETE_TIMEOUT=", "COMPLETE_TIMEOUT=", offsetof(VADCPContext2, complete_timeout), true,
     false, 0, false},
    {"INCOMPLETE_TIMEOUT=", "INCOMPLETE_TIMEOUT=", offsetof(VADCPContext2, incomplete_timeout),
     true, false, 0, false},
    {"LANGUAGE_MODEL=", "LANGUAGE_MODEL=", offsetof(VADCPContext2, language_model), true, false, 0,
     true},
    {"REJECT_THRESHOLD=", "REJECT_THRESHOLD=", offsetof(VADCPContext2, reject_threshold), true,
     false, 0, false},
    {"QUEST_THRESHOLD=", "QUEST_THRESHOLD=", offsetof(VADCPContext2, quest_threshold), true, false,
     kQuestUnset, false},
};

bool in_set(const Keyword& k, const FieldSet& set) { return !k.second || set.size == kSecond.size; }

int32_t get32(const uint8_t* p, std::size_t at) {
  int32_t v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
void put32(uint8_t* p, std::size_t at, int32_t v) { std::memcpy(p + at, &v, sizeof v); }

KeptFile profile(const char (&name)[VAD_CP_LEN]) {
  const std::string file = text_of(name) + ".kqc";
  return {kept_path("", file), file, {}, false};
}

// A profile name stays inside the installation directory: not absolute,
// no drive, no ".." and no control character.
bool inside(const char* name) {
  const std::size_t n = ::strnlen(name, VAD_CP_LEN);
  if (n == 0 || n > kProfileMax || name[0] == '/' || name[0] == '\\') return false;
  const std::string_view v(name, n);
  if (v.find(':') != v.npos || v.find("..") != v.npos) return false;
  for (char ch : v)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
  return true;
}

int32_t one_profile(const uint8_t* data) {
  return inside(reinterpret_cast<const char*>(data)) ? 0 : VAD_RC_MALFORMED;
}
int32_t two_profiles(const uint8_t* data) {
  const auto* names = reinterpret_cast<const char*>(data);
  return inside(names) && inside(names + VAD_CP_LEN) ? 0 : VAD_RC_MALFORMED;
}

// ---- Reading ---------------------------------------------------------------

// A parser work area for one request.
class Parser {
 public:
  Parser() = default;
  ~Parser() {
    if (w_ != nullptr) GCFG_Close(w_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  bool open(const Trace& tr) {
    const uint16_t rc = GCFG_Open(nullptr, &w_);
    if (rc != 0) tr.event("Error opening parser. rc", rc);
    return rc == 0;
  }
  // The next TYPE=CONTEXT statement: false at the end of the file or when
  // the file cannot be read.
  bool next(const std::string& path, CFG_STMT& st, const Trace& tr) {
    for (;;) {
      const uint16_t rc = GCFG_GetStmt(w_, path.c_str(), "TYPE=", "CONTEXT", CFG_MODE_NEXT, &st);
      if (rc == 0) return true;
      if (rc == CFG_RC_NO_STMT) return false;
      tr.event("Error parsing statement TYPE=CONTEXT. rc", rc);
      if (rc == CFG_RC_OPEN || rc == CFG_RC_READ || rc == CFG_RC_NO_MEMORY ||
          rc == CFG_RC_BAD_WORKAREA || rc == CFG_RC_NO_FILENAME)
        return false;
    }
  }
  // A keyword's value: 0, CFG_RC_NO_KEYWORD or the parser's error.
  uint16_t text(const CFG_STMT& st, const char* key, std::string& out) {
    CFG_VALUE v{};
    const uint16_t rc = GCFG_GetString(w_, st.pszStmt, key, 0, &v);
    if (rc == 0) out = v.pszValue != nullptr ? v.pszValue : "";
    return rc;
  }
  bool number(const std::string& text, int32_t& out) {
    return GCFG_GetLNum(w_, text.c_str(), &out) == 0;
  }
  // Whether a statement names its context and its files.
  bool complete(const CFG_STMT& st, std::string& name, std::string& file, const Trace& tr) {
    if (text(st, "NAME=", name) != 0) {
      tr.event("Error NAME= required parm not found. rc", 0);
      return false;
    }
    if (text(st, "FILE=", file) != 0) {
      tr.event("Error FILE= required parm not found. rc", 0);
      return false;
    }
    return true;
  }

 private:
  CFG_WORKAREA* w_ = nullptr;
};

// The numbers of one statement into a record: 0, or 449 at the first
// keyword that cannot be read (the values before it are kept).
int32_t read_numbers(Parser& p, const CFG_STMT& st, const FieldSet& set, uint8_t* rec,
                     const Trace& tr) {
  for (const Keyword& k : kKeywords) {
    if (!in_set(k, set)) continue;
    put32(rec, k.offset, k.absent);
    std::string value;
    const uint16_t rc = p.text(st, k.key, value);
    if (rc == CFG_RC_NO_KEYWORD) continue;
    int32_t n = 1;
    if (rc != 0) {
      tr.event((std::string("Error parsing ") + k.shown + ". rc").c_str(), rc);
      return VAD_RC_UNUSABLE;
    }
    if (!k.flag && !p.number(value, n)) {
      tr.event((std::string("Error parsing number for ") + k.shown + ". rc").c_str(), 0);
      return VAD_RC_UNUSABLE;
    }
    put32(rec, k.offset, n);
  }
  return 0;
}

Reply query_contexts(const Call& c, const FieldSet& set) {
  const KeptFile f = profile(c.take<VADRqCP>().name);
  const std::size_t head = sizeof(VADRpList);
  if (!fits(c, head)) return {VAD_RC_TOO_MUCH};
  const auto max = std::min<int32_t>(set.max, static_cast<int32_t>((c.room() - head) / set.size));
  c.tr.event("Max contexts", max);
  int32_t count = 0;
  const auto reply = [&](int32_t rc) {
    put_at(c, offsetof(VADRpList, max), count);
    put_at(c, offsetof(VADRpList, count), count);
    return Reply{rc, head + static_cast<std::size_t>(count) * set.size, true};
  };
  if (!file_exists(f.path)) return reply(VAD_RC_NO_DB);
  Parser p;
  if (!p.open(c.tr)) return {VAD_RC_NO_MEMORY};
  CFG_STMT st{};
  std::string name, files;
  while (p.next(f.path, st, c.tr)) {
    if (!p.complete(st, name, files, c.tr)) continue;
    if (count == max) {
      c.tr.event("Error too many contexts found. rc", VAD_RC_TOO_MUCH);
      return reply(VAD_RC_TOO_MUCH);
    }
    uint8_t* rec = c.data() + head + static_cast<std::size_t>(count) * set.size;
    std::memset(rec, 0, set.size);
    std::memcpy(rec + offsetof(VADCPContext, name), name.data(), std::min(name.size(), kNameMax));
    std::memcpy(rec + offsetof(VADCPContext, filename), files.data(),
                std::min(files.size(), kFileMax));
    ++count;
    if (const int32_t rc = read_numbers(p, st, set, rec, c.tr); rc != 0) return reply(rc);
  }
  return reply(0);
}

Reply query_cp_contexts(const Call& c) { return query_contexts(c, kFirst); }
Reply query_cp_contexts2(const Call& c) { return query_contexts(c, kSecond); }

Reply query_cp_info(const Call& c) {
  const auto start = c.take<VADRqStart>().start;
  if (!fits(c, sizeof(VADRpNames))) return {VAD_RC_TOO_MUCH};
  int32_t total = 0, count = 0;
  const CS_RC s = scan("*.kqc", [&](const char* found) {
    const std::string_view n(found);
    if (extension(n).size() != 3 || n.size() - 4 > kProfileMax) return true;
    ++total;
    const std::size_t at = sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_CP_NAME_W;
    if (count >= kMaxNames || total <= start || at + VAD_CP_NAME_W > c.room()) return true;
    std::memset(c.data() + at, 0, VAD_CP_NAME_W);
    std::memcpy(c.data() + at, found, n.size() - 4);
    ++count;
    return true;
  });
  if (s != CS_RC_OK) {
    c.tr.event("Error @2 reading file name(s)", static_cast<int32_t>(s));
    return {VAD_RC_MALFORMED};
  }
  c.tr.event("number of context profiles", count);
  put_at(c, offsetof(VADRpNames, total), total);
  put_at(c, offsetof(VADRpNames, count), count);
  return {0, sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_CP_NAME_W};
}

Reply query_cp_props(const Call& c) {
  const auto rq = c.take<VADRqCPValue>();
  const KeptFile f = profile(rq.name);
  return describe_kept(c, f, rq.value, [&](int64_t, const VADDateTime& changed) -> Reply {
    if (!fits(c, sizeof(VADRpCPP))) return {VAD_RC_TOO_MUCH};
    Parser p;
    if (!p.open(c.tr)) return {VAD_RC_NO_MEMORY};
    CFG_STMT st{};
    std::string name, files;
    int32_t contexts = 0;
    while (p.next(f.path, st, c.tr))
      if (p.complete(st, name, files, c.tr)) ++contexts;
    put_at(c, offsetof(VADRpCPP, changed), changed);
    put_at(c, offsetof(VADRpCPP, contexts), contexts);
    return {0, sizeof(VADRpCPP)};
  });
}

// ---- Writing ---------------------------------------------------------------

// A NAME or FILE text that stays one value of one statement.
bool plain_value(std::string_view v) { return v.find_first_of("\";\r\n") == v.npos; }

// The statements of `count` records at `at`: 0 or 490.
int32_t statements(const Call& c, std::size_t at, int32_t count, const FieldSet& set,
                   std::string& text) {
  for (int32_t i = 0; i < count; ++i, at += set.size) {
    const uint8_t* rec = c.data() + at;
    const auto* name = reinterpret_cast<const char*>(rec + offsetof(VADCPContext, name));
    const auto* files = reinterpret_cast<const char*>(rec + offsetof(VADCPContext, filename));
    const std::size_t nn = ::strnlen(name, kNameMax + 1), fn = ::strnlen(files, kFileMax + 1);
    if (nn > kNameMax || fn > kFileMax) return VAD_RC_MALFORMED;
    if (!plain_value({name, nn}) || !plain_value({files, fn})) return VAD_RC_MALFORMED;
    text += "TYPE=CONTEXT\n  NAME=\"" + std::string(name, nn) + "\"\n  FILE=\"" +
            std::string(files, fn) + "\"\n";
    for (const Keyword& k : kKeywords) {
      if (!in_set(k, set)) continue;
      const int32_t v = get32(rec, k.offset);
      if (k.flag) {
        if (v == 1) text += std::string("  ") + k.key + "\n";
      } else if (k.always || v != (k.absent == kQuestUnset ? kQuestUnset : 0)) {
        text += std::string("  ") + k.key + std::to_string(v) + "\n";
      }
    }
    text += ";\n";
  }
  return 0;
}

Reply set_contexts(const Call& c, const FieldSet& set) {
  const auto rq = c.take<VADRqCPValue>();
  std::string text;
  if (const int32_t rc = statements(c, sizeof rq, rq.value, set, text); rc != 0) return {rc};
  return {write_kept(c, profile(rq.name), false, text)};
}

Reply set_cp_contexts(const Call& c) { return set_contexts(c, kFirst); }
Reply set_cp_contexts2(const Call& c) { return set_contexts(c, kSecond); }

// ---- Whole profiles ------------------------------------------------------------

Reply copy_cp(const Call& c) {
  const auto rq = c.take<VADRqCPCopy>();
  return {copy_kept(c, profile(rq.name), profile(rq.target), rq.options)};
}
Reply create_cp(const Call& c) { return {create_kept(c, profile(c.take<VADRqCP>().name))}; }
Reply delete_cp(const Call& c) { return {delete_kept(c, profile(c.take<VADRqCP>().name))}; }
Reply delete_cp_contexts(const Call& c) {
  return {write_kept(c, profile(c.take<VADRqCP>().name), false, {})};
}

constexpr Field kCpCopy[] = {{0, VAD_CP_LEN, Kind::text},
                             {VAD_CP_LEN, VAD_CP_LEN, Kind::text},
                             {2 * VAD_CP_LEN, 0, Kind::index, 1}};
constexpr Field kCp[] = {{0, VAD_CP_LEN, Kind::text}};
constexpr Tail kFirstTail{VAD_CP_LEN, sizeof(VADRqCPValue), sizeof(VADCPContext)};
constexpr Tail kSecondTail{VAD_CP_LEN, sizeof(VADRqCPValue), sizeof(VADCPContext2)};

constexpr Operation kProfileOps[] = {
    {VAD_RQ_COPY_CP, "CopyCP", copy_cp, {sizeof(VADRqCPCopy), kCpCopy, nullptr, two_profiles}},
    {VAD_RQ_CREATE_CP, "CreateCP", create_cp, {sizeof(VADRqCP), kCp, nullptr, one_profile}},
    {VAD_RQ_DELETE_CP, "DeleteCP", delete_cp, {sizeof(VADRqCP), kCp, nullptr, one_profile}},
    {VAD_RQ_DELETE_CP_CONTEXTS,
     "DeleteCPContexts",
     delete_cp_contexts,
     {sizeof(VADRqCP), kCp, nullptr, one_profile}},
    {VAD_RQ_QUERY_CP_CONTEXTS,
     "QueryCPContexts",
     query_cp_contexts,
     {sizeof(VADRqCP), kCp, nullptr, one_profile}},
    {VAD_RQ_QUERY_CP_INFO, "QueryCPInfo", query_cp_info, {sizeof(VADRqStart), kStartFields}},
    {VAD_RQ_QUERY_CP_PROPS,
     "QueryCPProperties",
     query_cp_props,
     {sizeof(VADRqCPValue), kCp, nullptr, one_profile}},
    {VAD_RQ_SET_CP_CONTEXTS,
     "SetCPContexts",
     set_cp_contexts,
     {sizeof(VADRqCPValue), kCp, &kFirstTail, one_profile}},
    {VAD_RQ_QUERY_CP_CONTEXTS2,
     "QueryCPContexts2",
     query_cp_contexts2,
     {sizeof(VADRqCP), kCp, nullptr, one_profile}},
    {VAD_RQ_SET_CP_CONTEXTS2,
     "SetCPContexts2",
     set_cp_contexts2,
     {sizeof(VADRqCPValue), kCp, &kSecondTail, one_profile}},
};

}  // namespace

std::span<const Operation> profile_operations() { return kProfileOps; }

}  // namespace appstor
