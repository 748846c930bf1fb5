// The sub-server frame's instance blocks, threads and entries.
#include <cstring>

#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "subsrv.h"
#include "sysk_proc.h"
#include "trckit.h"
#include "tsdefs.h"

namespace subsrv {
namespace {

constexpr uint32_t kStack = 0x8000;
constexpr int32_t kStopWait = 60000;
constexpr size_t kTextSize = 80;

struct Start {
  Server* server;
  PIB* pib;
};

}  // namespace

Server::Server(const Spec& spec) : instances_(spec.instances), spec_(spec) {}

void Server::on_request(uint16_t function, RequestFn handler, const char* exit) {
  if (functions_.size() <= function) functions_.resize(function + 1u);
  functions_[function] = Function{std::move(handler), exit};
}

int Server::invalid(const Request& r) {
  ts_loginterr(r.pib, 1, "%s invalid function %d", spec_.name, r.function);
  *r.funrc = -1;
  *r.aux = r.function;
  return kDone;
}

int Server::request(const Request& r) {
  if (r.function >= functions_.size() || !functions_[r.function].handler) return invalid(r);
  const Function& f = functions_[r.function];
  const int result = f.handler(r);
  if (result == kFatal && f.exit != nullptr) *r.exit = f.exit;
  return result;
}

int Server::message(const Message& m) {
  ignored(m.pib, m.type);
  return kDone;
}

char* Server::text(PIB* pib, size_t* size) {
  *size = kTextSize;
  return texts_.get() + static_cast<size_t>(pib->sInst) * kTextSize;
}

PIB* Server::pib(int instance) const {
  PIB** t = pibs_.load(std::memory_order_acquire);
  if (t == nullptr || instance < 0 || instance >= defined()) return nullptr;
  return std::atomic_ref<PIB*>(t[instance]).load(std::memory_order_acquire);
}

int Server::identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  identity(spec_.name, spec_.type, spec_.comp, name, size, type, component);
  return 0;
}

int Server::create(PIB*, PIB*, uint16_t) { return 0; }

// The instance table (once) and blocks first .. first + count - 1.
int Server::make_blocks(PIB* init, uint16_t first, uint16_t count, uint16_t defined) {
  if (pibs_.load() == nullptr) {
    auto** table = static_cast<PIB**>(ts_calloc(init, sizeof(PIB*) * (defined + 1u)));
    if (table == nullptr) {
      setup_failed(init, Setup::kTable, defined);
      return spec_.memory;
    }
    texts_ = std::make_unique<char[]>(kTextSize * (defined + 1u));
    pibs_.store(table, std::memory_order_release);
    defined_.store(defined, std::memory_order_release);
  }
  for (uint16_t i = first; i < first + count; ++i) {
    PIB* p = new_pib(init, spec_.comp, static_cast<int16_t>(i), nullptr, !spec_.derive_at_start);
    if (p == nullptr) {
      setup_failed(init, Setup::kBlock, i);
      return spec_.memory;
    }
    tr_trace_init(p);
    if (const int rc = create(init, p, i); rc != 0) return rc;
    std::atomic_ref<PIB*>(pibs_.load()[i]).store(p, std::memory_order_release);
  }
  return 0;
}

void Server::setup_failed(PIB* init, Setup what, uint16_t i) {
  if (spec_.loop.quiet) return;
  if (what == Setup::kTable)
    ts_loginterr(init, 1, "%s init allocs failed%s", spec_.name, spec_.nl);
  else if (what == Setup::kBlock)
    ts_loginterr(init, 1, "%s inst block %u alloc failed%s", spec_.name, i, spec_.nl);
  else
    ts_loginterr(init, 1, "Error starting %s thread %u%s", spec_.name, i, spec_.nl);
}

int Server::begin_threads(PIB* init, uint16_t first, uint16_t count) {
  for (uint16_t i = first; i < first + count; ++i) {
    auto* s = static_cast<Start*>(ts_calloc(init, sizeof(Start)));
    if (s == nullptr) return spec_.memory;
    *s = {this, pib(i)};
    if (alive_.fetch_add(1, std::memory_order_acq_rel) == 0) none_alive_.reset();
    uint32_t tid = 0;
    if (cs_thread_begin(&Server::thread, kStack, s, &tid) != CS_RC_OK) {
      ts_free(init, s);
      if (alive_.fetch_sub(1, std::memory_order_acq_rel) == 1) none_alive_.post();
      setup_failed(init, Setup::kThread, i);
      return spec_.thread;
    }
  }
  return 0;
}

int Server::init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  std::lock_guard<std::mutex> g(init_lock_);
  const bool quiet = spec_.loop.quiet;
  if (!quiet) {
    tr(pib, "first instance ", first);
    tr(pib, "number instances ", count);
  }
  if (spec_.twice != 0 && pibs_.load() != nullptr) {
    ts_loginterr(pib, 1, "%s inititialised more than once%s", spec_.name, spec_.nl);
    return spec_.twice;
  }
  const uint16_t defined = pibs_.load() != nullptr ? this->defined()
                           : instances_ > 0        ? instances_
                                                   : ausCompInstances[spec_.comp];
  if (static_cast<uint32_t>(first) + count > defined) {
    if (!quiet)
      ts_loginterr(pib, 1, "%s instance init %u to %u exceeds num defined (%u)%s", spec_.name,
                   first, static_cast<unsigned>(first + count), defined, spec_.nl);
    return spec_.range;
  }
  if (pibs_.load() == nullptr && !quiet)
    ts_getsubserverlinktime(pib, statement, link_time_, sizeof link_time_, dll_, sizeof dll_);
  if (const int rc = prepare(pib, statement); rc != 0) return rc;
  if (const int rc = make_blocks(pib, first, count, defined); rc != 0) return rc;
  return begin_threads(pib, first, count);
}

void Server::thread(void* arg) {
  const Start s = *static_cast<Start*>(arg);
  ts_free(s.pib, arg);
  Server& f = *s.server;
  f.start_.wait(vsbase::Deadline::never());
  if (!f.stopping()) {
    if (f.spec_.derive_at_start) pib_derive_summary(s.pib);
    f.run(s.pib);
  }
  if (f.alive_.fetch_sub(1, std::memory_order_acq_rel) == 1) f.none_alive_.post();
}

void Server::run(PIB* pib) { serve(pib, spec_.loop, *this); }

int Server::start(PIB*) {
  start_.post();
  return 0;
}

int Server::stop(PIB* pib) { return stop_instances(pib); }

int Server::stop_instances(PIB* pib) {
  if (!stopping_.exchange(true, std::memory_order_acq_rel)) {
    start_.post();
    // A trace flush wakes an instance that waits for a message.
    const uint8_t msg[6] = {TSID_FLUSHTRACE & 0xFF, TSID_FLUSHTRACE >> 8, 2, 0, 0, 0};
    for (int i = 0; i < defined(); ++i)
      if (PIB* p = this->pib(i)) TSMsgPut(pib_address(p), pib, MSG_PRIORITY_HIGH, sizeof msg, msg);
  }
  none_alive_.wait(vsbase::Deadline::after_ms(kStopWait));
  return 0;
}

int Server::end_trace(PIB*) {
  for (int i = 0; i < defined(); ++i)
    if (PIB* p = pib(i)) tr_trace_stop(p);
  return 0;
}

void Server::dump_head(FILE*) {}

void Server::dump_instance(FILE* f, PIB* p) {
  if (p != nullptr) ts_printpib(p, f);
}

int Server::dump(PIB*, FILE* f) {
  if (f == nullptr) return 0;
  dump_head(f);
  for (int i = 0; i < defined(); ++i) dump_instance(f, pib(i));
  std::fflush(f);
  return 0;
}

}  // namespace subsrv

namespace subsrv {
namespace {

Spec simple_spec(int16_t component, uint32_t type) {
  Spec s{component, "", type, {}};
  s.loop.srv_type = type;
  s.loop.quiet = true;
  s.loop.signals.test_roles = -1;
  s.derive_at_start = true;
  return s;
}

}  // namespace

Simple::Simple(int16_t component, uint32_t type) : Server(simple_spec(component, type)) {}

int Simple::init(PIB* init, uint16_t first, uint16_t number, uint16_t defined, Handler handler) {
  handler_ = std::move(handler);
  if (instances_ == 0) instances_ = defined;
  return Server::init(init, first, number, nullptr);
}

int Simple::request(const Request& r) {
  Message m{r.pib, r.sender, r.function, nullptr, 0, r.req, r.rep, 0, 0};
  handler_(m);
  *r.funrc = m.funrc;
  *r.aux = m.aux;
  return kDone;
}

void Simple::hand(const subsrv::Message& m) {
  Message h{m.pib, m.sender, m.type, m.data, m.len, nullptr, nullptr, 0, 0};
  handler_(h);
}

int Simple::message(const subsrv::Message& m) {
  hand(m);
  return kDone;
}

int Simple::attached(const subsrv::Message& m, int) {
  hand(m);
  return kDone;
}

int Simple::detaching(const subsrv::Message& m) {
  hand(m);
  return kDone;
}

void Simple::served(const subsrv::Message& m) { hand(m); }

}  // namespace subsrv
