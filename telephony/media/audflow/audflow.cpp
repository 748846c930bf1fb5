// AUDFLOW: the stream client library. Links nothing of the system: the
// named-object operations it uses are SYSK's own sources compiled into it
// (their call trace goes to this library's trace file, cstrace.cpp).
#include "audflow.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audftrace.h"
#include "streamblk.h"
#include "sysk.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"
#include "vsbase/stream.h"

namespace {

using strblk::ld;
using strblk::ldu;
using strblk::st;
using strblk::stu;

// ---- sessions ------------------------------------------------------------------

struct Session {
  bool in = false;
  CS_HANDLE mutex = nullptr;
  STREAM_TICKET ticket{};
  CS_HANDLE event = nullptr;  // STR_OUT_EVENT / STR_IN_EVENT
  CS_HANDLE msg = nullptr;    // STR_OUT_MSG / STR_IN_MSG
  STREAM_HDR* block = nullptr;
  std::atomic<int32_t> ready_sent{0};
  std::atomic<int32_t> last_read{-1};
  CS_PROCESS server{};
  std::atomic<int32_t> first_put{0};
  CS_HANDLE put = nullptr;  // the private put event
  std::atomic<int32_t> put_blocked{0};
  std::atomic<int32_t> unblock_num{0}, unblock_datum{0};
  int32_t blen = STO_BLOCK_LEN;  // the ticket's block length
  int nblocks = STREAM_BLOCKS;
  uint32_t handle = 0;
  // Calls in progress: a close waits until they have left.
  std::mutex use_lock;
  std::condition_variable left;
  int users = 0;
  bool closing = false;
};

struct Table {
  std::mutex lock;
  std::array<std::shared_ptr<Session>, AUDFLOW_HANDLES> slots;
};

Table& table(bool in) {
  static vsbase::Forever<Table> out_t, in_t;
  return in ? *in_t : *out_t;
}

std::atomic<bool> g_ready{false};
CS_HANDLE g_session_mtx = nullptr;
CS_HANDLE g_session_in_mtx = nullptr;

// A call's hold on an open handle.
class Use {
 public:
  Use(bool in, uint32_t handle) {
    if (handle < 1 || handle > AUDFLOW_HANDLES) return;
    Table& t = table(in);
    std::lock_guard<std::mutex> g(t.lock);
    std::shared_ptr<Session> s = t.slots[handle - 1];
    if (s == nullptr) return;
    std::lock_guard<std::mutex> u(s->use_lock);
    if (s->closing) return;
    ++s->users;
    s_ = std::move(s);
  }
  ~Use() {
    if (s_ == nullptr) return;
    std::lock_guard<std::mutex> u(s_->use_lock);
    if (--s_->users == 0) s_->left.notify_all();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Session* operator->() const { return s_.get(); }
  Session* get() const { return s_.get(); }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::shared_ptr<Session> s_;
};

int cs_fail(CS_RC rc) { return rc == CS_RC_TIMEOUT ? AUDFLOW_RC_TIMEOUT : AUDFLOW_RC_SEM; }

CS_HANDLE server_handle(const Session& s) { return reinterpret_cast<CS_HANDLE>(s.server.handle); }

// Waits for `object` (event or mutex) together with the server process:
// 0 (a mutex is then owned), 1403 the server ended, 1402 or 1400.
int wait_with_server(Session& s, CS_HANDLE object, int32_t timeout) {
  // The server first: once it has ended, nothing else counts.
  CS_HANDLE handles[2] = {server_handle(s), object};
  int32_t index = -1;
  const CS_RC rc = cs_sem_multiwait(2, handles, &index, timeout);
  if (rc == CS_RC_OWNER_DIED && index == 1) return 0;
  if (rc != CS_RC_OK) return cs_fail(rc);
  return index == 0 ? AUDFLOW_RC_STOPPED : 0;
}

// Whether the server process has ended: a look, no wait.
bool server_ended(const Session& s) {
  pollfd p{static_cast<int>(s.server.handle), POLLIN, 0};
  return vsbase::os::poll(&p, 1, 0) > 0;
}

// The block mutex, taken as the wait above takes it; a free mutex costs
// one look at the server, or none when the caller has just seen it alive.
int lock_with_server(Session& s, int32_t timeout, bool seen_alive = false) {
  const CS_RC rc = cs_mutexsem_request(s.mutex, 0);
  if (rc != CS_RC_OK && rc != CS_RC_OWNER_DIED) return wait_with_server(s, s.mutex, timeout);
  if (seen_alive || !server_ended(s)) return 0;
  cs_mutexsem_release(s.mutex);
  return AUDFLOW_RC_STOPPED;
}

// An event, waited for as above; a posted one costs one look at the
// server.
int event_with_server(Session& s, CS_HANDLE event, int32_t timeout) {
  if (cs_eventsem_wait(event, 0) != CS_RC_OK) return wait_with_server(s, event, timeout);
  return server_ended(s) ? AUDFLOW_RC_STOPPED : 0;
}

// Closes what an open made and forgets the process record.
int release(Session& s) {
  int rc = 0;
  const auto note = [&](CS_RC r) {
    if (r != CS_RC_OK && rc == 0) rc = cs_fail(r);
  };
  if (s.block != nullptr) note(cs_shmem_detach(s.block));
  if (s.mutex != nullptr) note(cs_mutexsem_close(s.mutex));
  if (s.event != nullptr) note(cs_eventsem_close(s.event));
  if (s.msg != nullptr) note(cs_eventsem_close(s.msg));
  if (s.put != nullptr) note(cs_eventsem_close(s.put));
  if (s.server.handle != 0) cs_process_close(s.server);
  s.block = nullptr;
  s.mutex = s.event = s.msg = s.put = nullptr;
  s.server = CS_PROCESS{};
  return rc;
}

// Takes the session out of its slot and waits until no call uses it; the
// waits of those calls are woken.
std::shared_ptr<Session> take(bool in, uint32_t handle) {
  std::shared_ptr<Session> s;
  {
    Table& t = table(in);
    std::lock_guard<std::mutex> g(t.lock);
    s = std::move(t.slots[handle - 1]);
  }
  if (s == nullptr) return s;
  std::unique_lock<std::mutex> u(s->use_lock);
  s->closing = true;
  while (s->users > 0) {
    if (s->in) {
      s->unblock_num = STREAM_MSG_CLOSE;
      if (s->put != nullptr) cs_eventsem_post(s->put);
      if (s->msg != nullptr) cs_eventsem_post(s->msg);
    } else if (s->event != nullptr) {
      cs_eventsem_post(s->event);
    }
    s->left.wait_for(u, std::chrono::milliseconds(10));
  }
  return s;
}

// ---- open ---------------------------------------------------------------------------

int open_stream(bool in, uint32_t* handle, const void* ticket, AUDFLOW_PARMS* parms,
                int32_t timeout) {
  const char* name = in ? "AudflowInOpen" : "AudflowOutOpen";
  audf::Entry e(name, 0);
  if (!g_ready) return e.exit(AUDFLOW_RC_SEM);
  if (handle == nullptr || ticket == nullptr || parms == nullptr) return e.exit(AUDFLOW_RC_INVALID);
  *handle = 0;
  CS_HANDLE smtx = in ? g_session_in_mtx : g_session_mtx;
  const CS_RC mrc = cs_mutexsem_request(smtx, timeout);
  if (mrc != CS_RC_OK && mrc != CS_RC_OWNER_DIED) return e.exit(AUDFLOW_RC_SESSION);
  struct Unlock {
    CS_HANDLE h;
    ~Unlock() { cs_mutexsem_release(h); }
  } unlock{smtx};

  Table& t = table(in);
  uint32_t slot = AUDFLOW_HANDLES;
  {
    std::lock_guard<std::mutex> g(t.lock);
    for (uint32_t i = 0; i < AUDFLOW_HANDLES && slot == AUDFLOW_HANDLES; ++i)
      if (t.slots[i] == nullptr) slot = i;
    if (slot == AUDFLOW_HANDLES) return e.exit(AUDFLOW_RC_NOSLOT);
  }
  auto s = std::make_shared<Session>();
  s->in = in;
  s->handle = slot + 1;
  strblk::copy_ticket(&s->ticket, ticket, in ? STI_TICKET_LEN : STO_TICKET_LEN);
  const STREAM_TICKET& tk = s->ticket;
  const auto fail = [&](int rc) {
    release(*s);
    return e.exit(rc);
  };
  if (tk.ulConnect != STREAM_CONNECT_LOCAL) return fail(AUDFLOW_RC_REMOTE);
  if (tk.ulInstance > 0xFFFFu) return fail(AUDFLOW_RC_INVALID);
  const uint32_t inst = tk.ulInstance;
  void* block = nullptr;
  CS_RC rc = cs_shmem_attach(&block, in ? STR_IN_BLOCK : STR_OUT_BLOCK, inst);
  if (rc != CS_RC_OK) return fail(cs_fail(rc));
  s->block = static_cast<STREAM_HDR*>(block);
  if ((rc = cs_mutexsem_open(&s->mutex, in ? STR_IN_MUTEX : STR_OUT_MUTEX, inst)) != CS_RC_OK ||
      (rc = cs_eventsem_open(&s->event, in ? STR_IN_EVENT : STR_OUT_EVENT, inst)) != CS_RC_OK ||
      (rc = cs_eventsem_open(&s->msg, in ? STR_IN_MSG : STR_OUT_MSG, inst)) != CS_RC_OK)
    return fail(cs_fail(rc));
  if (in) {
    const std::string put = std::to_string(getpid()) + STR_IN_PUT;
    if ((rc = cs_eventsem_create(&s->put, put.c_str(), slot, CS_EVENT_RESET)) != CS_RC_OK)
      return fail(cs_fail(rc));
  }
  s->server.pid = ldu(s->block->ulServerPid);
  if ((rc = cs_process_open(&s->server)) != CS_RC_OK) return fail(AUDFLOW_RC_STOPPED);
  int wrc = lock_with_server(*s, timeout);
  if (wrc != 0) return fail(wrc);
  const bool match = strblk::ticket_matches(s->block, tk, in);
  if (!match) {
    cs_mutexsem_release(s->mutex);
    audf::line(0, "  Ticket not valid for this instance.\n");
    return fail(AUDFLOW_RC_INVALID);
  }
  strblk::map_pages(s->block, in ? STI_BLOCK_SIZE : STO_BLOCK_SIZE);
  if (in) {
    s->blen = static_cast<int32_t>(tk.ulBlockLength);
    s->nblocks = strblk::blocks_of(s->blen);
  }
  // The parameter record: the fields that fit, the rest zeroed.
  const uint32_t fields[5] = {tk.ulVersion, tk.ulRate, tk.ulSampleSize, tk.ulEncoding,
                              tk.ulBlockLength};
  const uint32_t want = in ? AUDFLOW_IN_PARMS_LEN : AUDFLOW_OUT_PARMS_LEN;
  const uint32_t plen = parms->ulLength;
  auto* out = reinterpret_cast<uint8_t*>(parms) + 4;
  if (plen >= want) {
    std::memcpy(out, fields, want - 4);
    std::memset(out + want - 4, 0, plen - want);
  } else if (plen > 4) {
    std::memcpy(out, fields, plen - 4);
  }
  stu(s->block->ulClientPid, static_cast<uint32_t>(getpid()));
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.slots[slot] = s;
  }
  *handle = slot + 1;
  audf::linef(*handle, "  Ticket valid. sess handle=%d\n", static_cast<int>(*handle));
  cs_mutexsem_release(s->mutex);
  return e.exit(0);
}

// ---- stream-out ---------------------------------------------------------------------

int out_msg(Session& s, uint32_t message, uint32_t datum, int32_t timeout) {
  const int wrc = lock_with_server(s, timeout);
  if (wrc != 0) {
    if (wrc == AUDFLOW_RC_STOPPED) s.ready_sent = 0;
    return wrc;
  }
  const bool queued =
      strblk::msg_put(s.block, static_cast<int32_t>(message), static_cast<int32_t>(datum));
  cs_mutexsem_release(s.mutex);
  if (!queued) {
    audf::linef(s.handle, "  message Q overflow: message number=%d message data=%d\n",
                static_cast<int>(message), static_cast<int>(datum));
    return AUDFLOW_RC_MSGFULL;
  }
  cs_eventsem_post(s.msg);
  return 0;
}

void fill_record(AUDFLOW_BLOCK* rec, uint32_t data_len, void* data, uint32_t block,
                 uint32_t flags) {
  const uint32_t len = rec->ulLength;
  if (len >= AUDFLOW_BLOCK_LEN) {
    rec->ulDataLength = data_len;
    rec->pData = data;
    rec->ulBlock = block;
    rec->ulFlags = flags;
    std::memset(reinterpret_cast<uint8_t*>(rec) + AUDFLOW_BLOCK_LEN, 0, len - AUDFLOW_BLOCK_LEN);
  } else if (len > 4) {
    AUDFLOW_BLOCK full{len, data_len, data, block, flags};
    std::memcpy(reinterpret_cast<uint8_t*>(rec) + 4, reinterpret_cast<uint8_t*>(&full) + 4,
                len - 4);
  }
}

int out_get(Session& s, AUDFLOW_BLOCK* rec, int32_t timeout) {
  if (s.ready_sent == 0) {
    const int rc = out_msg(s, STREAM_MSG_READY, 0, timeout);
    s.ready_sent = 1;
    if (rc != 0) return rc;
  }
  int wrc = event_with_server(s, s.event, timeout);
  if (wrc == 0) wrc = lock_with_server(s, timeout, true);
  if (wrc != 0) return wrc;
  STREAM_HDR* h = s.block;
  const strblk::Next next = strblk::next_read(h, STREAM_BLOCKS, s.last_read);
  const int p = next.pos;
  const uint32_t word = static_cast<uint32_t>(ld(h->alFlags[p]));
  uint32_t flags = 0;
  if (next.unread <= 0) {
    fill_record(rec, 0, nullptr, 0xFFFFFFFFu, 0);
  } else {
    // The block and length the instance wrote, checked: never a pointer
    // or a length outside the block.
    const strblk::Entry en = strblk::entry(h, STREAM_BLOCKS, p, STO_BLOCK_LEN);
    const int block = en.block;
    const int32_t len = en.length;
    flags = word;
    uint8_t* data =
        block < 0 ? nullptr
                  : strblk::data_of(h, STO_HDR_WORDS) + static_cast<size_t>(block) * STO_BLOCK_LEN;
    uint32_t rc_flags = flags;
    if ((word & (STO_FLAG_EOD | STO_FLAG_STOPPED)) == 0 && next.unread > 1)
      rc_flags |= AUDFLOW_FLAG_MORE;
    fill_record(rec, static_cast<uint32_t>(len), data,
                block < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(block),
                rc_flags & ~(STO_FLAG_EOD | STO_FLAG_STOPPED));
  }
  s.last_read = p;
  int result = 0;
  if ((word & STO_FLAG_STOPPED) != 0) result = AUDFLOW_RC_STOPPED;
  if ((word & STO_FLAG_EOD) != 0) result = AUDFLOW_RC_EOD;
  st(h->alFlags[p], static_cast<int32_t>(word & ~(STO_FLAG_EOD | STO_FLAG_STOPPED)));
  if (next.unread <= 1) cs_eventsem_reset(s.event);
  cs_mutexsem_release(s.mutex);
  if (result != 0) {
    s.ready_sent = 0;
    s.last_read = -1;
  }
  return result;
}

int out_close(Session& s, int32_t timeout) {
  int rc = out_msg(s, STREAM_MSG_CLOSE, 0, timeout);
  const int rrc = release(s);
  return rc != 0 ? rc : rrc;
}

// ---- stream-in ----------------------------------------------------------------------

int in_put(Session& s, uint32_t length, const void* buffer, uint32_t message, int32_t timeout) {
  int wrc = lock_with_server(s, timeout);
  if (wrc != 0) {
    if (wrc == AUDFLOW_RC_STOPPED) {
      s.ready_sent = 0;
      s.first_put = 0;
    }
    return wrc;
  }
  STREAM_IN_HDR* h = reinterpret_cast<STREAM_IN_HDR*>(s.block);
  int d;
  while ((d = strblk::choose_free(&h->h, s.nblocks)) < 0) {
    s.put_blocked = 1;
    cs_mutexsem_release(s.mutex);
    audf::line(s.handle, "  Wait for unblock signal\n");
    wrc = event_with_server(s, s.put, timeout);
    if (wrc == 0) wrc = lock_with_server(s, timeout, true);
    cs_eventsem_reset(s.put);
    s.put_blocked = 0;
    if (wrc != 0) {
      if (wrc == AUDFLOW_RC_STOPPED) {
        s.ready_sent = 0;
        s.first_put = 0;
      }
      return wrc;
    }
    if (s.unblock_num != STREAM_MSG_READY) {
      cs_mutexsem_release(s.mutex);
      return AUDFLOW_RC_STOPPED;
    }
  }
  bool ready = false;
  if (ld(h->h.lFirstFree) != -1) {
    if (strblk::msg_put(&h->h, STREAM_MSG_READY, 0)) {
      audf::line(s.handle, "  Queue ready message to client\n");
      ready = true;
    } else {
      audf::line(s.handle, "  message Q overflow\n");
    }
  }
  if (length > static_cast<uint32_t>(s.blen))
    audf::linef(s.handle, "  Block length greater than block size. length=%d\n",
                static_cast<int>(length));
  const int32_t len =
      length > static_cast<uint32_t>(s.blen) ? s.blen : static_cast<int32_t>(length);
  strblk::fill(&h->h, STI_HDR_WORDS, s.nblocks, d, s.blen, buffer, len,
               static_cast<int32_t>(message));
  if (message == STREAM_MSG_EOD) st(h->lEod, 1);
  bool first = false;
  if (s.first_put == 0) {
    s.first_put = 1;
    st(h->lClientMsg, STREAM_MSG_FIRST);
    first = true;
  }
  const bool eod = ld(h->lEod) != 0;
  cs_mutexsem_release(s.mutex);
  if ((message != 0 && message != STREAM_MSG_EOD) || first) {
    audf::line(s.handle, "  Send msg to server\n");
    cs_eventsem_post(s.event);
  }
  if (ready && !eod) {
    audf::line(s.handle, "  Tell client more space available\n");
    cs_eventsem_post(s.msg);
  }
  return 0;
}

// Writes the client message word and wakes the instance.
int in_client_word(Session& s, int32_t message, int32_t timeout) {
  const CS_RC rc = cs_mutexsem_request(s.mutex, timeout);
  if (rc != CS_RC_OK && rc != CS_RC_OWNER_DIED) return cs_fail(rc);
  st(reinterpret_cast<STREAM_IN_HDR*>(s.block)->lClientMsg, message);
  cs_mutexsem_release(s.mutex);
  cs_eventsem_post(s.event);
  return 0;
}

int in_msg(Session& s, uint32_t* message, int32_t timeout) {
  *message = 0;
  if (s.ready_sent == 0) {
    in_client_word(s, STREAM_MSG_READY, timeout);
    s.ready_sent = 1;
  }
  int wrc = event_with_server(s, s.msg, timeout);
  if (wrc == 0) wrc = lock_with_server(s, timeout, true);
  if (wrc != 0) {
    if (wrc == AUDFLOW_RC_STOPPED) {
      s.ready_sent = 0;
      s.first_put = 0;
    }
    return wrc;
  }
  STREAM_IN_HDR* h = reinterpret_cast<STREAM_IN_HDR*>(s.block);
  int32_t number = 0, datum = 0;
  int left = 0;
  if (strblk::msg_take(&h->h, &number, &datum, &left)) {
    *message = static_cast<uint32_t>(number);
    if (s.put_blocked != 0 && ld(h->h.lActive) < s.nblocks) {
      s.unblock_num = number;
      s.unblock_datum = datum;
      audf::line(s.handle, "  Post message to unblock stream\n");
      cs_eventsem_post(s.put);
    }
  }
  cs_mutexsem_release(s.mutex);
  if (left == 0) cs_eventsem_reset(s.msg);
  return 0;
}

int in_close(Session& s, int32_t timeout) {
  const int rc = in_client_word(s, STREAM_MSG_CLOSE, timeout);
  const int rrc = release(s);
  return rc != 0 ? rc : rrc;
}

// ---- load and unload -------------------------------------------------------------------

void load_failed(const char* text, CS_RC rc) {
  char line[160];
  std::snprintf(line, sizeof line, text, "DLL_Init() AUDFLOW", static_cast<unsigned long>(rc));
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (FILE* f = vsbase::open_stream("DLLINIT.OUT", "a")) {
    std::fputs(line, f);
    std::fclose(f);
  }
}

__attribute__((constructor)) void audflow_load() {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  CS_RC rc = cs_mutexsem_create(&g_session_mtx, STR_SESSION, pid & 0xFFFFu, CS_MUTEX_FREE);
  if (rc != CS_RC_OK) {
    load_failed("%s cs_mutexsem_create() session_mtx failed RC=%lu\n", rc);
    return;
  }
  rc = cs_mutexsem_create(&g_session_in_mtx, STR_SESSION_IN, pid & 0xFFFFu, CS_MUTEX_FREE);
  if (rc != CS_RC_OK) {
    load_failed("%s cs_mutexsem_create() session_in_mtx failed RC=%lu\n", rc);
    return;
  }
  audf::start(std::getenv("AUDFLOW_TRACE"));
  g_ready = true;
}

__attribute__((destructor)) void audflow_unload() {
  if (!g_ready) return;
  for (bool in : {false, true}) {
    for (uint32_t h = 1; h <= AUDFLOW_HANDLES; ++h) {
      std::shared_ptr<Session> s = take(in, h);
      if (s == nullptr) continue;
      if (in)
        in_close(*s, 10000);
      else
        out_close(*s, 10000);
    }
  }
  g_ready = false;
}

}  // namespace

extern "C" {

int AudflowOutOpen(uint32_t* handle, const void* ticket, AUDFLOW_PARMS* parms, int32_t timeout) {
  return open_stream(false, handle, ticket, parms, timeout);
}

int AudflowInOpen(uint32_t* handle, const void* ticket, AUDFLOW_PARMS* parms, int32_t timeout) {
  return open_stream(true, handle, ticket, parms, timeout);
}

int AudflowOutGet(uint32_t handle, AUDFLOW_BLOCK* block, int32_t timeout) {
  audf::Entry e("AudflowOutGet", handle);
  if (!g_ready) return e.exit(AUDFLOW_RC_SEM);
  Use s(false, handle);
  if (!s || block == nullptr) return e.exit(AUDFLOW_RC_INVALID);
  return e.exit(out_get(*s.get(), block, timeout));
}

int AudflowOutMsg(uint32_t handle, uint32_t message, uint32_t datum, int32_t timeout) {
  audf::Entry e("AudflowOutMsg", handle);
  if (!g_ready) return e.exit(AUDFLOW_RC_SEM);
  Use s(false, handle);
  if (!s) return e.exit(AUDFLOW_RC_INVALID);
  return e.exit(out_msg(*s.get(), message, datum, timeout));
}

int AudflowOutClose(uint32_t handle, int32_t timeout) {
  audf::Entry e("AudflowOutClose", handle);
  if (!g_ready) return e.exit(AUDFLOW_RC_SEM);
  if (handle < 1 || handle > AUDFLOW_HANDLES) return e.exit(AUDFLOW_RC_INVALID);
  std::shared_ptr<Session> s = take(false, handle);
  if (s == nullptr) return e.exit(AUDFLOW_RC_INVALID);
  return e.exit(out_close(*s, timeout));
}

int AudflowInPut(uint32_t handle, uint32_t length, const void* buffer, uint32_t message,
                 int32_t timeout) {
  audf::Entry e("AudflowInPut", handle);
  if (!g_ready) return e.exit(AUDFLOW_RC_SEM);
  Use s(true, handle);
  if (!s) return e.exit(AUDFLOW_RC_INVALID);
  return e.exit(in_put(*s.get(), length, buffer, message, timeout));
}

int AudflowInMsg(uint32_t handle, uint32_t* message, int32_t timeout) {
  audf::Entry e("AudflowInMsg", handle);
  if (!g_ready) return e.exit(AUDFLOW_RC_SEM);
  Use s(true, handle);
  if (!s || message == nullptr) return e.exit(AUDFLOW_RC_INVALID);
  return e.exit(in_msg(*s.get(), message, timeout));
}

int AudflowInClose(uint32_t handle, int32_t timeout) {
  audf::Entry e("AudflowInClose", handle);
  if (!g_ready) return e.exit(AUDFLOW_RC_SEM);
  if (handle < 1 || handle > AUDFLOW_HANDLES) return e.exit(AUDFLOW_RC_INVALID);
  std::shared_ptr<Session> s = take(true, handle);
  if (s == nullptr) return e.exit(AUDFLOW_RC_INVALID);
  return e.exit(in_close(*s, timeout));
}

}  // extern "C"
