// Call extension: the caller's call extended to a second party through the
// extension component, completed as a transfer or a referral, released,
// and waited on; the extended call's state in the ext_ variables.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kFailed = 15;
constexpr int16_t kScreenFull = 40;
constexpr uint16_t kAnswerFlag = 1;
constexpr uint16_t kFaxFlag = 2;
constexpr uint16_t kOperatorFlag = 4;

void put_global(const char* name, const std::string& value) {
  create_put_var(name, value.c_str(), 4);
}

const char* connection_word(int16_t type) {
  switch (type) {
    case 1:
      return "PERSON";
    case 2:
      return "ANSWER";
    case 3:
      return "FAX";
    case 4:
      return "OPERATOR";
    default:
      return "NONE";
  }
}

// Copies the valid items of the status; invalid ones leave their variable.
void copy_status(const VA_XSTATUS& st) {
  if (st.contype.valid == 1) put_global("ext_connect_type", connection_word(st.contype.value));
  const struct {
    const VA_XPAIR* pair;
    const char* name;
  } items[] = {{&st.numlines, "ext_num_of_lines"}, {&st.playtoc, "ext_canplayto_c"},
               {&st.hearc, "ext_canhear_c"},       {&st.playtoa, "ext_canplayto_a"},
               {&st.heara, "ext_canhear_a"},       {&st.monhupc, "ext_moncall_hup"},
               {&st.monhupa, "ext_monagent_hup"},  {&st.wheresw, "ext_switched_at"},
               {&st.tranpos, "ext_fulltran_pos"},  {&st.refpos, "ext_referral_pos"},
               {&st.exttrunk, "ext_line2_trunk"},  {&st.extts, "ext_line2_ts"}};
  for (const auto& i : items)
    if (i.pair->valid == 1) put_global(i.name, std::to_string(i.pair->value));
}

// The connection types' flag word: nullopt after "vms0266".
std::optional<uint16_t> connection_flags(const char* v) {
  uint16_t flags = 0;
  int words = 0;
  const std::string_view all(v != nullptr ? v : "");
  bool ok = !all.empty() && all.size() <= 50;
  for (std::size_t at = 0; ok && at < all.size();) {
    const std::size_t end = std::min(all.find_first_of("&+ ", at), all.size());
    const std::string_view w = all.substr(at, end - at);
    const auto is = [&](const char* name) {
      return w.size() == std::strlen(name) && strncasecmp(w.data(), name, w.size()) == 0;
    };
    ok = ++words <= 3 && (is("ANSWER") || is("FAX") || is("OPERATOR"));
    flags |= is("ANSWER") ? kAnswerFlag : is("FAX") ? kFaxFlag : kOperatorFlag;
    at = end + 1;
  }
  if (ok) return flags;
  verbs::log_vms(266, v);
  return std::nullopt;
}

// A word of a table (any case): its value, or nullopt.
struct Word {
  const char* word;
  int16_t value;
};
template <std::size_t N>
std::optional<int16_t> lookup(const char* v, const Word (&table)[N]) {
  for (const Word& w : table)
    if (strcasecmp(v, w.word) == 0) return w.value;
  return std::nullopt;
}

struct Request {
  const char* number = nullptr;
  int16_t screen = kScreenFull;
  int16_t type = 1;
  uint16_t flags = 0;
};

// The number and the connection types (argument `types_at`): false after
// the fault's message.
bool number_and_flags(int16_t count, const char* types, char** args, int16_t types_at,
                      const char* action, Request& r) {
  r.number = verbs::argument(count, types, args, 0);
  bool ok = true;
  if (r.number == nullptr || r.number[0] == '\0') {
    verbs::log_vms(262, action);
    ok = false;
  }
  if (types_at < count) {
    const std::optional<uint16_t> flags =
        connection_flags(verbs::argument(count, types, args, types_at));
    if (!flags) return false;
    r.flags = *flags;
  }
  return ok;
}

// The extension request's answer: -1 connected (the kind in `kind`), else
// the action's result.
int16_t extended(int16_t rc, uint16_t flags, int16_t late_detail, const char*& kind) {
  kind = "PERSON";
  const struct {
    int16_t rc;
    uint16_t flag;
    const char* kind;
    int16_t otherwise;
  } accepted[] = {
      {9, kOperatorFlag, "OPERATOR", 4}, {13, kAnswerFlag, "ANSWER", 5}, {22, kFaxFlag, "FAX", 7}};
  for (const auto& a : accepted) {
    if (rc != a.rc) continue;
    kind = a.kind;
    return (flags & a.flag) != 0 ? -1 : a.otherwise;
  }
  const int16_t detail = rc == -1 ? va_srverrF() : 0;
  if (rc == -1 && detail == late_detail) return 11;
  const struct {
    int16_t rc, detail, result;
  } plain[] = {{0, 0, -1},  {2, 0, 14}, {6, 0, 1},   {7, 0, 2},   {8, 0, 3},
               {12, 0, 13}, {18, 0, 6}, {-1, 14, 8}, {-1, 29, 9}, {-1, 30, 10}};
  for (const auto& p : plain)
    if (p.rc == rc && p.detail == detail) return p.result;
  vmsmverr(rc, detail);
  return kFailed;
}

// Starts the extension: -1 connected (ext_connect_type set), else the result.
int16_t start_call(const Request& r, int16_t late_detail, VA_XSTATUS& st, const char*& kind) {
  const int16_t rc = VAcallXinit(verbs::line(), r.number, r.screen, r.type, r.flags, &st);
  const int16_t result = extended(rc, r.flags, late_detail, kind);
  if (result < 0) put_global("ext_connect_type", kind);
  return result;
}

// The end of a completion request: 0 with the status copied, 14 hang-up,
// the results of the failures the table names, else 15.
struct Ending {
  int16_t rc, detail, result;
};
template <std::size_t N>
int16_t completed(int16_t rc, const VA_XSTATUS& st, const Ending (&endings)[N]) {
  if (rc == 0) {
    copy_status(st);
    return 0;
  }
  if (rc == 2) return 14;
  const int16_t detail = rc == -1 ? va_srverrF() : 0;
  for (const Ending& e : endings)
    if (e.rc == rc && e.detail == detail) return e.result;
  vmsmverr(rc, detail);
  return kFailed;
}

constexpr Ending kCompletion[] = {{12, 0, 13}, {-1, 29, 2}, {-1, 31, 1}};
constexpr Ending kRelease[] = {{-1, 29, 2}, {-1, 31, 1}};
constexpr Ending kNoMore[] = {{0, 0, 0}};  // 0 and 2 only
constexpr Ending kReferral[] = {{-1, 29, 9}, {-1, 48, 10}};

constexpr Word kTypes[] = {{"TRANSFER", 2}, {"REFERRAL", 3}, {"EITHER", 1}};
constexpr Word kScreens[] = {{"NONE", 10}, {"FULL", 40}, {"DIALED", 20}, {"RINGING", 30}};

const char* screening_word(int16_t v) {
  return v == 40 ? "FULL" : v == 20 ? "DIALED" : v == 30 ? "RINGING" : "NONE";
}

}  // namespace

extern "C" {

int16_t Call_Extend_Cfg(int16_t, const char*, char**) {
  VA_XCONFIG c{};
  const int16_t rc = VAcallXconfig(verbs::line(), &c);
  if (rc == 0) {
    const int16_t values[] = {c.num_ext, c.tran, c.ref, c.sw,   c.tran_pos, c.min_scr, c.wpta,
                              c.wha,     c.wptc, c.whc, c.rpta, c.rha,      c.rptc,    c.rhc};
    const char* names[] = {"e_num_ext_lines",  "e_lines_for_tran", "e_lines_for_ref",
                           "e_tran_switch_at", "e_full_tran_pos",  "e_min_tran_scrn",
                           "e_w_canplayto_a",  "e_w_canhear_a",    "e_w_canplayto_c",
                           "e_w_canhear_c",    "e_r_canplayto_a",  "e_r_canhear_a",
                           "e_r_canplayto_c",  "e_r_canhear_c"};
    for (std::size_t i = 0; i < std::size(values); ++i)
      put_global(names[i], i == 5 ? screening_word(values[i]) : std::to_string(values[i]));
    return 0;
  }
  const int16_t detail = rc == -1 ? va_srverrF() : 0;
  if (rc == -1 && detail == 48) return 1;
  if (rc == -1 && detail == 14) return 2;
  vmsmverr(rc, detail);
  return kFailed;
}

int16_t Call_Extend_Init(int16_t count, const char* types, char** args) {
  Request r;
  bool ok = number_and_flags(count, types, args, 2, "Call_Extend_Init", r);
  if (const char* v = verbs::argument(count, types, args, 1); v != nullptr) {
    const std::optional<int16_t> type = lookup(v, kTypes);
    if (!type) verbs::log_vms(263, "Call_Extend_Init");
    ok = ok && type.has_value();
    r.type = type.value_or(1);
  }
  if (!ok) return kFailed;
  VA_XSTATUS st{};
  const char* kind = nullptr;
  if (const int16_t result = start_call(r, 31, st, kind); result >= 0) return result;
  copy_status(st);
  // The accepted kind stands where the status names no connection.
  if (st.contype.valid != 1 || st.contype.value <= 0) put_global("ext_connect_type", kind);
  return 0;
}

int16_t Call_Extend_Tran(int16_t, const char*, char**) {
  VA_XSTATUS st{};
  return completed(VAcallXtran(verbs::line(), &st), st, kCompletion);
}

int16_t Call_Extend_Ref(int16_t, const char*, char**) {
  VA_XSTATUS st{};
  return completed(VAcallXref(verbs::line(), &st), st, kCompletion);
}

int16_t Call_Agent_Rel(int16_t, const char*, char**) {
  VA_XSTATUS st{};
  return completed(VAcallXrelease(verbs::line(), &st), st, kRelease);
}

int16_t Call_Transfer(int16_t count, const char* types, char** args) {
  if (appl_soft_stop != 0) return 12;
  Request r;
  r.type = 2;
  if (!number_and_flags(count, types, args, 2, "Call_Transfer", r)) return kFailed;
  if (count >= 2) {
    const char* v = verbs::argument(count, types, args, 1);
    const std::optional<int16_t> screen =
        v != nullptr ? lookup(v, kScreens) : std::optional<int16_t>();
    if (!screen) {
      if (v == nullptr)
        verbs::log_vms(265);
      else
        verbs::log_vms(264, "Call_Transfer");
      return kFailed;
    }
    r.screen = *screen;
  }
  VA_XSTATUS st{};
  const char* kind = nullptr;
  if (const int16_t result = start_call(r, 32, st, kind); result >= 0) return result;
  return completed(VAcallXtran(verbs::line(), &st), st, kNoMore);
}

int16_t Call_Referral(int16_t count, const char* types, char** args) {
  Request r;
  r.type = 3;
  if (!number_and_flags(count, types, args, 1, "Call_Referral", r)) return kFailed;
  VA_XSTATUS st{};
  const char* kind = nullptr;
  if (const int16_t result = start_call(r, 31, st, kind); result >= 0) return result;
  if (st.contype.valid == 1) put_global("ext_connect_type", connection_word(st.contype.value));
  return completed(VAcallXref(verbs::line(), &st), st, kReferral);
}

int16_t Set_Timeout(int16_t count, const char* types, char** args) {
  const char* v = verbs::argument(count, types, args, 0);
  if (v == nullptr || v[0] == '\0') {
    verbs::log_vms(267);
    return 1;
  }
  const int16_t n = static_cast<int16_t>(std::atoi(v));
  if (n < 0 || (n == 0 && std::strcmp(v, "0") != 0)) return 1;
  const std::string text = v;
  vmssetVLMtimeout(n);
  create_put_var("timeout_value", text.c_str(), 3);
  return 0;
}

int16_t Wait_for_Hang(int16_t, const char*, char**) {
  const int16_t rc = VAwaitHE(verbs::line(), static_cast<uint16_t>(vmsqueryVLMtimeout()));
  if (rc == 0) {
    put_global("ext_connect_type", "NONE");
    put_global("ext_num_of_lines", "0");
    for (const char* name : {"ext_canplayto_a", "ext_canhear_a", "ext_canhear_c", "ext_canplayto_c",
                             "ext_monagent_hup", "ext_moncall_hup"})
      put_global(name, "1");
    return 0;
  }
  if (rc == 2) return 14;
  if (rc == 3) return 1;
  if (rc == 12) return 13;
  vmsmverr(rc, va_srverrF());
  return kFailed;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Call_Extend_Cfg, ACTION_FN);
VS_PLUGIN_EXPORT(Call_Extend_Init, ACTION_FN);
VS_PLUGIN_EXPORT(Call_Extend_Tran, ACTION_FN);
VS_PLUGIN_EXPORT(Call_Extend_Ref, ACTION_FN);
VS_PLUGIN_EXPORT(Call_Agent_Rel, ACTION_FN);
VS_PLUGIN_EXPORT(Call_Transfer, ACTION_FN);
VS_PLUGIN_EXPORT(Call_Referral, ACTION_FN);
VS_PLUGIN_EXPORT(Set_Timeout, ACTION_FN);
VS_PLUGIN_EXPORT(Wait_for_Hang, ACTION_FN);
