// Control files (NAME + ".ctl", an application's by its initial_appl) and
// setup files (NAME + ".su") in the installation directory: copied,
// created, deleted, listed, read in pages of value entries, described,
// locked and rewritten from value entries.
#include <cstdlib>

#include "dirscan.h"
#include "files.h"
#include "gparm.h"
#include "server.h"

namespace appstor {

namespace {

constexpr std::size_t kCtlReadMax = 4117;   // characters of a line read
constexpr std::size_t kEntryBytes = 16338;  // entry bytes of one read reply
constexpr std::size_t kEntrySlack = 22;     // zero bytes behind the entries
constexpr int32_t kMaxCtlNames = 1816;
constexpr std::size_t kApplCompared = 5;
constexpr std::size_t kPropText = 32;  // characters of a properties text field

template <std::size_t N>
std::string file_of(const char (&name)[N], const char* ext) {
  return text_of(name) + ext;
}

KeptFile ctl_file(const char (&appl)[VAD_APPL_LEN], const char (&name)[VAD_FILE_LEN]) {
  const std::string file = file_of(name, ".ctl");
  return {kept_path("", file), text_of(appl), file, true};
}

KeptFile su_file(const char (&name)[VAD_FILE_LEN]) {
  const std::string file = file_of(name, ".su");
  return {kept_path("", file), file, {}, false};
}

// ---- Value entries ---------------------------------------------------------

// A name the executors read back as one: 1 to 16 characters, none a blank,
// a control character or '"'.
bool plain_ctl_name(std::string_view n) {
  if (n.empty() || n.size() > kCtlNameMax) return false;
  for (char ch : n) {
    const auto u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u == 0x7F || ch == '"') return false;
  }
  return true;
}

// A value that stays one value of one line: no '"', CR, LF or NUL.
bool plain_ctl_value(std::string_view v) {
  return v.find_first_of(std::string_view("\"\r\n\0", 4)) == v.npos;
}

// The lines of `count` value entries at `at`: 0, 456 for entries beyond
// what arrived, 490 for a name or value that would not read back as it is.
int32_t entry_lines(const Call& c, std::size_t at, int32_t count, std::string& text) {
  const std::size_t length = c.length();
  for (int32_t i = 0; i < count; ++i) {
    if (length < at || length - at < VAD_CTL_STMT_SIZE(0)) return VAD_RC_TOO_MUCH;
    VADCTLStatement head;
    std::memcpy(&head, c.data() + at, sizeof head);
    if (head.n < 0) return VAD_RC_MALFORMED;
    const auto n = static_cast<std::size_t>(head.n);
    if (length - at - VAD_CTL_STMT_SIZE(0) < n) return VAD_RC_TOO_MUCH;
    const std::string_view name(head.name, ::strnlen(head.name, sizeof head.name));
    const std::string_view value(reinterpret_cast<const char*>(c.data()) + at + sizeof head, n);
    if (!plain_ctl_name(name) || !plain_ctl_value(value)) return VAD_RC_MALFORMED;
    text += ctl_line(name, value);
    at += VAD_CTL_STMT_SIZE(n);
  }
  return 0;
}

Reply set_values(const Call& c, const KeptFile& f, std::size_t head, int32_t append,
                 int32_t count) {
  std::string text;
  if (const int32_t rc = entry_lines(c, head, count, text); rc != 0) return {rc};
  return {write_kept(c, f, append != 0, text)};
}

// ---- Reading ---------------------------------------------------------------

// The value entries of a control or setup file from line `first` (from 1).
Reply read_values(const Call& c, const std::string& path, int32_t first) {
  std::string text;
  if (!read_whole(path, text)) return {VAD_RC_NO_DB};
  if (!fits(c, sizeof(VADRpStmts))) return {VAD_RC_TOO_MUCH};
  const std::size_t limit = std::min(kEntryBytes, c.room() - sizeof(VADRpStmts));
  std::size_t used = 0;
  int32_t count = 0, next = 0, number = 0;
  bool marked = false;
  for (std::size_t at = 0; at < text.size(); ++number) {
    const std::string_view line = line_at(text, at, kCtlReadMax);
    at += line.size();
    if (number + 1 < first) continue;
    CtlLine l;
    if (!parse_ctl_line(line, l)) {
      marked = true;
      continue;
    }
    const std::size_t size = VAD_CTL_STMT_SIZE(l.value.size());
    if (used + size > limit) {
      next = number + 1;
      break;
    }
    VADCTLStatement head{};
    std::memcpy(head.name, l.name.data(), l.name.size());
    head.n = static_cast<int32_t>(l.value.size());
    uint8_t* out = c.data() + sizeof(VADRpStmts) + used;
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + sizeof head, l.value.data(), l.value.size());
    out[sizeof head + l.value.size()] = 0;
    used += size;
    ++count;
  }
  put_at(c, offsetof(VADRpStmts, restart), next);
  put_at(c, offsetof(VADRpStmts, count), count);
  const std::size_t length = std::min(sizeof(VADRpStmts) + used + kEntrySlack, c.room());
  std::memset(c.data() + sizeof(VADRpStmts) + used, 0, length - sizeof(VADRpStmts) - used);
  return {marked || text.empty() ? VAD_RC_UNUSABLE : 0, length, true};
}

// ---- Control files -----------------------------------------------------------

Reply copy_ctl(const Call& c) {
  const auto rq = c.take<VADRqCTLCopy>();
  const std::string appl = text_of(rq.target_appl);
  return {copy_kept(c, ctl_file(rq.appl, rq.name), ctl_file(rq.target_appl, rq.target_name),
                    rq.options, [&appl](std::string_view line, std::string& out) {
                      CtlLine l;
                      if (!parse_ctl_line(line, l) || !same_text(l.name, "initial_appl"))
                        return false;
                      out = ctl_line(l.name, appl);
                      return true;
                    })};
}

Reply create_ctl(const Call& c) {
  const auto rq = c.take<VADRqCTL>();
  return {create_kept(c, ctl_file(rq.appl, rq.name))};
}

Reply delete_ctl(const Call& c) {
  const auto rq = c.take<VADRqCTL>();
  return {delete_kept(c, ctl_file(rq.appl, rq.name))};
}

Reply query_ctl(const Call& c) {
  const auto rq = c.take<VADRqCTLValue>();
  return read_values(c, ctl_file(rq.appl, rq.name).path, rq.value);
}

Reply query_ctl_info(const Call& c) {
  const auto rq = c.take<VADRqApplValue>();
  const std::string appl = text_of(rq.appl);
  if (!fits(c, sizeof(VADRpNames))) return {VAD_RC_TOO_MUCH};
  int32_t total = 0, count = 0;
  const CS_RC s = scan("*.ctl", [&](const char* found) {
    if (extension(found).size() != 3) return true;
    char initial[kApplCompared + 1] = {};
    getgparm(path_in("", found).c_str(), "initial_appl", initial, kApplCompared);
    if (!same_text(initial, appl)) return true;
    ++total;
    const std::size_t at = sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_CTL_NAME_W;
    if (count >= kMaxCtlNames || total <= rq.value || at + VAD_CTL_NAME_W > c.room()) return true;
    char slot[VAD_CTL_NAME_W] = {};
    std::memcpy(slot, found, std::min(std::strcspn(found, "."), sizeof slot - 1));
    std::memcpy(c.data() + at, slot, sizeof slot);
    ++count;
    return true;
  });
  if (s != CS_RC_OK) {
    c.tr.event("Error @2 reading file name(s)", static_cast<int32_t>(s));
    return {VAD_RC_MALFORMED};
  }
  put_at(c, offsetof(VADRpNames, total), total);
  put_at(c, offsetof(VADRpNames, count), count);
  return {0, sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_CTL_NAME_W};
}

Reply query_ctl_list(const Call& c) {
  const auto rq = c.take<VADRqApplValue>();
  return {Server::get().locks().get(text_of(rq.appl), {}, rq.value, false, c.owner, c.tr)};
}

template <std::size_t N>
void set_prop_text(char (&field)[N], std::string_view v) {
  std::memset(field, 0, N);
  std::memcpy(field, v.data(), std::min(v.size(), std::min(kPropText, N - 1)));
}

Reply query_ctl_props(const Call& c) {
  const auto rq = c.take<VADRqCTLValue>();
  const KeptFile f = ctl_file(rq.appl, rq.name);
  return describe_kept(c, f, rq.value, [&](int64_t, const VADDateTime& changed) -> Reply {
    if (!fits(c, sizeof(VADRpCTLP))) return {VAD_RC_TOO_MUCH};
    std::string text;
    if (!read_whole(f.path, text)) {
      c.tr.event("Error opening file @2. Errno", errno);
      return {VAD_RC_NO_DB};
    }
    VADRpCTLP r{};
    r.changed = changed;
    r.props.voice_line = -2;
    for (std::size_t at = 0; at < text.size();) {
      const std::string_view line = line_at(text, at, kCtlReadMax);
      at += line.size();
      CtlLine l;
      if (!parse_ctl_line(line, l)) continue;
      if (same_text(l.name, "initial_appl")) set_prop_text(r.props.initial_appl, l.value);
      if (same_text(l.name, "voice_language")) set_prop_text(r.props.voice_language, l.value);
      if (same_text(l.name, "voice_line"))
        r.props.voice_line = static_cast<int32_t>(std::atoi(std::string(l.value).c_str()));
    }
    std::memcpy(c.data(), &r, sizeof r);
    return {0, sizeof r};
  });
}

Reply set_ctl(const Call& c) {
  const auto rq = c.take<VADRqCTLSet>();
  return set_values(c, ctl_file(rq.appl, rq.name), sizeof rq, rq.first, rq.count);
}

// ---- Setup files ---------------------------------------------------------------

Reply copy_su(const Call& c) {
  const auto rq = c.take<VADRqFileCopy>();
  return {copy_kept(c, su_file(rq.name), su_file(rq.target), rq.options)};
}

Reply create_su(const Call& c) { return {create_kept(c, su_file(c.take<VADRqFile>().name))}; }
Reply delete_su(const Call& c) { return {delete_kept(c, su_file(c.take<VADRqFile>().name))}; }

Reply query_su(const Call& c) {
  const auto rq = c.take<VADRqFileValue>();
  return read_values(c, su_file(rq.name).path, rq.value);
}

Reply query_su_props(const Call& c) {
  const auto rq = c.take<VADRqFileValue>();
  return describe_kept(c, su_file(rq.name), rq.value,
                       [&](int64_t, const VADDateTime& changed) { return time_reply(c, changed); });
}

Reply set_su(const Call& c) {
  const auto rq = c.take<VADRqFileSet>();
  return set_values(c, su_file(rq.name), sizeof rq, rq.first, rq.count);
}

// ---- Forms -------------------------------------------------------------------

constexpr Field kCtlCopy[] = {{0, VAD_APPL_LEN, Kind::name},
                              {6, VAD_FILE_LEN, Kind::short_name},
                              {15, VAD_APPL_LEN, Kind::name},
                              {21, VAD_FILE_LEN, Kind::short_name},
                              {30, 0, Kind::index, 1}};
constexpr Field kCtl[] = {{0, VAD_APPL_LEN, Kind::name}, {6, VAD_FILE_LEN, Kind::short_name}};
constexpr Field kCtlValue[] = {{0, VAD_APPL_LEN, Kind::name},
                               {6, VAD_FILE_LEN, Kind::short_name},
                               {15, 0, Kind::index, INT32_MAX}};
constexpr Field kCtlSet[] = {{0, VAD_APPL_LEN, Kind::name},
                             {6, VAD_FILE_LEN, Kind::short_name},
                             {19, 0, Kind::index, INT32_MAX}};
constexpr Field kApplValue[] = {{0, VAD_APPL_LEN, Kind::name}, {6, 0, Kind::index, INT32_MAX}};
constexpr Field kApplAccess[] = {{0, VAD_APPL_LEN, Kind::name}};
constexpr Field kCtlAccess[] = {{0, VAD_APPL_LEN, Kind::name}, {6, VAD_FILE_LEN, Kind::short_name}};

constexpr Operation kCtlOps[] = {
    {VAD_RQ_COPY_CTL, "CopyCTL", copy_ctl, {sizeof(VADRqCTLCopy), kCtlCopy}},
    {VAD_RQ_CREATE_CTL, "CreateCTL", create_ctl, {sizeof(VADRqCTL), kCtl}},
    {VAD_RQ_DELETE_CTL, "DeleteCTL", delete_ctl, {sizeof(VADRqCTL), kCtl}},
    {VAD_RQ_QUERY_CTL, "QueryCTL", query_ctl, {sizeof(VADRqCTLValue), kCtlValue}},
    {VAD_RQ_QUERY_CTL_INFO, "QueryCTLInfo", query_ctl_info, {sizeof(VADRqApplValue), kApplValue}},
    {VAD_RQ_QUERY_CTL_LIST, "QueryCTLList", query_ctl_list, {sizeof(VADRqApplValue), kApplAccess}},
    {VAD_RQ_QUERY_CTL_PROPS,
     "QueryCTLProperties",
     query_ctl_props,
     {sizeof(VADRqCTLValue), kCtlAccess}},
    {VAD_RQ_SET_CTL, "SetCTL", set_ctl, {sizeof(VADRqCTLSet), kCtlSet}},
    {VAD_RQ_COPY_SU, "CopySU", copy_su, {sizeof(VADRqFileCopy), kFileCopyFields}},
    {VAD_RQ_CREATE_SU, "CreateSUDB", create_su, {sizeof(VADRqFile), kFileFields}},
    {VAD_RQ_DELETE_SU, "DeleteSU", delete_su, {sizeof(VADRqFile), kFileFields}},
    {VAD_RQ_QUERY_SU, "QuerySU", query_su, {sizeof(VADRqFileValue), kFileValueFields}},
    {VAD_RQ_QUERY_SU_PROPS,
     "QuerySUProperties",
     query_su_props,
     {sizeof(VADRqFileValue), kFileFields}},
    {VAD_RQ_SET_SU, "SetSU", set_su, {sizeof(VADRqFileSet), kFileSetFields}},
};

}  // namespace

std::span<const Operation> ctl_operations() { return kCtlOps; }

}  // namespace appstor
