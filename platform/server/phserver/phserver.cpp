// PHSERVER: the Telephony Server host inside the node. Node instance i of
// its path group is Telephony Server session i: a client's request (the
// GS function code is the component) goes as a message from the session's
// address (component 0, instance i) to the instance of that component
// attached to the session, and the instance's reply goes back behind the
// eight-byte TS header. The group's unbind detaches the session's devices.
// Node management reaches the host's own management path (component 0,
// instance usNumSessions) through Manage, which starts message tests.
#include "phserver.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gparm.h"
#include "gsrec.h"
#include "lctl.h"
#include "locframe.h"
#include "msgtest.h"
#include "nametbl.h"
#include "nmresp.h"
#include "phboot.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "strutil.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"

namespace {

constexpr uint16_t kTsHeader = 8;
// The longest the host waits for the control instance after an unbind.
constexpr int32_t kUnbindWait = 120000;
constexpr uint16_t kReplyRoom = MSG_MAX_LENGTH;

// One Telephony Server session: its block (its message address), the
// answer buffer, and the marks of a cancel notice. `busy` is held while a
// request or an unbind uses the block.
struct Session {
  PIB pib{};
  std::mutex busy;
  std::atomic<bool> cancel{false};
  std::vector<uint8_t> answer;
  // A cancel notice wakes a waiting request with a message of its own.
  std::mutex wake_lock;
  PIB waker{};
};

constexpr uint16_t kWake[2] = {0xFFFF, 0};

enum class State { kNone, kRunning, kFailed, kStopped };

struct Host {
  std::atomic<State> state{State::kNone};
  PIB init{};  // the initialiser's block: the host's management path
  std::unique_ptr<Session[]> sessions;
  uint16_t count = 0;
};

// Destroyed when the node frees the module, after its paths have ended.
Host& host() {
  static Host h;
  return h;
}

void trace(PIB* pib, const char* text, int value) { ts_comp_tr(pib, TRT_EVENT, 0, text, value); }

// Every DLL record of hntDLL, in table order.
std::vector<TS_DLLREC*> modules(PIB* pib) {
  std::vector<TS_DLLREC*> out;
  int16_t n = 0;
  if (hntDLL == nullptr || NT_Size(pib, hntDLL, &n) != 0) return out;
  for (int16_t i = 0; i < n; ++i) {
    void* d = nullptr;
    if (NT_GetData(pib, hntDLL, static_cast<uint16_t>(i), nullptr, &d) == 0 && d != nullptr)
      out.push_back(static_cast<TS_DLLREC*>(d));
  }
  return out;
}

// The value of KEY= in the "PARM=" text, or `fallback`.
std::string parm_value(const char* parm, const char* key, const std::string& fallback) {
  if (parm == nullptr) return fallback;
  const size_t klen = std::strlen(key);
  for (const char* p = parm; *p != '\0';) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* b = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ',') ++p;
    if (static_cast<size_t>(p - b) > klen && strncasecmp(b, key, klen) == 0 && b[klen] == '=')
      return std::string(b + klen + 1, p);
  }
  return fallback;
}

// A number 1 to `max` of the "PARM=" text; -1 when it is given but wrong.
int32_t parm_number(const char* parm, const char* key, int32_t fallback, int32_t max) {
  const std::string v = parm_value(parm, key, {});
  if (v.empty()) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (*end != '\0' || n < 1 || n > max) return -1;
  return static_cast<int32_t>(n);
}

void copy_text(char* to, size_t size, const std::string& from) {
  std::snprintf(to, size, "%s", from.c_str());
}

std::string trimmed(const char* s) {
  std::string t(s);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The reply of the host itself: a code and no data.
using locframe::refuse;

// Takes what is left in the session's queue (answers of requests given up).
void drain(Session& s) {
  uint32_t sender = 0;
  uint16_t len = 0;
  for (;;) {
    const int rc = TSMsgGet(&s.pib, s.answer.data(), kReplyRoom, 0, &sender, &len);
    if (rc != MSG_OK && rc != MSG_TRUNCATE) break;
  }
}

// Waits for the answer of `from` into the session's buffer; other senders'
// messages are dropped. MSG_OK with its length; the host's stop ends the
// wait (MSG_NO_MSG_FOUND), as do a cancel notice when `cancellable` and
// `limit` ms (-1: none). A cancel notice and the stop each put a message of
// their own in the queue, so the wait sleeps until a message comes.
int await(Session& s, uint32_t from, uint16_t* len, int32_t limit, bool cancellable) {
  Host& h = host();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  for (;;) {
    if ((cancellable && s.cancel.load(std::memory_order_acquire)) ||
        h.state.load(std::memory_order_acquire) != State::kRunning)
      return MSG_NO_MSG_FOUND;
    int32_t wait = -1;
    if (limit >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return MSG_NO_MSG_FOUND;
      wait = static_cast<int32_t>(left.count());
    }
    uint32_t sender = 0;
    const int rc = TSMsgGet(&s.pib, s.answer.data(), kReplyRoom, wait, &sender, len);
    if (rc == MSG_NO_MSG_FOUND) continue;
    if (rc != MSG_OK && rc != MSG_TRUNCATE) return rc;
    if (sender == from) return rc;
  }
}

// Detaches every device of the session: the unbind signal to its control
// instance, then an attachment-table request behind it, whose answer says
// the signal has been served.
void detach_all(Session& s) {
  const uint32_t cs = MSG_ADDR(COMP_CS, s.pib.sInst);
  drain(s);
  const uint16_t unbind[2] = {TSID_UNBIND, 0};
  int rc = TSMsgPut(cs, &s.pib, MSG_PRIORITY_HIGH, sizeof unbind, unbind);
  if (rc != MSG_OK) {
    ts_loginterr(&s.pib, 1, "PHSERVER unbind of session %d not sent, rc %d", s.pib.sInst, rc);
    return;
  }
  const uint16_t table[5] = {TSD_REQ, 2, CSF_SYSINFO, CSD_ATREQ2, 0};
  rc = TSMsgPut(cs, &s.pib, MSG_PRIORITY_MED, sizeof table, table);
  uint16_t len = 0;
  if (rc == MSG_OK) rc = await(s, cs, &len, kUnbindWait, false);
  if (rc != MSG_OK)
    ts_loginterr(&s.pib, 1, "PHSERVER unbind of session %d not confirmed, rc %d", s.pib.sInst, rc);
}

// The instance of `comp` that serves the session; a reply code when none.
int16_t target(int16_t session, int16_t comp, uint32_t* dest) {
  if (comp < COMP_CS || comp >= TS_NUM_COMPONENTS) return PHS_RC_NOT_ATTACHED;
  const int16_t inst = ts_get16(&SesSrvTbl[session][comp]);
  if (inst == -2) return PHS_RC_INOPERATIVE;
  if (inst < 0) return PHS_RC_NOT_ATTACHED;
  *dest = MSG_ADDR(comp, inst);
  return 0;
}

// A request of the client of session `s` to component `comp`.
void request(Session& s, GS_HDR* rec) {
  auto* data = reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE;
  const uint16_t dlen = rec->usDataLen;
  // The TS header and a first element TSD_REQ with its function: a client
  // sends requests only, never a signal.
  uint16_t type = 0, elen = 0;
  if (dlen >= kTsHeader + TLDS_ELEMENT_HEAD) {
    std::memcpy(&type, data + kTsHeader, 2);
    std::memcpy(&elen, data + kTsHeader + 2, 2);
  }
  if (dlen < kTsHeader + TLDS_ELEMENT_HEAD + 2 || type != TSD_REQ || elen < 2 ||
      elen > dlen - kTsHeader - TLDS_ELEMENT_HEAD)
    return refuse(rec, PHS_RC_UNDELIVERED);
  uint32_t dest = 0;
  if (const int16_t code = target(s.pib.sInst, rec->sFunc, &dest); code != 0)
    return refuse(rec, code);
  drain(s);
  int rc = TSMsgPut(dest, &s.pib, MSG_PRIORITY_MED, static_cast<uint16_t>(dlen - kTsHeader),
                    data + kTsHeader);
  uint16_t len = 0;
  if (rc == MSG_OK) rc = await(s, dest, &len, -1, true);
  if (s.cancel.load(std::memory_order_acquire)) {
    detach_all(s);
    return refuse(rec, PHS_RC_UNDELIVERED);
  }
  if (rc != MSG_OK && rc != MSG_TRUNCATE) {
    return refuse(rec, host().state.load(std::memory_order_acquire) == State::kRunning
                           ? PHS_RC_UNDELIVERED
                           : PHS_RC_UNAVAILABLE);
  }
  // The answer behind the TS header, cut to the maximum reply length.
  const int16_t result = 0;
  const int32_t detail = 0;
  const uint16_t reserved = 0;
  uint32_t room = rec->usMaxReply;
  uint32_t reply = kTsHeader + static_cast<uint32_t>(len);
  if (reply > room) reply = room;
  uint8_t head[kTsHeader];
  std::memcpy(head, &result, 2);
  std::memcpy(head + 2, &detail, 4);
  std::memcpy(head + 6, &reserved, 2);
  std::memcpy(data, head, std::min<uint32_t>(kTsHeader, reply));
  if (reply > kTsHeader) std::memcpy(data + kTsHeader, s.answer.data(), reply - kTsHeader);
  rec->sFunc = GS_RC_OK;
  rec->usDataLen = 0;
  rec->bFormat = 0;
  rec->bSpare = 0;
  rec->usMaxReply = static_cast<uint16_t>(reply);
}

Session* session_of(int32_t instance) {
  Host& h = host();
  if (instance < 0 || instance >= h.count || !h.sessions) return nullptr;
  return &h.sessions[instance];
}

// Starts a message test from the management path: 0, or a reply code.
int32_t message_test(const MSGTEST_CMD& cmd, std::string* answer) {
  Host& h = host();
  PIB* pib = &h.init;
  const uint32_t cs = MSG_ADDR(COMP_CS, 0);
  std::vector<uint8_t> req(TLDS_ELEMENT_HEAD * 2 + 2 + sizeof cmd);
  const uint16_t head[3] = {TSD_REQ, 2, CSF_MSGTEST};
  const uint16_t elem[2] = {TSID_TESTDRIVER, sizeof cmd};
  std::memcpy(req.data(), head, sizeof head);
  std::memcpy(req.data() + sizeof head, elem, sizeof elem);
  std::memcpy(req.data() + sizeof head + sizeof elem, &cmd, sizeof cmd);
  // Answers of earlier requests given up.
  std::vector<uint8_t> buf(kReplyRoom);
  uint32_t sender = 0;
  uint16_t len = 0;
  while (TSMsgGet(pib, buf.data(), kReplyRoom, 0, &sender, &len) == MSG_OK) {
  }
  int rc = TSMsgPut(cs, pib, MSG_PRIORITY_MED, static_cast<uint16_t>(req.size()), req.data());
  if (rc == MSG_OK) rc = TSMsgGetFrom(pib, cs, buf.data(), kReplyRoom, kUnbindWait, &len);
  if (rc != MSG_OK) return PHS_RC_UNDELIVERED;
  TSD_RET_DATA ret{};
  if (len < TLDS_ELEMENT_HEAD + sizeof ret) return PHS_RC_UNDELIVERED;
  std::memcpy(&ret, buf.data() + TLDS_ELEMENT_HEAD, sizeof ret);
  char text[160];
  const int16_t funrc = ret.sFunRc;
  const int32_t aux = ret.lAux;
  if (funrc == 0)
    std::snprintf(text, sizeof text, "Message test %.39s started: driver %d:%d, responder %d:%d",
                  cmd.szScript, MSG_ADDR_COMP(cmd.ulDriver), MSG_ADDR_INST(cmd.ulDriver),
                  MSG_ADDR_COMP(cmd.ulResponder), MSG_ADDR_INST(cmd.ulResponder));
  else
    std::snprintf(text, sizeof text, "Message test %.39s refused: %d, %d", cmd.szScript, funrc,
                  aux);
  *answer = text;
  return 0;
}

// The host's start: the Telephony Server initialised, its sessions made.
int32_t init_host(int32_t quantity, const char* parm, PATH_ENTRY* entry) {
  Host& h = host();
  if (h.state.load() != State::kNone) return PHS_RC_ONCE;
  if (quantity < 1 || quantity >= 32767) return PHS_RC_UNAVAILABLE;
  const int32_t lines = parm_number(parm, "LINES", quantity, 32766);
  const int32_t nifs = parm_number(parm, "NIFS", lines, 32766);
  if (lines < 0 || nifs < 0) {
    h.state = State::kFailed;
    return PHS_RC_UNAVAILABLE;
  }
  char node[16] = {}, netb[24] = {}, lang[4] = {};
  if (entry != nullptr) {
    getndnGS(entry, node);
    getntnGS(entry, netb);
  }
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, 2);
  usNumSessions = static_cast<uint16_t>(quantity);
  usInstalledLines = static_cast<uint16_t>(lines);
  usInstalledNIFs = static_cast<uint16_t>(nifs);
  copy_text(pszCfgFile, sizeof pszCfgFile, parm_value(parm, "CFG", "VSTS.CFG"));
  copy_text(pszTSName, sizeof pszTSName, parm_value(parm, "NAME", "PHSERVER"));
  copy_text(pszMsgLang, sizeof pszMsgLang, parm_value(parm, "LANG", lang[0] != 0 ? lang : "E"));
  bShowMsgPrefix = strcasecmp(parm_value(parm, "PREFIX", "N").c_str(), "Y") == 0 ? 1 : 0;
  copy_text(pszZOZNode, sizeof pszZOZNode, trimmed(node));
  copy_text(pszZOZNetwork, sizeof pszZOZNetwork, parm_value(parm, "NETWORK", trimmed(netb)));
  ppathtab = entry;

  // The initialiser's block is the host's management path.
  std::memset(&h.init, 0, sizeof h.init);
  h.init.sSession = -1;
  h.init.sComp = COMP_SESSIONS;
  h.init.sInst = static_cast<int16_t>(quantity);
  tr_trace_init(&h.init);
  const int32_t rc = static_cast<int16_t>(initialise(&h.init) & 0xFFFF);
  if (rc != 0) {
    trace(&h.init, "PHSERVER initialise failed", rc);
    h.state = State::kFailed;
    return rc;
  }
  h.sessions = std::make_unique<Session[]>(static_cast<size_t>(quantity));
  h.count = static_cast<uint16_t>(quantity);
  for (int32_t i = 0; i < quantity; ++i) {
    Session& s = h.sessions[i];
    s.pib.sSession = static_cast<int16_t>(i);
    s.pib.sComp = COMP_SESSIONS;
    s.pib.sInst = static_cast<int16_t>(i);
    std::memcpy(reinterpret_cast<uint8_t*>(&s.pib) + PIB_SWITCH_FIRST,
                reinterpret_cast<const uint8_t*>(&h.init) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
    tr_trace_init(&s.pib);
    s.answer.resize(kReplyRoom);
    s.waker.sSession = -1;
    s.waker.sComp = COMP_SESSIONS;
    s.waker.sInst = static_cast<int16_t>(quantity);
  }
  h.state = State::kRunning;
  for (TS_DLLREC* r : modules(&h.init))
    if (r->pfnStart != nullptr) r->pfnStart(&h.init);
  trace(&h.init, "PHSERVER started, sessions", quantity);
  return 0;
}
// Wakes the session's wait for an answer (dropped by the next request's
// drain when none waits).
void wake(Session& s) {
  std::lock_guard<std::mutex> w(s.wake_lock);
  TSMsgPut(pib_address(&s.pib), &s.waker, MSG_PRIORITY_HIGH, sizeof kWake, kWake);
}

// The client's path is cancelled: a request in progress gives up and
// detaches the session; an idle session is detached here.
void cancel(Session& s, GS_HDR*) {
  s.cancel.store(true, std::memory_order_release);
  if (s.busy.try_lock()) {
    detach_all(s);
    s.cancel.store(false, std::memory_order_release);
    s.busy.unlock();
  } else {
    wake(s);
  }
}

void unbind(Session& s, GS_HDR* rec) {
  std::lock_guard<std::mutex> l(s.busy);
  s.cancel.store(false, std::memory_order_release);
  detach_all(s);
  locframe::refuse(rec, GS_RC_OK);
}

// A request to the component its code names, one at a time a session.
void forward(Session& s, GS_HDR* rec) {
  std::lock_guard<std::mutex> l(s.busy);
  s.cancel.store(false, std::memory_order_release);
  request(s, rec);
}

// The node's own notices and the components' requests (codes of 0 or
// more); any other negative code is not supported. The requests' forms
// are checked by request().
using Handler = void (*)(Session& s, GS_HDR* rec);
constexpr locframe::Row<Handler> kRequests[] = {
    {GS_FN_UNBIND, "Unbind", unbind, {}},
    {GS_FN_CANCEL_NOTICE, "CancelNotice", cancel, {}},
    locframe::range<Handler>(0, INT16_MAX, "Request", forward, {}),
};
constexpr locframe::Refusals kRefusals{PHS_RC_UNDELIVERED, PHS_RC_UNDELIVERED};

struct Served : locframe::Answers {
  Session& s;
  void unknown(const locframe::Call& c) const { locframe::refuse(c.rec, locframe::kNotSupported); }
  void run(const locframe::Row<Handler>& row, const locframe::Call& c) const { row.run(s, c.rec); }
};

class Plugin : public locframe::Plugin {
 protected:
  int32_t init(const locframe::Init& i) override { return init_host(i.quantity, i.parm, i.entry); }
  void serve(const locframe::Call& c) override;
  int32_t term(uint8_t*, PATH_ENTRY*) override;
  void dump_head(FILE* f, int32_t) override {
    Host& h = host();
    std::fprintf(f, "\nPHSERVER Dump - sessions %u, state %d\n", h.count,
                 static_cast<int>(h.state.load()));
  }
  void dump(FILE* f, int32_t) override;
  int32_t manage(const locframe::Manage& m) override;
};

void Plugin::serve(const locframe::Call& c) {
  Host& h = host();
  GS_HDR* rec = c.rec;
  Session* s = session_of(c.instance);
  if (s == nullptr || h.state.load(std::memory_order_acquire) != State::kRunning) {
    if (rec->sFunc >= 0) locframe::refuse(rec, PHS_RC_UNAVAILABLE);
    return;
  }
  static const locframe::Catalogue<Handler> requests{kRequests};
  requests.serve(c, kRefusals, Served{{}, *s});
}

int32_t Plugin::term(uint8_t*, PATH_ENTRY*) {
  Host& h = host();
  if (h.state.exchange(State::kStopped) != State::kRunning) return 0;
  // Requests in progress give up, woken; the sessions' blocks are free once
  // no call is inside.
  for (uint16_t i = 0; i < h.count; ++i) wake(h.sessions[i]);
  while (!drain(std::chrono::milliseconds(kUnbindWait))) {
  }
  const std::vector<TS_DLLREC*> all = modules(&h.init);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->pfnStop != nullptr) (*it)->pfnStop(&h.init);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->pfnEndTrace != nullptr) (*it)->pfnEndTrace(&h.init);
  for (uint16_t i = 0; i < h.count; ++i) tr_trace_stop(&h.sessions[i].pib);
  tr_trace_stop(&h.init);
  TSMsgShutdown();
  return 0;
}

void Plugin::dump(FILE* file, int32_t) {
  Host& h = host();
  if (h.state.load() == State::kNone) return;
  for (TS_DLLREC* r : modules(&h.init))
    if (r->pfnDump != nullptr) r->pfnDump(&h.init, file);
  DumpGblData(&h.init, file);
}

int32_t Plugin::manage(const locframe::Manage& m) {
  Host& h = host();
  if (m.request->function == locframe::kManageWrite) return locframe::kWritePassword;
  if (m.request->function != locframe::kManageMenu || m.request->item != PHS_MENU_MSGTEST)
    return locframe::kNotSupported;
  if (h.state.load() != State::kRunning) return PHS_RC_UNAVAILABLE;
  MSGTEST_CMD cmd;
  std::memcpy(&cmd, m.request->select, sizeof cmd);
  std::string answer;
  const int32_t rc = message_test(cmd, &answer);
  if (rc != 0) return rc;
  return PutMessageResp(m.response, answer.c_str());
}

}  // namespace

LOCFRAME_EXPORTS(Plugin, init, netmgr, term, dump, Manage)
