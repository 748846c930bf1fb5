// The sub-server harnesses' Telephony Server: a host booted inside the
// harness from its configuration, whose instances run the sub-server
// frame's loop on their own threads. An input goes to an instance as the
// node's host forwards a client's request (the element stream behind the
// TS header, first element TSD_REQ with the function) and the harness waits
// for the instance's answer; an answer that never comes is a finding.
// Seeds are the requests the client API itself builds, kept by a transport
// of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz_seeds.h"
#include "gsseam.h"
#include "lctl.h"
#include "phapi.h"
#include "phapi_int.h"
#include "phboot.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "scramble.h"
#include "tagsrv.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"

namespace fuzzsubsrv {

using fuzzseeds::Bytes;

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The longest an instance may take to answer a request.
constexpr int32_t kAnswerWait = 30000;

// libFuzzer's leak check after an input whose allocations and frees do
// not match costs six times the input here: an instance thread may still
// hold its reply when the answer has come. The check stays for the end of
// the run (LeakSanitizer at exit); the harness's LLVMFuzzerInitialize
// passes its arguments through this first.
inline void leaks_at_exit(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char flag[] = "-detect_leaks=0";
  args.assign(*argv, *argv + *argc);
  for (char* a : args)
    if (std::strncmp(a, "-detect_leaks=", 14) == 0) return;
  args.insert(args.begin() + 1, flag);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

// ---- element streams ------------------------------------------------------------

template <typename T>
Bytes raw(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

inline void element(Bytes& b, uint16_t type, const Bytes& data) {
  const auto len = static_cast<uint16_t>(data.size());
  for (uint16_t w : {type, len}) {
    b.push_back(static_cast<uint8_t>(w));
    b.push_back(static_cast<uint8_t>(w >> 8));
  }
  b.insert(b.end(), data.begin(), data.end());
}

using Elements = std::vector<std::pair<uint16_t, Bytes>>;

// A request stream: TSD_REQ (or `first`) with the function, then the
// elements.
inline Bytes request(uint16_t function, const Elements& elements, uint16_t first = TSD_REQ) {
  Bytes b;
  element(b, first, raw(function));
  for (const auto& [type, data] : elements) element(b, type, data);
  return b;
}

// Whether the host would forward `data` as a client's request: a first
// element `first` whose function lies inside the message.
inline bool forwarded(const uint8_t* data, size_t size, uint16_t first = TSD_REQ) {
  if (size < TLDS_ELEMENT_HEAD + 2 || size > MSG_MAX_LENGTH) return false;
  uint16_t type = 0, len = 0;
  std::memcpy(&type, data, 2);
  std::memcpy(&len, data + 2, 2);
  return type == first && len >= 2 && len <= size - TLDS_ELEMENT_HEAD;
}

// The answer's first element: `type` with at least the result and
// auxiliary words (TSD_RET_DATA, zero-filled past them). False when the
// answer does not start so.
inline bool answer_of(const Bytes& reply, TSD_RET_DATA* ret, uint16_t type = TSD_RET) {
  *ret = TSD_RET_DATA{};
  if (reply.size() < TLDS_ELEMENT_HEAD + 6) return false;
  uint16_t t = 0, len = 0;
  std::memcpy(&t, reply.data(), 2);
  std::memcpy(&len, reply.data() + 2, 2);
  if (t != type || len < 6 || len > reply.size() - TLDS_ELEMENT_HEAD) return false;
  std::memcpy(ret, reply.data() + TLDS_ELEMENT_HEAD, std::min<size_t>(len, sizeof *ret));
  return true;
}

// ---- the host's files -------------------------------------------------------------

inline void write_file(const std::string& name, const std::string& text) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// `text` written as the scrambled parameter file `name`.
inline void param_file(const std::string& name, const std::string& text) {
  FILE* f = slf_open(name.c_str(), "w");
  if (f == nullptr) std::abort();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (slf_putline(f, text.substr(at, end - at).c_str()) != 0) std::abort();
    at = end + 1;
  }
  if (slf_close(f) != 0) std::abort();
}

// ---- the host -------------------------------------------------------------------------

class Host {
 public:
  // Boots a host of `sessions` sessions and `lines` lines from `cfg`
  // (written as "FUZZTS.CFG") and starts its modules; the process's
  // named objects get a namespace of their own first. Aborts when the
  // boot fails.
  Host(uint16_t sessions, uint16_t lines, const std::string& cfg) {
    fuzzseeds::own_namespace('s');
    write_file("FUZZTS.CFG", cfg);
    usNumSessions = sessions;
    usInstalledLines = lines;
    usInstalledNIFs = lines;
    std::snprintf(pszCfgFile, sizeof pszCfgFile, "FUZZTS.CFG");
    std::snprintf(pszTSName, sizeof pszTSName, "FUZZTS");
    std::snprintf(pszMsgLang, sizeof pszMsgLang, "E");
    std::snprintf(pszZOZNode, sizeof pszZOZNode, "NODE1");
    std::snprintf(pszZOZNetwork, sizeof pszZOZNetwork, "NET1");
    std::memset(&init_, 0, sizeof init_);
    init_.sSession = -1;
    init_.sComp = COMP_SESSIONS;
    init_.sInst = static_cast<int16_t>(sessions);  // the host's own (management) queue
    tr_trace_init(&init_);
    const int32_t rc = initialise(&init_);
    if ((rc & 0xFFFF) != 0) {
      std::fprintf(stderr, "fuzz host: the boot answered %d\n", rc);
      std::abort();
    }
    for (TS_DLLREC* r : modules())
      if (r->pfnStart != nullptr && r->pfnStart(&init_) != 0) std::abort();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host's own (management) block.
  PIB* init() { return &init_; }

  // Session s's block (component 0, instance s).
  PIB* session(int16_t s) {
    std::lock_guard<std::mutex> l(lock_);
    for (PIB& p : sessions_)
      if (p.sInst == s) return &p;
    PIB& p = sessions_.emplace_back();
    std::memset(&p, 0, sizeof p);
    p.sSession = s;
    p.sComp = COMP_SESSIONS;
    p.sInst = s;
    return &p;
  }

  // The instance of `comp` attached to session s; -1 none.
  static int16_t attached(int16_t s, int16_t comp) { return ts_get16(&SesSrvTbl[s][comp]); }

  // Sends `msg` from `from` to `to` and waits for the next message of `to`
  // (earlier messages to `from` given up first): the answer. An answer
  // that does not come is a finding.
  Bytes ask(PIB* from, uint32_t to, const Bytes& msg) {
    drain(from);
    // A full queue (the host answers its client "undelivered") is tried
    // again until the instance has made room.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
    int rc = MSG_QUE_OVERFLOW;
    while (rc == MSG_QUE_OVERFLOW && std::chrono::steady_clock::now() < until) {
      rc = TSMsgPut(to, from, MSG_PRIORITY_MED, static_cast<uint16_t>(msg.size()), msg.data());
      if (rc == MSG_QUE_OVERFLOW) std::this_thread::yield();
    }
    if (rc != MSG_OK) {
      std::fprintf(stderr, "fuzz host: the request to %d:%d not sent (%d)\n", MSG_ADDR_COMP(to),
                   MSG_ADDR_INST(to), rc);
      __builtin_trap();
    }
    uint16_t len = 0;
    rc = TSMsgGetFrom(from, to, buf_.data(), static_cast<uint16_t>(buf_.size()), kAnswerWait, &len);
    if (rc != MSG_OK) {
      std::fprintf(stderr, "fuzz host: no answer from %d:%d (%d)\n", MSG_ADDR_COMP(to),
                   MSG_ADDR_INST(to), rc);
      __builtin_trap();
    }
    return Bytes(buf_.begin(), buf_.begin() + len);
  }

  // A client's request `data` from `from` to the instance `to`, as the
  // host forwards it: its TSD_RET, checked to be that instance's answer
  // to the request's function with the server type `type`. False when the
  // host would not forward it.
  bool forward(PIB* from, uint32_t to, uint32_t type, const uint8_t* data, size_t size,
               TSD_RET_DATA* ret) {
    if (!forwarded(data, size)) return false;
    check(answer_of(ask(from, to, Bytes(data, data + size)), ret));
    uint16_t function = 0;
    std::memcpy(&function, data + TLDS_ELEMENT_HEAD, 2);
    check(ret->usFunc == function && ret->sInst == MSG_ADDR_INST(to) && ret->ulSrvType == type);
    return true;
  }

  // A request of session s to the control instance: its answer.
  Bytes control(int16_t s, uint16_t function, const Elements& elements) {
    return ask(session(s), MSG_ADDR(COMP_CS, s), request(function, elements));
  }

  // Attaches a device of `comp` to session s: the control instance's
  // funrc.
  int16_t attach(int16_t s, int16_t comp) {
    const CSD_ATCHCMD_DATA cmd{comp, 1, 1, 1};
    TSD_RET_DATA ret{};
    check(answer_of(control(s, CSF_ATTACH, {{CSD_ATCHCMD, raw(cmd)}}), &ret));
    return ret.sFunRc;
  }

  // Every device of session s detached, one detach request each in the
  // order of the control instance's complete detach (the line last).
  void detach_all(int16_t s) {
    static constexpr int16_t kOrder[] = {COMP_ASY, COMP_STO, COMP_STI, COMP_EC, COMP_FAX,
                                         COMP_EXT, COMP_ADS, COMP_TDD, COMP_VR, COMP_TTS,
                                         COMP_VP,  COMP_IV,  COMP_NIF};
    for (int16_t comp : kOrder)
      if (attached(s, comp) >= 0)
        control(s, CSF_DETACH, {{CSD_DETACHCMD, raw(CSD_DETACHCMD_DATA{comp, -1})}});
  }

  // Every message waiting for `me` given up.
  void drain(PIB* me) {
    uint32_t sender = 0;
    uint16_t len = 0;
    while (TSMsgGet(me, buf_.data(), static_cast<uint16_t>(buf_.size()), 0, &sender, &len) ==
           MSG_OK) {
    }
  }

 private:
  static std::vector<TS_DLLREC*> modules() {
    std::vector<TS_DLLREC*> out;
    int16_t n = 0;
    if (hntDLL == nullptr || NT_Size(nullptr, hntDLL, &n) != 0) return out;
    for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
      void* d = nullptr;
      if (NT_GetData(nullptr, hntDLL, i, nullptr, &d) == 0)
        out.push_back(static_cast<TS_DLLREC*>(d));
    }
    return out;
  }

  PIB init_;
  Bytes buf_ = Bytes(MSG_MAX_LENGTH);  // the answers (one harness thread asks)
  std::mutex lock_;
  std::deque<PIB> sessions_;
};

// ---- seeds from the client API ------------------------------------------------------

// A request the client API sent: the component (the GS function) and the
// element stream behind the TS header.
struct Sent {
  int16_t component;
  Bytes stream;
};

namespace detail {

inline std::vector<Sent>& sent() {
  static std::vector<Sent> s;
  return s;
}
inline Bytes& buffer() {
  static Bytes b;
  return b;
}

inline int16_t open(int32_t, const char*, const char*, int32_t, int32_t, int32_t type,
                    void** buffer, uint32_t size, int16_t* session) {
  if ((type & VA_TYPE_OWN_BUFFER) == 0) {
    detail::buffer().assign(size, 0);
    *buffer = detail::buffer().data();
  }
  *session = 1;
  return 0;
}

// Every request kept and answered with funrc 0 and an attach answer of
// instance 0 (with the line's number).
inline int16_t request(int16_t, const char*, int16_t function, const void* data, uint16_t length,
                       void* reply, uint16_t reply_size, uint16_t* reply_length, int16_t* server_rc,
                       uint32_t* detail) {
  if (reply_length != nullptr) *reply_length = 0;
  if (server_rc != nullptr) *server_rc = 0;
  if (detail != nullptr) *detail = 0;
  if (function < 0) return 0;  // bind, unbind, the node name
  constexpr uint16_t kTsHeader = 8;
  if (data != nullptr && length > kTsHeader) {
    const auto* p = static_cast<const uint8_t*>(data);
    sent().push_back({function, Bytes(p + kTsHeader, p + length)});
  }
  Bytes answer(kTsHeader, 0);
  const TSD_RET_DATA ret{0, 0, 0, 0, 0, 0};
  element(answer, TSD_RET, raw(ret));
  element(answer, CSD_ATCHREP, Bytes(10, 0));
  element(answer, TSD_ATNIFNUM, fuzzseeds::bytes("4711"));
  if (answer.size() > reply_size) return 0;
  std::memcpy(reply, answer.data(), answer.size());
  if (reply_length != nullptr) *reply_length = static_cast<uint16_t>(answer.size());
  return 0;
}

inline int16_t close(int16_t) { return 0; }

}  // namespace detail

// The requests the client API sends while `calls` runs on an open session
// (its number given), each answered with funrc 0.
inline std::vector<Sent> api_requests(const std::function<void(int16_t)>& calls) {
  static const GSLIB_CALLS kKeep{detail::open, nullptr, detail::request, detail::close};
  gslib_seam_set(&kKeep);
  detail::sent().clear();
  int16_t s = 0, line = 0;
  char number[VA_NUMBERS_SIZE] = {};
  if (VAopenE(&s, "FUZZ", "NODE1", &line, number, 0, 10, 1, 0, nullptr, 0) == 0) {
    calls(s);
    VAclose(s);
  }
  gslib_seam_set(nullptr);
  return detail::sent();
}

// The seeds of component `comp` among the API's requests.
inline void add_api_seeds(const fuzzseeds::Add& add, int16_t comp,
                          const std::function<void(int16_t)>& calls) {
  for (const Sent& s : api_requests(calls))
    if (s.component == comp) add(s.stream);
}

}  // namespace fuzzsubsrv
