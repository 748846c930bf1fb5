// Application-level queries: the applications of the node, the assets of
// one application, the language table, the global settings, the
// distribution flags and the version. None takes a lock or changes a file.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "dbfiles.h"
#include "dbifc.h"
#include "dirscan.h"
#include "gparm.h"
#include "segdb.h"
#include "server.h"
#include "strutil.h"
#include "textpars.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace appstor {

namespace {

constexpr std::size_t kApplMax = VAD_APPL_LEN - 1;
constexpr std::size_t kCtlLineMax = 4117;
constexpr std::size_t kLangLineMax = 79;
constexpr std::size_t kLangReplyLen = 3279;
constexpr std::size_t kGlobalLineMax = 1023;
constexpr std::size_t kFlagArea = 130;
constexpr std::size_t kConfigReplyLen = 134;
constexpr uint16_t kKeywordAbsent = 104;

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return u;
}

// ---- QueryApplInfo --------------------------------------------------------

// A '_' that starts a language part: two characters and a '.' follow.
bool language_mark(std::string_view n, std::size_t i) {
  return n[i] == '_' && i + 3 < n.size() && n[i + 3] == '.' && n[i + 1] != '.' && n[i + 2] != '.';
}

// The application a database file belongs to (at most five characters).
std::string appl_of_database(std::string_view n) {
  std::size_t i = 0;
  while (i < n.size() && i < kApplMax && n[i] != '.' && !language_mark(n, i)) ++i;
  return std::string(n.substr(0, i));
}

struct ApplList {
  const Call& c;
  int32_t start;
  std::set<std::string> seen;
  int32_t count = 0;
  void add(const std::string& name) {
    if (name.empty() || !seen.insert(upper(name)).second) return;
    const auto ordinal = static_cast<int32_t>(seen.size());
    if (count >= VAD_MAX_APPL_NAMES || ordinal <= start) return;
    char slot[VAD_APPL_NAME_W] = {};
    std::memcpy(slot, upper(name).data(), name.size());
    std::memcpy(c.data() + sizeof(VADRpNames) + static_cast<std::size_t>(count) * sizeof slot, slot,
                sizeof slot);
    ++count;
  }
};

bool is_program_file(std::string_view n) {
  const std::string_view ext = extension(n);
  return (same_text(ext, "TRX") || same_text(ext, "TBT")) && n.size() >= 4 && n.size() <= 9;
}

bool database_file(std::string_view n) {
  const std::string_view ext = extension(n);
  for (const char* k : {"VLM", "SEG", "TXS", "ADS", "ST"})
    if (same_text(ext, k)) return true;
  return false;
}

Reply query_appl_info(const Call& c) {
  const auto start = c.take<VADRqStart>().start;
  if (!fits(c, 6 * (VAD_MAX_APPL_NAMES + 3))) return {VAD_RC_TOO_MUCH};
  std::memset(c.data(), 0, 6 * (VAD_MAX_APPL_NAMES + 3));
  ApplList list{c, start, {}};
  int32_t rc = 0;
  auto failed = [&](CS_RC r) {
    if (r == CS_RC_OK) return;
    c.tr.event("Error reading file name(s)", static_cast<int32_t>(r));
    rc = VAD_RC_MALFORMED;
  };
  failed(scan("*.*", [&](const char* n) {
    if (is_program_file(n)) list.add(std::string(n, std::min(std::strcspn(n, "."), kApplMax)));
    return true;
  }));
  failed(scan(data_dir() + "*.*", [&](const char* n) {
    if (database_file(n)) list.add(appl_of_database(n));
    return true;
  }));
  if (rc != 0) return {rc};
  put_at(c, offsetof(VADRpNames, total), static_cast<int32_t>(list.seen.size()));
  put_at(c, offsetof(VADRpNames, count), list.count);
  return {0, 6 * (static_cast<std::size_t>(list.count) + 3)};
}

// ---- QueryApplDetail --------------------------------------------------------

struct NameParts {
  std::string appl, lang, ext;
};

// Application, language and extension of a name: false when a part is
// longer than 5, 2 or 3 characters.
bool split_name(std::string_view n, NameParts& p) {
  std::string* part = &p.appl;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (n[i] == '.' && part != &p.ext) {
      part = &p.ext;
    } else if (part == &p.appl && language_mark(n, i)) {
      part = &p.lang;
    } else if (!(part == &p.appl && n[i] == '_')) {
      *part += n[i];
    }
  }
  return p.appl.size() <= kApplMax && p.lang.size() <= 2 && p.ext.size() <= 3;
}

// Header keys of a database's objects, temporary segments left out: false
// when the walk failed.
bool count_objects(const std::string& db, char letter, int32_t* count) {
  char key[kSegKeyLen + 1] = {};
  key[0] = static_cast<char>(DBIFC_HDR_MARK);
  key[1] = letter;
  std::memset(key + 2, ' ', kSegKeyLen - 2);
  *count = 0;
  for (;;) {
    const int16_t rc = GetKeyND(Server::get().session(), db.c_str(), ">", key, kSegKeyLen);
    if (rc == DBIFC_RC_NOT_FOUND) return true;
    if (rc != 0) return false;
    if (static_cast<uint8_t>(key[0]) != DBIFC_HDR_MARK) return true;
    std::string name(key + 2, kSegKeyLen - 2);
    name.erase(name.find_last_not_of(' ') + 1);
    if (!(key[1] == 'T' && temporary_segment(name))) ++*count;
  }
}

struct Detail {
  const Call& c;
  VADRpAppl& r;
  std::string appl;

  int language(const std::string& lang) {
    for (int i = 0; i < r.languages; ++i)
      if (same_text(r.lang[i], lang)) return i;
    if (r.languages >= VAD_MAX_LANGS) return -1;
    const int i = r.languages++;
    std::memcpy(r.lang[i], upper(lang).data(), lang.size());
    for (int k = 0; k < VAD_LANG_DBS; ++k) {
      r.dbtype[i][k] = VAD_DB_VLM + k;
      r.dbstate[i][k] = VAD_DBSTATE_NONE;
    }
    return i;
  }

  // One database file found: false when the scan ends here.
  bool database(const char* found) {
    NameParts p;
    if (!split_name(found, p)) return true;
    c.tr.detail("Processing appl:%s lang:%s ext:%s", p.appl.c_str(), p.lang.c_str(), p.ext.c_str());
    int64_t size = 0;
    VADDateTime changed{};
    const bool stats = file_stats(path_in(data_dir(), found), &size, &changed);
    if (!stats) c.tr.event("Error @2 getting file stats", errno);
    const int lang = language(p.lang);
    int kind = -1;
    for (int k = 0; k < VAD_LANG_DBS; ++k)
      if (same_text(p.ext, std::array{"VLM", "SEG", "TXS", "ADS"}[k])) kind = k;
    if (kind < 0) return stats;
    if (lang < 0) return true;
    int32_t count = 0;
    const bool counted =
        count_objects(appl + "_" + p.lang + "." + p.ext, kind == 0 ? 'L' : 'T', &count);
    r.dbcount[lang][kind] = counted ? count : 0;
    r.dbstate[lang][kind] = counted ? VAD_DBSTATE_READ : VAD_DBSTATE_UNREADABLE;
    if (stats) r.dbchanged[lang][kind] = changed;
    return counted;
  }

  // A control file that names the application in its initial_appl line.
  bool names_appl(const std::string& path) {
    FILE* f = vsbase::open_stream(path.c_str(), "r");
    if (f == nullptr) return false;
    std::vector<char> line(kCtlLineMax + 1);
    bool found = false;
    while (!found && std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
      CtlLine l;
      found = parse_ctl_line(line.data(), l) && same_text(l.name, "initial_appl") &&
              same_text(l.value, appl);
    }
    std::fclose(f);
    return found;
  }

  bool control_file(const char* found) {
    if (extension(found).size() != 3) return true;
    const std::string path = path_in("", found);
    if (!names_appl(path)) return true;
    int64_t size = 0;
    VADDateTime changed{};
    if (!file_stats(path, &size, &changed)) {
      c.tr.event("Error @3 getting file stats", errno);
      return false;
    }
    ++r.count[VAD_KIND_CTL];
    r.changed[VAD_KIND_CTL] = changed;
    return true;
  }

  void program_files() {
    const std::string files[] = {appl + ".trx", appl + ".tbt", appl + ".st", appl + ".su"};
    for (int k = 0; k < 4; ++k) {
      r.type[k] = k;
      const std::string path = find_file(k == VAD_KIND_ST ? data_dir() : "", files[k]);
      int64_t size = 0;
      if (!path.empty() && file_stats(path, &size, &r.changed[k])) r.count[k] = 1;
    }
    r.type[VAD_KIND_CTL] = VAD_KIND_CTL;
  }
};

Reply query_appl_detail(const Call& c) {
  const std::string appl = text_of(c.take<VADRqAppl>().appl);
  if (!fits(c, sizeof(VADRpAppl))) return {VAD_RC_TOO_MUCH};
  VADRpAppl r{};
  Detail d{c, r, appl};
  d.program_files();
  int32_t rc = 0;
  if (const CS_RC s =
          scan(data_dir() + appl + "_??.*", [&](const char* n) { return d.database(n); });
      s != CS_RC_OK) {
    c.tr.event("Error @2 reading file name(s)", static_cast<int32_t>(s));
    rc = VAD_RC_MALFORMED;
  }
  if (const CS_RC s = scan("*.CTL", [&](const char* n) { return d.control_file(n); });
      s != CS_RC_OK) {
    c.tr.event("Error @3 reading file name(s)", static_cast<int32_t>(s));
    rc = VAD_RC_MALFORMED;
  }
  r.rc = rc;
  std::memcpy(c.data(), &r, sizeof r);
  return {rc, sizeof r};
}

// The application name enters file patterns: letters and digits only.
int32_t plain_appl(const uint8_t* data) {
  const auto* a = reinterpret_cast<const char*>(data);
  const std::size_t n = ::strnlen(a, VAD_APPL_LEN);
  if (n == 0 || n == VAD_APPL_LEN) return VAD_RC_MALFORMED;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isalnum(static_cast<unsigned char>(a[i]))) return VAD_RC_MALFORMED;
  return 0;
}

// ---- Language table, global settings, distribution flags, version -------

Reply query_lang_table(const Call& c) {
  if (!fits(c, kLangReplyLen)) return {VAD_RC_TOO_MUCH};
  const std::string path = find_file("", "TAMDLANG.NME");
  FILE* f = path.empty() ? nullptr : vsbase::open_stream(path.c_str(), "r");
  if (f == nullptr) {
    c.tr.event("Error opening language table", errno);
    return {VAD_RC_MALFORMED};
  }
  std::memset(c.data(), 0, kLangReplyLen);
  char line[kLangLineMax + 1];
  int32_t total = 0, count = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::size_t n = std::strlen(line);
    if (n <= 1 || line[0] == '*') continue;
    ++total;
    if (count >= VAD_MAX_LANGS) continue;
    if (line[n - 1] == '\n') --n;
    std::memcpy(c.data() + sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_LANG_TABLE_W,
                line, std::min<std::size_t>(n, VAD_LANG_TABLE_W - 1));
    ++count;
  }
  std::fclose(f);
  put_at(c, offsetof(VADRpNames, total), total);
  put_at(c, offsetof(VADRpNames, count), count);
  return {0, kLangReplyLen};
}

Reply query_global_info(const Call& c) {
  constexpr std::size_t kSlack = 22;
  if (!fits(c, sizeof(VADRpGlobals) + kSlack)) return {VAD_RC_TOO_MUCH};
  FILE* f = vsbase::open_stream(vsbase::native_path(GPARM_GLOBAL_FILE).c_str(), "r");
  if (f == nullptr) return {VAD_RC_NO_DB};
  std::size_t used = sizeof(VADRpGlobals);
  int32_t count = 0;
  std::vector<char> line(kGlobalLineMax + 1);
  while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
    CtlLine l;
    if (!parse_ctl_line(line.data(), l)) continue;
    const std::size_t size = VAD_CTL_STMT_SIZE(l.value.size());
    if (used + size + kSlack > c.room()) break;
    VADCTLStatement head{};
    std::memcpy(head.name, l.name.data(), l.name.size());
    head.n = static_cast<int32_t>(l.value.size());
    std::memcpy(c.data() + used, &head, sizeof head);
    std::memcpy(c.data() + used + sizeof head, l.value.data(), l.value.size());
    c.data()[used + sizeof head + l.value.size()] = 0;
    used += size;
    ++count;
  }
  std::fclose(f);
  std::memset(c.data() + used, 0, kSlack);
  put_at(c, offsetof(VADRpGlobals, count), count);
  return {0, used + kSlack};
}

// The flags of the request's words: 0 or 490.
int32_t config_flags(const Call& c, CFG_WORKAREA* w, const std::string& words, char* flags) {
  CFG_STMT st{};
  if (GCFG_GetStmt(w, "CFGDIST.CFG", "TYPE=", "DIST", 1, &st) != 0) {
    c.tr.detail("Error trying to find the correct section in file.");
    return VAD_RC_MALFORMED;
  }
  char word[VAD_WORDS_LEN + 1];
  std::size_t at = 0;
  for (int i = 0; i < static_cast<int>(kFlagArea) - 1 && at <= words.size(); ++i) {
    strword(words.c_str(), static_cast<int>(at), word);
    if (word[0] == '\0') break;
    c.tr.detail("Word %d <%s>", i, word);
    CFG_VALUE v{};
    const uint16_t rc = GCFG_GetString(w, st.pszStmt, word, 1, &v);
    if (rc != 0 && rc != kKeywordAbsent) {
      c.tr.detail("Error whilst scanning for string.");
      return VAD_RC_MALFORMED;
    }
    flags[i] = rc == 0 ? 'Y' : 'N';
    at += std::strlen(word) + 1;
  }
  return 0;
}

Reply query_config_info(const Call& c) {
  const std::string words = text_of(c.take<VADRqConfig>().words);
  if (!fits(c, kConfigReplyLen)) return {VAD_RC_TOO_MUCH};
  char flags[kFlagArea] = {};
  CFG_WORKAREA* w = nullptr;
  if (GCFG_Open(nullptr, &w) != 0) {
    c.tr.detail("Error attemping to open Config file.");
    return {VAD_RC_MALFORMED};
  }
  const int32_t rc = config_flags(c, w, words, flags);
  GCFG_Close(w);
  std::memcpy(c.data() + sizeof(int32_t), flags, sizeof flags);
  return {rc, kConfigReplyLen};
}

int32_t number(const std::string& s) {
  return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
}

Reply query_full_version(const Call& c) {
  if (!fits(c, sizeof(VADRpVersion))) return {VAD_RC_TOO_MUCH};
  char text[SYSDATA_OUT_SIZE] = {}, build[SYSDATA_OUT_SIZE] = {};
  GetSysData("CurrentVersion", text);
  GetSysData("BuildLevel", build);
  const std::string v(text, ::strnlen(text, 19));
  const std::size_t first = v.find('.'), last = v.rfind('.');
  VADRpVersion r{};
  if (first == std::string::npos) {
    r.modification = number(v);
  } else if (first == last) {
    r.version = number(v.substr(0, first));
    r.release = number(v.substr(first + 1));
  } else {
    const std::size_t before_last = v.rfind('.', last - 1);
    r.version = number(v.substr(0, first));
    r.release = number(v.substr(before_last + 1, last - before_last - 1));
    r.modification = number(v.substr(last + 1));
  }
  r.build = number(std::string(build, ::strnlen(build, 11)));
  std::memcpy(c.data(), &r, sizeof r);
  return {0, sizeof r};
}

constexpr Field kAppl[] = {{0, VAD_APPL_LEN, Kind::name}};
constexpr Field kWords[] = {{0, VAD_WORDS_LEN, Kind::text}};

constexpr Operation kApplOps[] = {
    {VAD_RQ_QUERY_APPL_INFO, "QueryApplInfo", query_appl_info, {sizeof(VADRqStart), kStartFields}},
    {VAD_RQ_QUERY_APPL_DETAIL,
     "QueryApplDetail",
     query_appl_detail,
     {sizeof(VADRqAppl), kAppl, nullptr, plain_appl}},
    {VAD_RQ_QUERY_LANG_TABLE, "QueryLanguageTable", query_lang_table, {0, {}}},
    {VAD_RQ_QUERY_GLOBAL_INFO, "QueryGlobalInfo", query_global_info, {0, {}}},
    {VAD_RQ_QUERY_CONFIG_INFO, "QueryConfigInfo", query_config_info, {sizeof(VADRqConfig), kWords}},
    {VAD_RQ_QUERY_FULL_VERSION, "QueryFullVersion", query_full_version, {0, {}}},
};

}  // namespace

std::span<const Operation> appl_operations() { return kApplOps; }

}  // namespace appstor
