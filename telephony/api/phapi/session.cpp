// Telephony sessions: the per-session tables in chunks of 128, VAopenE with
// the bind and the attach of the standard components, VAclose, VAattach,
// VAdetach and the stop flag.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gskit.h"
#include "gslib.h"
#include "phapi_int.h"
#include "sysk.h"
#include "tsdefs.h"
#include "vsbase/forever.h"

namespace phapi {

namespace {

struct Chunk {
  std::array<Session, kChunkSessions> sessions;
};

// Chunks live until the process ends; they are found without a lock once
// made.
struct Tables {
  std::array<std::atomic<Chunk*>, kChunks> chunks{};
  std::array<std::unique_ptr<Chunk>, kChunks> owners;  // under the critical section
};
Tables& tables() {
  static vsbase::Forever<Tables> t;
  return *t;
}

std::atomic<int16_t> g_stop{0};

constexpr uint16_t kAttachReq = 101;   // CSD_ATCHREQ
constexpr uint16_t kLineNumber = 103;  // TSD_ATNIFNUM

}  // namespace

int16_t stop_flag() { return g_stop.load(std::memory_order_relaxed); }

Session* session_entry(int16_t number) {
  if (number < 1 || number > VA_MAX_SESSIONS) return nullptr;
  const int c = number / kChunkSessions;
  Tables& t = tables();
  Chunk* chunk = t.chunks[c].load(std::memory_order_acquire);
  if (chunk == nullptr) {
    cs_critsec_enter();
    chunk = t.chunks[c].load(std::memory_order_relaxed);
    if (chunk == nullptr) {
      t.owners[c].reset(new (std::nothrow) Chunk());
      chunk = t.owners[c].get();
      if (chunk != nullptr) {
        t.chunks[c].store(chunk, std::memory_order_release);
        trace(-1, "Expanding table chunks by adding range %d to %d\n", c * kChunkSessions,
              c * kChunkSessions + kChunkSessions - 1);
      }
    }
    cs_critsec_exit();
    if (chunk == nullptr) return nullptr;
  }
  return &chunk->sessions[number % kChunkSessions];
}

Session* session_check(int16_t number) {
  Session* s = session_entry(number);
  if (s == nullptr || s->length == 0) {
    set_neterr(202);
    return nullptr;
  }
  return s;
}

namespace {

// Back to a closed session: no buffer, every list freed, nothing attached.
void forget(Session& s) {
  s.buffer = nullptr;
  s.length = 0;
  s.play_list.reset();
  s.adsi_parms.reset();
  s.fax.reset();
  s.import_stream = -1;
  for (auto& a : s.attached) a = -1;
  s.aplay_vr = false;
}

// Attaches one standard component of VAopenE. For the line, `line` asks
// for a line (above 0) and receives the one attached, `number` its
// telephone number. false ends the open (result set).
bool attach_standard(Session& s, int16_t session, int16_t component, const char* step,
                     const char* name, int16_t* line, std::string* number, int16_t& result) {
  Stream st;
  uint8_t cmd[8];
  put16(cmd, static_cast<uint16_t>(component));
  put16(cmd + 2, 1);
  put16(cmd + 4, 1);
  put16(cmd + 6, 1);
  ElementList listed;
  if (component == kCompNIF && *line > 0) {
    uint8_t req[6];
    put16(req, 2);
    put16(req + 2, static_cast<uint16_t>(*line - 1));
    put16(req + 4, static_cast<uint16_t>(*line - 1));
    listed.add(kAttachReq, req, sizeof req);
  }
  const uint8_t* ret = nullptr;
  if (!control_request(s, session, st, 1, kAttachCmd, sizeof cmd, cmd, listed, step, result,
                       nullptr, ret))
    return false;
  const int16_t funrc = geti16(ret);
  const auto aux = static_cast<int32_t>(get32(ret + 2));
  set_funresp(funrc);
  set_funaux(aux);
  if (funrc != 0) {
    // Stream in and out may not be configured.
    if (component == kCompSTI || component == kCompSTO) return true;
    trace(session, "%s attach err %d, aux %ld\n", name, funrc, static_cast<long>(aux));
    result = -1;
    set_srverr(13);
    return false;
  }
  if (component != kCompNIF) return true;

  const uint8_t* rep = nullptr;
  uint16_t len = 0;
  int16_t rc = st.find(kAttachRep, TLDS_FIRST, &len, &rep);
  if (rc == TLDS_OK && len < 2) rc = TLDS_RC_MALFORMED;
  if (rc != TLDS_OK) return tlds_failure(rc, result, "find CSD_ATCHREP");
  *line = static_cast<int16_t>(geti16(rep) + 1);
  const uint8_t* text = nullptr;
  rc = st.find(kLineNumber, TLDS_FIRST, &len, &text);
  if (rc != TLDS_OK) return tlds_failure(rc, result, "find TSD_ATNIFNUM");
  number->assign(reinterpret_cast<const char*>(text),
                 std::min<std::size_t>(len, VA_NUMBERS_SIZE - 1));
  return true;
}

// The component of a resource type of VAattach and VAdetach, or 0.
int16_t resource_component(int16_t resource) {
  switch (resource) {
    case VA_RES_TTS:
      return kCompTTS;
    case VA_RES_VR:
      return kCompVR;
    case VA_RES_TDD:
      return kCompTDD;
    case VA_RES_ADS:
      return kCompADS;
    case VA_RES_FAX:
      return kCompFAX;
    case VA_RES_EC:
      return kCompEC;
    default:
      return 0;
  }
}

// The open session and the component of a resource type of VAattach and
// VAdetach with the error words cleared; else null with result -2, or -1
// and srverr 12 for an unknown type.
Session* resource_session(int16_t session, int16_t resource, int16_t& result, int16_t& component) {
  Session* s = session_check(session);
  if (s == nullptr) {
    result = -2;
    return nullptr;
  }
  clear_errors();
  component = resource_component(resource);
  if (component == 0) {
    result = -1;
    set_srverr(12);
    return nullptr;
  }
  return s;
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAopenE(int16_t* session, const char* client, const char* node, int16_t* line, char* number,
                int16_t adapter, int16_t timeout, int16_t count, int16_t type, void* buffer,
                uint16_t length) {
  const int16_t want = line != nullptr ? *line : 0;
  trace(-1, "VAopenE client=%s, gsi=%s, line=%d, buf=%p\n", client, node, want,
        static_cast<void*>(number));
  trace(-1, "VAopenE adapt=%d, to=%d, cnt=%d type=%d io=%p, iolen=%u\n", adapter, timeout, count,
        type, buffer, unsigned(length));
  if (session != nullptr) *session = -1;
  if (number != nullptr) number[0] = '\0';
  clear_errors();

  const bool own = (type & VA_TYPE_OWN_BUFFER) != 0;
  uint32_t size = length;
  if (!own && size < 16) size = VA_DEFAULT_BUFFER;
  int16_t gs = 0;
  int16_t result = 0;
  int16_t attached_line = want;
  std::string line_number;
  Session* s = nullptr;
  void* gs_buffer = nullptr;

  if (own && buffer == nullptr) {
    result = GS_RC_NB_BADARG;
  } else {
    const gskit::Open o{adapter, node, client, timeout, count, type, size};
    result = gskit::open(o, own ? static_cast<void**>(buffer) : &gs_buffer, &gs);
    trace(gs, "VAopenE session allocated=%d, rc=%d\n", gs, result);
  }
  if (result == 0) {
    if (!own && buffer != nullptr) *static_cast<void**>(buffer) = gs_buffer;
    s = session_entry(gs);
    if (s == nullptr) {
      // Beyond the session tables (or no memory for them): the number
      // cannot be used.
      trace(gs, "VAopenE session number %d refused\n", gs);
      gskit::close(gs);
      result = gs < 1 || gs > VA_MAX_SESSIONS ? GS_RC_NB_NORESOURCE : GS_RC_NO_MEMORY;
    }
  }
  if (s != nullptr) {
    forget(*s);
    s->buffer = static_cast<uint8_t*>(own ? buffer : gs_buffer);
    s->length = static_cast<uint16_t>(size);
    bool bound = false;
    s->fax = new_fax_data();
    if (s->fax == nullptr) {
      trace(gs, "Unable to allocate memory for fax data\n");
      result = -1;
      set_srverr(13);
    } else {
      result = gskit::bind(gs, kServer, GS_FN_BIND);
      bound = result == 0;
    }
    if (bound) {
      const bool with_line = want != VA_LINE_NONE;
      bool ok = true;
      if (with_line) {
        attached_line = want > 0 ? want : 0;
        ok = attach_standard(*s, gs, kCompNIF, "attach NIF", "NIF", &attached_line, &line_number,
                             result) &&
             attach_standard(*s, gs, kCompVP, "attach VP", "VP", nullptr, nullptr, result);
      }
      ok = ok && attach_standard(*s, gs, kCompIV, "attach IV", "IV", nullptr, nullptr, result);
      if (with_line) {
        ok = ok &&
             attach_standard(*s, gs, kCompASY, "attach ASY", "ASY", nullptr, nullptr, result) &&
             attach_standard(*s, gs, kCompSTI, "attach STI", "STI", nullptr, nullptr, result) &&
             attach_standard(*s, gs, kCompSTO, "attach STO", "STO", nullptr, nullptr, result);
      } else {
        attached_line = 1;
      }
      if (!ok) gskit::bind(gs, kServer, GS_FN_UNBIND);
    }
    if (result != 0) {
      // Neither the buffer nor its length stays: the number is closed.
      forget(*s);
      gskit::close(gs);
    }
  }
  if (result >= 300) {
    set_neterr(result);
    result = -2;
  }
  if (result == 0) {
    if (session != nullptr) *session = gs;
    if (line != nullptr) *line = attached_line;
    copy_text(number, VA_NUMBERS_SIZE, line_number.data(), line_number.size());
  }
  const int16_t index = session != nullptr ? *session : -1;
  trace_exit(index, "VAopenE", result);
  trace(index, "    NIF line=%d, buf data len=%d\n", line != nullptr ? *line : 0,
        int(line_number.size()));
  trace_dump(index, "VAopenE line data", line_number.data(), line_number.size());
  return result;
}

int16_t VAclose(int16_t session) {
  trace(session, "VAclose\n");
  Session* s = session_check(session);
  if (s == nullptr) {
    trace_exit(session, "VAclose", -2);
    return -2;
  }
  s->fax.reset();
  s->buffer = nullptr;
  const int16_t result = gskit::bind(session, kServer, GS_FN_UNBIND);
  gskit::close(session);
  forget(*s);
  trace_exit(session, "VAclose", result);
  return result;
}

int16_t VAattach(int16_t session, int16_t resource, const char* requirements) {
  trace(session, "VAattach type=%d, buf=%p\n", resource, static_cast<const void*>(requirements));
  if (requirements != nullptr) trace(session, "    requirements = %s\n", requirements);
  int16_t result = 0;
  int16_t component = 0;
  if (Session* s = resource_session(session, resource, result, component)) {
    switch (attach_server(*s, session, component, requirements)) {
      case kAttached:
        break;
      case kAlreadyAttached:
        result = -1;
        set_srverr(21);
        break;
      case kAttachRefused32:
        result = -1;
        set_srverr(35);
        break;
      default: {
        result = -1;
        const int16_t f = funresp();
        set_srverr(f == -5 ? 12 : (f == 11 || f == 13 || f == 14) ? 14 : 1);
        break;
      }
    }
  }
  trace_exit(session, "VAattach", result);
  return result;
}

int16_t VAdetach(int16_t session, int16_t resource) {
  trace(session, "VAdetach  type=%d\n", resource);
  int16_t result = 0;
  int16_t component = 0;
  if (Session* s = resource_session(session, resource, result, component)) {
    if (s->attached[optional_index(component)] == -1) {
      result = -1;
      set_srverr(14);
    } else if (detach_server(*s, session, component) != kDetached) {
      result = -1;
      set_srverr(1);
    }
  }
  trace_exit(session, "VAdetach", result);
  return result;
}

int16_t VAstop(int16_t flag) {
  g_stop.store(flag, std::memory_order_relaxed);
  return flag;
}

}  // extern "C"
