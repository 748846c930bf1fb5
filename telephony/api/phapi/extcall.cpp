// Extended calls and timeslot routing on the session's line (component 5):
// extend a call to a third party and transfer, refer or release it, the
// line's extension configuration, listening to another bus timeslot, and
// the line's details.
#include <cstring>
#include <string>
#include <vector>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kXConfig = 10;
constexpr uint16_t kXInit = 11;
constexpr uint16_t kXTran = 12;
constexpr uint16_t kXRef = 13;
constexpr uint16_t kXRelease = 14;
constexpr uint16_t kListen = 15;
constexpr uint16_t kUnlisten = 16;
constexpr uint16_t kInfo = 17;

constexpr uint16_t kConfigRep = 231;  // configuration (NIFD_EXTINITREP)
constexpr uint16_t kConfigLen = 58;   // fields read up to the u32 at 54
constexpr uint16_t kXInitCmd = 240;
constexpr uint16_t kXInitRep = 241;  // NIFD_EXTINITREP
constexpr uint16_t kPartyC = 242;
constexpr uint16_t kPartyA = 243;
constexpr uint16_t kExtTrunk = 244;
constexpr uint16_t kExtDetails = 245;
constexpr uint16_t kListenCmd = 250;
constexpr uint16_t kDetailsRep = 260;  // NIFD_GETDETAILSRESP
constexpr uint16_t kDetailsLen = 94;

constexpr gskit::Field kXInitE[] = {kFunction, element(1, kXInitCmd)};
constexpr gskit::Field kListenE[] = {kFunction, element(1, kListenCmd, 4)};
constexpr Request kXInitReq = request("extcall init", kCompNIF, kXInit, kXInitE);
constexpr Request kXConfigReq = request("extcall cfg", kCompNIF, kXConfig, kFunctionOnly);
constexpr Request kListenReq = request("listen", kCompNIF, kListen, kListenE);
constexpr Request kUnlistenReq = request("unlisten", kCompNIF, kUnlisten, kFunctionOnly);
constexpr Request kInfoReq = request("getinfo", kCompNIF, kInfo, kFunctionOnly);

void set(VA_XPAIR& p, int v) {
  p.valid = 1;
  p.value = static_cast<int16_t>(v);
}

void clear_valid(VA_XSTATUS* st) {
  for (VA_XPAIR* p : {&st->contype, &st->numlines, &st->playtoc, &st->hearc, &st->playtoa,
                      &st->heara, &st->monhupc, &st->monhupa, &st->wheresw, &st->tranpos,
                      &st->refpos, &st->exttrunk, &st->extts})
    p->valid = 0;
}

// Fills the pairs of elements 242 to 245 that the reply carries.
void status_fill(Call& call, VA_XSTATUS* st) {
  if (const uint8_t* d = call.optional(kPartyC, 12)) {
    set(st->hearc, get32(d) != 0);
    set(st->playtoc, get32(d + 4) != 0);
    set(st->monhupc, get32(d + 8) != 0);
  }
  if (const uint8_t* d = call.optional(kPartyA, 12)) {
    set(st->heara, get32(d) != 0);
    set(st->playtoa, get32(d + 4) != 0);
    set(st->monhupa, get32(d + 8) != 0);
  }
  if (const uint8_t* d = call.optional(kExtTrunk, 6)) {
    set(st->exttrunk, get16(d + 2));
    set(st->extts, get16(d + 4));
  }
  if (const uint8_t* d = call.optional(kExtDetails, 8)) {
    set(st->numlines, get16(d));
    const uint16_t w = get16(d + 2);
    set(st->wheresw, w == 0 ? -1 : w <= 3 ? w : 9999);
    set(st->tranpos, d[4] & 1);
    set(st->refpos, (get32(d + 4) >> 4) & 1);
  }
}

void set_contype(int16_t session, VA_XSTATUS* st, int value) {
  set(st->contype, value);
  trace(session, "  pstatus->contype.value=%d\n", st->contype.value);
  trace(session, "  pstatus->contype.valid=%d\n", st->contype.valid);
}

// Four lines of the status record's fields.
void status_dump(const VA_XSTATUS* st) {
  if (!trace_on()) return;
  struct Field {
    const VA_XPAIR* p;
    const char* name;  // "    name = "
    const char* invalid;
  };
  const std::vector<std::vector<Field>> lines = {
      {{&st->contype, "    contype = ", "    contype invalid"},
       {&st->numlines, "    numlines = ", "    numlines invalid"},
       {&st->playtoc, "    playtoc = ", "    playtoc  invalid"},
       {&st->hearc, "    hearc = ", "    hearc invalid"},
       {&st->playtoa, "    playtoa = ", "    playtoa invalid"},
       {&st->heara, "    heara = ", "    heara invalid"}},
      {{&st->monhupc, "    monhupc = ", "    monhupc invalid"},
       {&st->monhupa, "    monhupa = ", "    monhupa invalid"},
       {&st->wheresw, "    wheresw = ", "    wheresw invalid"}},
      {{&st->tranpos, "    tranpos = ", "    tranpos invalid"},
       {&st->refpos, "    refpos = ", "    refpos invalid"}},
      {{&st->exttrunk, "    exttrunk = ", "    exttrunk invalid"},
       {&st->extts, "    extts = ", "    extts invalid"}},
  };
  for (const auto& fields : lines) {
    std::string line;
    for (const Field& f : fields)
      line += f.p->valid != 0 ? f.name + std::to_string(f.p->value) : std::string(f.invalid);
    trace(-1, "%s\n", line.c_str());
  }
}

// The extended call's command: screening, final state, the pairs asked
// for, then the number.
std::string xinit_command(const char* number, std::size_t n, int16_t screen, int16_t final_state,
                          uint16_t mask) {
  static constexpr uint16_t kFinal[] = {0, 0, 2, 1};
  const uint16_t valid =
      static_cast<uint16_t>(1 | ((mask & 1) ? 4 : 0) | ((mask & 2) ? 8 : 0) | ((mask & 4) ? 2 : 0));
  std::string cmd(12, '\0');
  auto* c = reinterpret_cast<uint8_t*>(cmd.data());
  put16(c, 100);
  put16(c + 2, 0);
  put16(c + 4, static_cast<uint16_t>(screen));
  put16(c + 6, kFinal[final_state]);
  put16(c + 8, valid);
  put16(c + 10, static_cast<uint16_t>(n));
  cmd.append(number, n);
  return cmd;
}

// A connection's type by the reply's second word: the contype value.
struct Contype {
  uint16_t second;
  int value;
  const char* note;
};
constexpr Contype kContypes[] = {{1, 1, " contype=EXTCON_PERSON\n"},
                                 {2, 4, " contype=EXTCON_OPERATOR\n"},
                                 {4, 2, " contype=EXTCON_ANSWER\n"},
                                 {8, 3, " contype=EXTCON_FAX\n"},
                                 {3, 3, nullptr},
                                 {5, 5, nullptr},
                                 {6, 6, nullptr},
                                 {7, 7, nullptr}};

// The call's result from the extended call's reply: whether the status
// pairs are filled; a good connection's type in *contype.
bool xinit_reply(Call& call, int* contype) {
  static constexpr Outcome kCallres[] = {{2, 6}, {3, 7}, {4, 8}, {5, 18}, {7, 12}};
  static constexpr Outcome kInvalid[] = {{2, 9}, {4, 13, 0, 0, "set apiret=VARANSM\n"}, {8, 22}};
  const int16_t session = call.session();
  const uint8_t* rep = call.need(kXInitRep, 4, "find NIFD_EXTINITREP");
  if (rep == nullptr) return true;
  const uint16_t second = get16(rep + 2);
  const uint16_t callres = get16(rep);
  if (callres == 1) {
    trace(session, "good connection. sAPIRET=VARGOOD\n");
    for (const Contype& t : kContypes) {
      if (t.second != second) continue;
      if (t.note != nullptr) trace(session, "%s", t.note);
      *contype = t.value;
    }
    return true;
  }
  if (callres == 6) {
    if (outcome(call, kInvalid, second)) return true;
    trace(session, "ext call init invalid invcon answer type %d\n", second);
  } else {
    if (outcome(call, kCallres, callres)) return true;
    trace(session, "ext call init invalid callres %d\n", callres);
  }
  call.fail(49, VA_APIERR_FUNRC);
  return false;
}

// The call's result from the server's answer: whether the status pairs
// are filled.
bool xinit_answer(Call& call, int* contype) {
  static constexpr Outcome kAnswers[] = {
      {80, 2},         failing(82, 29),
      failing(84, 14), failing(85, 30),
      failing(86, 31), failing(87, 32),
      failing(-6, 44), failing(-1, 48, 0, "ext call init not implemented by NIF\n")};
  if (call.funrc() == 0) return xinit_reply(call, contype);
  if (outcome(call, kAnswers, call.funrc())) return call.funrc() != -1;
  trace(call.session(), "ext call init resp err %d, aux %ld\n", call.funrc(),
        static_cast<long>(call.aux()));
  call.fail(49, VA_APIERR_FUNRC);
  return false;
}

// Transfer, referral and release: one family.
struct Family {
  const char* name;
  uint16_t function;
  const char* step;
  const char* not_implemented;
  const char* err;
  bool contype;  // contype set to -1 (valid)
};

int16_t extend(int16_t session, VA_XSTATUS* status, const Family& f) {
  Call call(session, f.name);
  trace(session, "%s buffer=%p\n", f.name, static_cast<void*>(status));
  if (!call.begin()) return call.finish();
  if (status != nullptr) clear_valid(status);
  if (call.send(request(f.step, kCompNIF, f.function, kFunctionOnly))) {
    static constexpr Outcome kAnswers[] = {
        {0}, {80, 2}, {81, 12}, failing(82, 29), failing(83, 31), failing(-6, 44)};
    bool fill = true;
    if (call.funrc() == -1) {
      trace(session, "%s", f.not_implemented);
      call.fail(48);
      fill = false;
    } else if (!outcome(call, kAnswers, call.funrc())) {
      // A code the call does not know is a failure.
      call.unexpected(f.err);
    }
    if (fill && status != nullptr) {
      status_fill(call, status);
      if (f.contype) set_contype(session, status, -1);
    }
  }
  const int16_t result = call.finish();
  if (status != nullptr) status_dump(status);
  return result;
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAcallXinit(int16_t session, const char* number, int16_t screen, int16_t final_state,
                    uint16_t mask, VA_XSTATUS* status) {
  Call call(session, "VAcallXinit");
  trace(session, "VAcallXinit num=%s, screen=%d\n", number, screen);
  trace(session, "    final_state=%d, valid=%X, status addr=%p\n", final_state, unsigned(mask),
        static_cast<void*>(status));
  if (!call.begin()) return call.finish();
  if (status != nullptr) clear_valid(status);
  const std::size_t n = number != nullptr ? strnlen(number, TLDS_MAX_SIZE) : 0;
  if (n == 0 || (screen != 10 && screen != 20 && screen != 30 && screen != 40) || final_state < 1 ||
      final_state > 3 || (mask & ~7u) != 0 || status == nullptr) {
    call.fail(12, VA_APIERR_ARG);
    const int16_t result = call.finish();
    if (status != nullptr) status_dump(status);
    return result;
  }
  const std::string cmd = xinit_command(number, n, screen, final_state, mask);
  if (cmd.size() > TLDS_MAX_SIZE) {
    call.tlds(TLDS_RC_TOO_LONG, "append cmd");
  } else if (call.send(kXInitReq, {{cmd.data(), static_cast<int32_t>(cmd.size())}})) {
    int contype = -1;
    if (xinit_answer(call, &contype)) {
      status_fill(call, status);
      set_contype(session, status, contype);
    }
  }
  const int16_t result = call.finish();
  status_dump(status);
  return result;
}

int16_t VAcallXtran(int16_t session, VA_XSTATUS* status) {
  return extend(session, status,
                {"VAcallXtran", kXTran, "extend tran", "ext call tran not implemented by NIF\n",
                 "ext call tran", true});
}

int16_t VAcallXref(int16_t session, VA_XSTATUS* status) {
  return extend(session, status,
                {"VAcallXref", kXRef, "extend ref", "ext call ref not implemented by NIF\n",
                 "ext call ref", false});
}

int16_t VAcallXrelease(int16_t session, VA_XSTATUS* status) {
  return extend(session, status,
                {"VAcallXrelease", kXRelease, "extend release",
                 "ext call release not implemented by NIF\n", "ext call release", true});
}

int16_t VAcallXconfig(int16_t session, VA_XCONFIG* config) {
  Call call(session, "VAcallXconfig");
  trace(session, "VAcallXconfig buffer=%p\n", static_cast<void*>(config));
  if (call.begin()) {
    if (config == nullptr) {
      call.fail(12, VA_APIERR_ARG);
    } else if (call.send(kXConfigReq)) {
      static constexpr Outcome kAnswers[] = {
          failing(84, 14), failing(-6, 44),
          failing(-1, 48, 0, "ext call cfg not implemented by NIF\n")};
      if (call.funrc() == 0) {
        if (const uint8_t* d = call.need(kConfigRep, kConfigLen, "find NIFD_EXTINITREP")) {
          config->num_ext = geti16(d);
          config->tran = geti16(d + 2);
          config->ref = geti16(d + 4);
          if (const uint16_t sw = get16(d + 6); sw <= 3)
            config->sw = static_cast<int16_t>(sw == 0 ? -1 : sw);
          config->tran_pos = d[8] & 1;
          config->min_scr = geti16(d + 12);
          config->wpta = get32(d + 30) != 0;
          config->wha = get32(d + 26) != 0;
          config->wptc = get32(d + 18) != 0;
          config->whc = get32(d + 14) != 0;
          config->rpta = get32(d + 54) != 0;
          config->rha = get32(d + 50) != 0;
          config->rptc = get32(d + 42) != 0;
          config->rhc = get32(d + 38) != 0;
        }
      } else if (!outcome(call, kAnswers, call.funrc())) {
        // A code the call does not know is a failure; the record stays.
        call.unexpected("ext call cfg");
      }
    }
  }
  const int16_t result = call.finish();
  if (config != nullptr) {
    trace(session, "    num ext=%d tran=%d ref=%d sw=%d tran pos=%d min scr=%d\n", config->num_ext,
          config->tran, config->ref, config->sw, config->tran_pos, config->min_scr);
    trace(session, "    wpta=%d wha=%d wptc=%d whc=%d rpta=%d rha=%d rptc=%d rhc=%d\n",
          config->wpta, config->wha, config->wptc, config->whc, config->rpta, config->rha,
          config->rptc, config->rhc);
  }
  return result;
}

int16_t VAlisten(int16_t session, int32_t timeslot) {
  Call call(session, "VAlisten");
  trace(session, "VAlisten ts=%d\n", timeslot);
  uint8_t cmd[4];
  put32(cmd, static_cast<uint32_t>(timeslot));
  if (call.begin() && call.send(kListenReq, {cmd})) {
    if (call.funrc() == -6) {
      call.fail(44);
    } else if (call.funrc() != 0) {
      trace(session, "listen err %d, aux %ld\n", call.funrc(), static_cast<long>(call.aux()));
      call.fail(1);
    }
  }
  return call.finish();
}

int16_t VAunlisten(int16_t session) {
  Call call(session, "VAunlisten");
  trace(session, "VAunlisten\n");
  if (call.begin() && call.send(kUnlistenReq)) {
    if (call.funrc() == -6) {
      call.fail(44);
    } else if (call.funrc() != 0) {
      trace(session, "unlisten err %d, aux %ld\n", call.funrc(), static_cast<long>(call.aux()));
      call.fail(1);
    }
  }
  return call.finish();
}

int16_t VAinfo(int16_t session, int16_t what, VA_LINEINFO* info) {
  Call call(session, "VAinfo");
  trace(session, "VAinfo what=%d, pdata=%p\n", what, static_cast<void*>(info));
  if (!call.begin()) return call.finish();
  if (what != 1 || info == nullptr) {
    call.fail(12);
    return call.finish();
  }
  if (!call.send(kInfoReq)) return call.finish();
  if (call.funrc() == 0) {
    if (const uint8_t* d = call.need(kDetailsRep, kDetailsLen, "find NIFD_GETDETAILSRESP")) {
      copy_text(info->name, VA_INFO_NAME, d,
                strnlen(reinterpret_cast<const char*>(d), VA_INFO_NAME));
      int32_t* words[] = {&info->type,   &info->bus,      &info->sample,
                          &info->net_ts, &info->voice_ts, &info->extra};
      for (int i = 0; i < 6; ++i) *words[i] = static_cast<int32_t>(get32(d + VA_INFO_NAME + 4 * i));
      const auto* text = reinterpret_cast<const char*>(d + VA_INFO_NAME + 24);
      copy_text(info->text, VA_INFO_TEXT, text, strnlen(text, VA_INFO_TEXT));
      trace(session, "  basic NIF, name=%s, type=%d, bus=%d, sample=%d, netts=%d, vcets=%d\n",
            info->name, info->type, info->bus, info->sample, info->net_ts, info->voice_ts);
    }
  } else if (call.funrc() == -6) {
    call.fail(44);
  } else {
    trace(session, "getinfo err %d, aux %ld\n", call.funrc(), static_cast<long>(call.aux()));
    call.fail(1);
  }
  return call.finish();
}

}  // extern "C"
