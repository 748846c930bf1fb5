// The fast-path service routine, the re-entry file and performance records.
#include "fastpath.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "locsrv.h"
#include "msgcat.h"
#include "router.h"
#include "strutil.h"
#include "sysk_file.h"
#include "sysk_sem.h"
#include "vsbase/stream.h"

namespace hubr {

namespace {

constexpr size_t kKeptRequest = 120;

uint32_t tick() {
  uint32_t ms = 0;
  cs_getsystemtime(&ms);
  return ms;
}

void put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// The bytes of a record that lie inside the path's buffer.
size_t record_bytes(const PATH_ENTRY* p, size_t announced) {
  const size_t cap = p->buffer_size;
  return std::min(announced + GS_HDR_SIZE, cap);
}

void dump_lines(FILE* f, const uint8_t* data, size_t length) {
  for (size_t at = 0; at < length; at += 16) {
    char line[HEX_DUMP_LINE] = {};
    hex_dump(data + at, line, static_cast<int>(at),
             static_cast<int>(std::min<size_t>(16, length - at)));
    std::fprintf(f, "%s\n", line);
  }
}

// Appends one block to the re-entry file: the request being served by the
// server and the one that entered it again.
void write_reentry(const Node& n, PATH_ENTRY* fp, PATH_ENTRY* sp) {
  if (n.reent_sem != nullptr) cs_mutexsem_request(n.reent_sem, CS_WAIT_FOREVER);
  if (FILE* f = vsbase::open_stream(kReentryFile, "a")) {
    char when[MSG_FORMATTED_MAX + 64] = {};
    const int32_t now = now_seconds();
    std::memcpy(when, &now, sizeof now);
    rur_com_msg(0, 2037, MSG_GIVEN_TIME, when, nullptr, nullptr, n.language.c_str());
    const char* w = when;
    while (*w == ' ') ++w;
    std::fprintf(f, "\n***** %s ****\n", w);
    std::fprintf(f, "\n***** RE-ENTER Fast Path Server Path=%d ****\n", sp->path_number);
    const PATH_EXT* x = sp->ext;
    std::fprintf(f, "  Original Request Client path=%d TID=%d\n", x != nullptr ? x->fp_path : 0,
                 x != nullptr ? x->fp_thread : 0);
    std::fprintf(f, "Client name\n");
    if (x != nullptr) dump_lines(f, reinterpret_cast<const uint8_t*>(x->fp_partner), 16);
    std::fprintf(f, "Client request\n");
    if (x != nullptr) dump_lines(f, x->x.fp_request, kKeptRequest);
    std::fprintf(f, "  Re-Entrant Request Client path=%d TID=%d\n", fp->path_number,
                 static_cast<int>(n.main_tid));
    std::fprintf(f, "Client name\n");
    dump_lines(f, reinterpret_cast<const uint8_t*>(fp->u.fast.partner_name), 16);
    std::fprintf(f, "Client request\n");
    uint8_t request[kKeptRequest] = {};
    std::memcpy(request, fp->path_buff_ptr, std::min<size_t>(kKeptRequest, fp->buffer_size));
    dump_lines(f, request, kKeptRequest);
    std::fclose(f);
  }
  if (n.reent_sem != nullptr) cs_mutexsem_release(n.reent_sem);
}

void refuse(GS_HDR* rec, int16_t code) {
  const uint8_t zero[4] = {};
  rec->sFunc = code;
  rec->usMaxReply = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(rec) + GS_OFF_DATALEN, zero, 4);
}

// Serves a request at once through the bound extended-interface plug-in.
void serve_direct(Node& n, PATH_ENTRY* fp, PATH_ENTRY* sp) {
  GS_HDR* rec = fp->path_buff_ptr;
  uint8_t idle = 0;
  if (!std::atomic_ref<uint8_t>(sp->active).compare_exchange_strong(idle, 1)) {
    write_reentry(n, fp, sp);
    refuse(rec, GS_RC_REENTRY);
    return;
  }
  if (strncasecmp(rec->achServer, sp->name, GS_NAME_LEN) != 0) {
    st(sp->active, 0);
    refuse(rec, GS_RC_WRONG_SERVER);
    return;
  }
  if (PATH_EXT* x = sp->ext; x != nullptr) {
    // A dump reads the extension meanwhile, byte by byte.
    uint8_t request[kKeptRequest] = {};
    std::memcpy(request, rec, std::min(kKeptRequest, record_bytes(fp, rec->usDataLen)));
    vsbase::store_bytes_relaxed(x->x.fp_request, request, kKeptRequest);
    vsbase::store_bytes_relaxed(x->fp_partner, fp->u.fast.partner_name, sizeof x->fp_partner);
    const int32_t path = fp->path_number;
    const auto thread = static_cast<int32_t>(n.main_tid);
    vsbase::store_bytes_relaxed(&x->fp_path, &path, sizeof path);
    vsbase::store_bytes_relaxed(&x->fp_thread, &thread, sizeof thread);
  }
  st(sp->stop_reason, 0);
  add(fp->bytes_moved, rec->usDataLen);
  add(sp->bytes_moved, rec->usDataLen);
  add(fp->request_count, 1);
  add(sp->request_count, 1);
  st(fp->active, 1);
  st(sp->last_function, rec->sFunc);
  perf_start(n, fp, rec);
  st(sp->path_buff_ptr, rec);
  st(sp->buffer_size, fp->buffer_size);
  st(sp->trace_id, ld(fp->request_count));
  trace(n, fp, "Server trace ID", fp->request_count);
  trace(n, fp, "FP calling local ext_intf server program");
  {
    Progress pc(fp, PE_PROG_CALL_SERVER);
    st(fp->server_index, sp->table_index);
    st(fp->requester_state, PE_REQ_INSIDE);
    const PE_LOCAL& l = sp->u.local;
    if (l.entries_bound == PE_ENTRIES_BOUND && l.server != nullptr) {
      st(fp->entry_called, l.server);
      reinterpret_cast<LS_SERVER_FN>(l.server)(rec, sp->instance & 0xFFFF, sp->trace_levels, sp);
    }
    st(fp->requester_state, PE_REQ_RETURNED);
  }
  trace(n, fp, "Return from local server");
  // The plug-in's reply never reaches past the caller's buffer.
  const uint16_t room = static_cast<uint16_t>(fp->buffer_size - GS_HDR_SIZE);
  if (rec->usMaxReply > room) rec->usMaxReply = room;
  perf_end(n, fp, rec);
  add(fp->bytes_moved, rec->usMaxReply);
  add(sp->bytes_moved, rec->usMaxReply);
  st(sp->active, 0);
  st(fp->active, 0);
}

}  // namespace

void fp_serve(Node& n, PATH_ENTRY* fp, bool forced) {
  trace_enter(n, fp, "fp_server");
  if (forced) trace(n, fp, "Request forced through");
  GS_HDR* rec = fp->path_buff_ptr;
  trace_dump(n, fp, rec, static_cast<int32_t>(record_bytes(fp, rec->usDataLen)));
  st(fp->last_function, rec->sFunc);
  if (ld(fp->state) == PE_STATE_BUSY || forced) {
    PATH_ENTRY* sp = ld(fp->bound.server);
    if (sp != nullptr && rec->sFunc >= 0)
      serve_direct(n, fp, sp);
    else
      goto_server(n, fp, false);
  }
  if (!forced) {
    uint8_t state = ld(fp->state);
    if (state == PE_STATE_NOT_STARTED || state == PE_STATE_ENDED || state == PE_STATE_STOP) {
      refuse(rec, GS_RC_PATH_INACTIVE);
      if (state == PE_STATE_STOP)
        std::atomic_ref<uint8_t>(fp->state).compare_exchange_strong(state, PE_STATE_ENDED);
    }
  }
  trace_dump(n, fp, rec, static_cast<int32_t>(record_bytes(fp, rec->usMaxReply)));
  trace_exit(n, fp, "fp_server", rec->sFunc);
}

extern "C" void fp_server(PATH_ENTRY* fast_path, int32_t forced) {
  Node* n = the_node();
  if (n == nullptr || fast_path == nullptr || fast_path->path_buff_ptr == nullptr) return;
  fp_serve(*n, fast_path, forced != 0);
}

void perf_start(const Node& n, PATH_ENTRY* rq, const GS_HDR* rec) {
  if (n.perf_mode == 0 || rq->perf_buff == nullptr || rq->perf_file == nullptr) return;
  if (rq->perf_next == nullptr) st(rq->perf_next, rq->perf_buff);
  uint8_t* r = rq->perf_next;
  std::memcpy(r, rec->achServer, GS_NAME_LEN);
  uint16_t id = static_cast<uint16_t>(rec->sFunc);
  if (std::memcmp(rec->achServer, "PHSERVER", GS_NAME_LEN) == 0) {
    uint16_t first = 0;
    if (rec->usDataLen >= 14)
      std::memcpy(&first, reinterpret_cast<const uint8_t*>(rec) + 28, sizeof first);
    id = static_cast<uint16_t>(rec->sFunc * 64 + first);
  }
  put16(r + 8, id);
  put32(r + 10, tick());
  put16(r + 20, rec->usDataLen);
}

void perf_end(const Node& n, PATH_ENTRY* rq, const GS_HDR* rec) {
  if (n.perf_mode == 0 || rq->perf_buff == nullptr || rq->perf_file == nullptr ||
      rq->perf_next == nullptr)
    return;
  uint8_t* r = rq->perf_next;
  put32(r + 14, tick());
  put16(r + 18, static_cast<uint16_t>(rec->sFunc));
  put16(r + 22, rec->usMaxReply);
  if (r + kPerfRecord >= rq->perf_buff + kPerfRecord * kPerfRecords) {
    std::fwrite(rq->perf_buff, 1, kPerfRecord * kPerfRecords, rq->perf_file);
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    std::fwrite(&now, 1, sizeof now, rq->perf_file);
    std::fflush(rq->perf_file);
    st(rq->perf_next, rq->perf_buff);
  } else {
    st(rq->perf_next, r + kPerfRecord);
  }
}

void perf_flush_first(PATH_ENTRY* rq) {
  if (rq->perf_buff == nullptr || rq->perf_file == nullptr) return;
  std::fwrite(rq->perf_buff, 1, kPerfRecord, rq->perf_file);
  std::fclose(rq->perf_file);
  st(rq->perf_file, static_cast<FILE*>(nullptr));
}

}  // namespace hubr
