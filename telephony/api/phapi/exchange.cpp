// The request exchange: element streams over the session buffer, one
// request and its reply through GSLIB, the common shape of an API call,
// and the attach and detach of components through the control sub-server.
#include <algorithm>
#include <cstring>

#include "gskit.h"
#include "phapi_int.h"
#include "tsdefs.h"

namespace phapi {
namespace {

// The server error word of a refused request: its codes 32 and 33 have
// their own, any other is 49.
constexpr gskit::Outcome kRefusals[] = {
    {gskit::End::refused, 32, 32, 35},
    {gskit::End::refused, 33, 33, 44},
    {gskit::End::refused, gskit::kLow, gskit::kHigh, 49},
};

// Control sub-server elements.
constexpr uint16_t kAttachRepLen = 10;  // instance ... already-attached flag at 8
constexpr uint16_t kDeviceReq = 104;    // ATCHDEVREQ
constexpr uint16_t kDetachCmd = 120;    // CSD_DETACHCMD
constexpr uint16_t kAttachFunction = 1;
constexpr uint16_t kDetachFunction = 2;
constexpr std::size_t kRequirementMax = 119;

}  // namespace

int optional_index(int16_t component) {
  switch (component) {
    case kCompVR:
      return 0;
    case kCompTTS:
      return 1;
    case kCompTDD:
      return 2;
    case kCompADS:
      return 3;
    case kCompFAX:
      return 4;
    case kCompEC:
      return 5;
    case kCompSTI:
      return 6;
    case kCompSTO:
      return 7;
    default:
      return -1;
  }
}

void copy_text(char* out, std::size_t room, const void* text, std::size_t length) {
  if (out == nullptr || room == 0) return;
  const std::size_t n = std::min(length, room - 1);
  if (n != 0) std::memcpy(out, text, n);
  out[n] = '\0';
}

void ElementList::add(uint16_t type, const void* data, uint16_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  data_.emplace_back(type, std::vector<uint8_t>(p, p + length));
}

gskit::Arg ElementList::arg() {
  pieces_.clear();
  for (const auto& [type, bytes] : data_)
    pieces_.push_back({type, bytes.data(), static_cast<uint16_t>(bytes.size())});
  return {pieces_.data(), static_cast<int32_t>(pieces_.size())};
}

// ---- Stream ----------------------------------------------------------------

Stream::~Stream() { close(); }

int16_t Stream::open_reply(uint8_t* buffer, uint16_t length) {
  close();
  if (buffer == nullptr || length < kHeader) return TLDS_RC_END;
  return TLDS_Open(nullptr, &h_, length, buffer, TLDS_READ | TLDS_REPLY_HDR);
}

int16_t Stream::find(uint16_t type, uint16_t mode, uint16_t* length, const uint8_t** data) {
  void* at = nullptr;
  uint16_t len = 0;
  const int16_t rc = TLDS_Find(nullptr, h_, type, mode, nullptr, &len, &at);
  if (rc == TLDS_OK) {
    *data = static_cast<const uint8_t*>(at);
    if (length != nullptr) *length = len;
  }
  return rc;
}

int16_t Stream::close() {
  if (h_ == nullptr) return TLDS_OK;
  const int16_t rc = TLDS_Close(nullptr, h_, nullptr, nullptr);
  h_ = nullptr;
  return rc;
}

// ---- Exchange ----------------------------------------------------------------

bool tlds_failure(int16_t code, int16_t& result, const char* step) {
  result = -1;
  set_srverr(49);
  set_apierr(VA_APIERR_TLDS);
  set_apirc(code);
  trace(-1, "TLD err %d at %s\n", code, step);
  return false;
}

bool exchange(Session& s, int16_t session, int16_t component, int16_t& result, const char* step,
              Refusal* refusal) {
  uint8_t* b = s.buffer;
  put16(b + kTsHeaderAt, 0xFFFF);
  put32(b + kTsHeaderAt + 2, 0);
  put16(b + kTsHeaderAt + 6, 0);
  const uint16_t room = static_cast<uint16_t>(s.length - kTsHeaderAt);
  const uint16_t length = std::min(get16(b + TLDS_REQUEST_LENGTH), room);
  if (trace_dumps()) trace_dump(-1, "ZOZ request", b, std::size_t{length} + kTsHeaderAt);

  const gskit::Answer a = gskit::send({session, kServer, b + kTsHeaderAt}, component, length, room);
  const int16_t rc = a.rc;
  if (rc == 0) {
    // The reply length as the transport counted it, never beyond the buffer:
    // the reply stream is read up to it.
    put16(b + TLDS_REPLY_LENGTH, a.length);
    if (trace_dumps()) trace_dump(-1, "ZOZ response", b, std::size_t{a.length} + kTsHeaderAt);
    return true;
  }
  if (a.end == gskit::End::transport) {
    trace(session, "Request network err %d at %s\n", rc, step);
    set_neterr(rc);
    result = -2;
    return false;
  }
  trace(session, "Request err %d at %s\n", rc, step);
  result = -1;
  set_srverr(gskit::result(kRefusals, a.end, rc, 49));
  set_apierr(VA_APIERR_REFUSED);
  set_apirc(rc);
  set_apisec(a.detail);
  if (refusal != nullptr) {
    refusal->refused = true;
    refusal->code = rc;
  }
  return false;
}

// ---- One API call ------------------------------------------------------------

bool Call::begin_keep_errors() {
  s_ = session_check(session_);
  if (s_ == nullptr) {
    result_ = -2;
    return false;
  }
  return true;
}

bool Call::begin() {
  if (!begin_keep_errors()) return false;
  clear_errors();
  return true;
}

bool put_request(Session& s, const Request& r, std::initializer_list<gskit::Arg> args,
                 int16_t& result, const char* step) {
  if (args.size() > kRequestArgs) return tlds_failure(TLDS_RC_TOO_LONG, result, step);
  uint8_t function[kTsdReqLen];
  put16(function, r.function);
  gskit::Arg all[1 + kRequestArgs] = {static_cast<const void*>(function)};
  std::copy(args.begin(), args.end(), all + 1);
  const std::size_t length = gskit::packed_size(r.row, all);
  if (length > TLDS_MAX_SIZE) return tlds_failure(TLDS_RC_TOO_LONG, result, step);
  if (s.buffer == nullptr || kTsHeaderAt + length > s.length)
    return tlds_failure(TLDS_RC_FULL, result, step);
  put16(s.buffer + TLDS_REQUEST_LENGTH,
        static_cast<uint16_t>(gskit::pack(r.row, all, s.buffer + kTsHeaderAt)));
  return true;
}

bool Call::send(const Request& r, std::initializer_list<gskit::Arg> args, const Steps& steps,
                Refusal* refusal) {
  answered_ = false;
  steps_ = steps;
  stream_.close();
  if (!put_request(*s_, r, args, result_, steps_.req)) return false;
  return answer(r.row.code, r.row.name, refusal);
}

bool Call::answer(int16_t component, const char* step, Refusal* refusal) {
  if (!exchange(*s_, session_, component, result_, step, refusal)) return false;
  if (int16_t rc = stream_.open_reply(s_->buffer, s_->length); rc != TLDS_OK)
    return tlds_failure(rc, result_, steps_.open_resp);
  const uint8_t* ret = need(TSD_RET, 6, steps_.find_ret);
  if (ret == nullptr) return false;
  funrc_ = geti16(ret);
  aux_ = static_cast<int32_t>(get32(ret + 2));
  set_funresp(funrc_);
  set_funaux(aux_);
  answered_ = true;
  return true;
}

const uint8_t* Call::need(uint16_t type, uint16_t min, const char* step, uint16_t* length) {
  const uint8_t* data = nullptr;
  uint16_t len = 0;
  int16_t rc = stream_.find(type, TLDS_FIRST, &len, &data);
  if (rc == TLDS_OK && len < min) rc = TLDS_RC_MALFORMED;
  if (rc != TLDS_OK) {
    tlds_failure(rc, result_, step);
    return nullptr;
  }
  if (length != nullptr) *length = len;
  return data;
}

const uint8_t* Call::optional(uint16_t type, uint16_t min, uint16_t* length) {
  const uint8_t* data = nullptr;
  uint16_t len = 0;
  if (stream_.find(type, TLDS_FIRST, &len, &data) != TLDS_OK || len < min) return nullptr;
  if (length != nullptr) *length = len;
  return data;
}

void Call::fail(int16_t srverr_value, int16_t apierr_value) {
  result_ = -1;
  set_srverr(srverr_value);
  if (apierr_value != 0) set_apierr(apierr_value);
}

void Call::unexpected(const char* what) {
  trace(session_, "%s err %d, aux %ld\n", what, funrc_, static_cast<long>(aux_));
  fail(49, VA_APIERR_FUNRC);
}

void Call::unexpected_trace(const char* format) {
  trace(session_, format, funrc_, static_cast<long>(aux_));
  fail(49, VA_APIERR_FUNRC);
}

void Call::unknown_value(const char* format, int value) {
  trace(session_, format, value);
  fail(49, VA_APIERR_VALUE);
  set_apirc(static_cast<int16_t>(value));
}

bool Call::close_reply() {
  if (int16_t rc = stream_.close(); rc != TLDS_OK && !failed())
    return tlds_failure(rc, result_, "close resp");
  return true;
}

int16_t Call::finish() {
  close_reply();
  trace_exit(session_, name_, result_);
  return result_;
}

// ---- Attach and detach ---------------------------------------------------------

namespace {

// The requirements as ATCHDEVREQ elements: false on a syntax or length
// error (funresp -5, funaux 104, traced).
bool list_requirements(ElementList& out, int16_t session, int16_t component, const char* text) {
  const char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') return true;
    bool syntax = *p == '+';
    const char* end = p;
    while (*end != '\0' && *end != '+') ++end;
    if (syntax || static_cast<std::size_t>(end - p) > kRequirementMax) {
      set_funresp(-5);
      set_funaux(104);
      if (syntax)
        trace(session, "Attach req syntax err, server type %u\n", unsigned(component));
      else
        trace(session, "Attach req length err, server type %u\n", unsigned(component));
      return false;
    }
    const char* last = end;
    while (last > p && last[-1] == ' ') --last;
    const auto n = static_cast<uint16_t>(last - p);
    uint8_t req[2 + kRequirementMax];
    put16(req, n);
    std::memcpy(req + 2, p, n);
    out.add(kDeviceReq, req, static_cast<uint16_t>(2 + n));
    p = *end == '+' ? end + 1 : end;
  }
}

}  // namespace

bool control_request(Session& s, int16_t session, Stream& st, uint16_t function, uint16_t cmd_type,
                     uint16_t cmd_length, const uint8_t* cmd, ElementList& listed, const char* step,
                     int16_t& result, Refusal* refusal, const uint8_t*& ret) {
  const gskit::Field elements[] = {kFunction, element(1, cmd_type, cmd_length), list(2)};
  if (!put_request(s, request(step, kCompControl, function, elements), {cmd, listed.arg()}, result,
                   "append req") ||
      !exchange(s, session, kCompControl, result, step, refusal))
    return false;
  if (int16_t rc = st.open_reply(s.buffer, s.length); rc != TLDS_OK)
    return tlds_failure(rc, result, "open resp");
  uint16_t len = 0;
  int16_t rc = st.find(TSD_RET, TLDS_FIRST, &len, &ret);
  if (rc == TLDS_OK && len < 6) rc = TLDS_RC_MALFORMED;
  if (rc != TLDS_OK) return tlds_failure(rc, result, "find TSD_RET");
  return true;
}

int attach_server(Session& s, int16_t session, int16_t component, const char* requirements) {
  bool ok = false;
  bool already = false;
  Refusal refusal;
  Stream st;
  uint8_t cmd[8];
  put16(cmd, static_cast<uint16_t>(component));
  put16(cmd + 2, 1);
  put16(cmd + 4, 1);
  put16(cmd + 6, 1);
  const uint8_t* ret = nullptr;
  ElementList listed;
  int16_t result = 0;
  if ((requirements == nullptr || list_requirements(listed, session, component, requirements)) &&
      control_request(s, session, st, kAttachFunction, kAttachCmd, sizeof cmd, cmd, listed,
                      "attach server", result, &refusal, ret)) {
    const int16_t funrc = geti16(ret);
    const auto aux = static_cast<int32_t>(get32(ret + 2));
    set_funresp(funrc);
    set_funaux(aux);
    if (funrc != 0) {
      trace(session, "Attach err %d, aux %ld, server type %u\n", funrc, static_cast<long>(aux),
            unsigned(component));
    } else {
      const uint8_t* rep = nullptr;
      uint16_t len = 0;
      int16_t rc = st.find(kAttachRep, TLDS_FIRST, &len, &rep);
      if (rc == TLDS_OK && len < kAttachRepLen) rc = TLDS_RC_MALFORMED;
      if (rc != TLDS_OK) {
        tlds_failure(rc, result, "find CSD_ATCHREP");
      } else {
        already = (get16(rep + 8) & 1) != 0;
        if (const int i = optional_index(component); i >= 0) s.attached[i] = 1;
        ok = true;
      }
    }
  }
  const int r = ok                                      ? (already ? kAlreadyAttached : kAttached)
                : refusal.refused && refusal.code == 32 ? kAttachRefused32
                                                        : kAttachFailed;
  trace(session, "attach_server type %u, result %ld\n", unsigned(component), static_cast<long>(r));
  return r;
}

int detach_server(Session& s, int16_t session, int16_t component) {
  int r = kAttachFailed;
  Refusal refusal;
  Stream st;
  uint8_t cmd[6];
  put16(cmd, static_cast<uint16_t>(component));
  put16(cmd + 2, 0xFFFF);
  put16(cmd + 4, 2);
  const uint8_t* ret = nullptr;
  ElementList none;
  int16_t result = 0;
  if (!control_request(s, session, st, kDetachFunction, kDetachCmd, sizeof cmd, cmd, none,
                       "detach server", result, &refusal, ret)) {
    if (refusal.refused && refusal.code == 32) r = kAttachRefused32;
  } else if (const int16_t funrc = geti16(ret); funrc != 0) {
    trace(session, "Detach server err %d, aux %ld, server type %u\n", funrc,
          static_cast<long>(static_cast<int32_t>(get32(ret + 2))), unsigned(component));
  } else {
    r = kDetached;
    if (const int i = optional_index(component); i >= 0) s.attached[i] = -1;
  }
  trace(session, "detach_server type %u, result %d\n", unsigned(component), r);
  return r;
}

bool implicit_attach(Session& s, int16_t session, int16_t component, const char* requirements,
                     int16_t& result) {
  const int r = attach_server(s, session, component, requirements);
  bool ok = true;
  if (r == kAttachRefused32) {
    ok = false;
    result = -1;
    set_srverr(35);
  } else if (r != kAttached && r != kAlreadyAttached) {
    ok = false;
    result = -1;
    set_srverr(14);
  }
  trace(session, "apiattach type %u, result %d\n", unsigned(component), ok ? 1 : 0);
  return ok;
}

bool implicit_detach(Session& s, int16_t session, int16_t component) {
  const int r = detach_server(s, session, component);
  if (r != kDetached && r != kAttachFailed && r != kAttachRefused32)
    trace(session, "apidetach detach_server rc %d\n", r);
  trace(session, "apidetach type %u, result %d\n", unsigned(component), r == kDetached ? 1 : 0);
  return r == kDetached;
}

bool borrow(Call& call, int16_t component, const char* requirements, bool always, bool& attacher) {
  Session& s = *call.entry();
  const int i = optional_index(component);
  const bool was = i >= 0 && s.attached[i] != -1;
  attacher = false;
  if (!always && was) return true;
  int16_t result = 0;
  if (!implicit_attach(s, call.session(), component, requirements, result)) {
    call.set_result(result);
    return false;
  }
  attacher = !was;
  return true;
}

bool give_back(Call& call, int16_t component) {
  return implicit_detach(*call.entry(), call.session(), component);
}

bool outcome(Call& call, std::span<const Outcome> table, int32_t code) {
  for (const Outcome& o : table) {
    if (o.code != code) continue;
    if (o.note != nullptr) trace(call.session(), "%s", o.note);
    if (o.srverr != 0)
      call.fail(o.srverr, o.apierr);
    else if (o.result != 0)
      call.set_result(o.result);
    return true;
  }
  return false;
}

bool plain_answer(Call& call, const char* what) {
  static constexpr Outcome kAnswers[] = {{-100, 2}, failing(-6, 44)};
  if (call.funrc() == 0) return true;
  if (!outcome(call, kAnswers, call.funrc())) call.unexpected(what);
  return false;
}

}  // namespace phapi
