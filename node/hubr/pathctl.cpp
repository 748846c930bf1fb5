// Ending server, requester and fast-path requester paths.
#include "pathctl.h"

#include <cstring>

#include "fastpath.h"
#include "msgcat.h"
#include "netbtran.h"
#include "plugins.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "tcpip.h"

namespace hubr {

namespace {

void blank_client(PATH_ENTRY* p) {
  if (p->ext != nullptr) std::memset(p->ext->client, ' ', sizeof p->ext->client);
}

}  // namespace

void cancel_serv(Node& n, PATH_ENTRY* calling, PATH_ENTRY* sp, uint8_t mark) {
  Progress pc(calling, PE_PROG_CANCEL_SERV);
  trace_enter(n, calling, "cancel_serv");
  st(sp->stop_requested, 0);
  st(sp->cancel_mark, mark);
  blank_client(sp);
  if (sp->path_kind == PE_KIND_LOCAL) {
    if (ld(sp->state) == PE_STATE_BUSY && !n.stopping() && is_extended(n, sp)) {
      trace(n, calling, "Calling local server netmgr");
      send_cancel_notice(sp, calling);
      trace(n, calling, "Return from local server");
    }
    st(sp->state, PE_STATE_ENDED);
  } else {
    trace(n, calling, "Check non local");
    if (ld(sp->state) != PE_STATE_ENDED) {
      trace(n, calling, "Terminate connection");
      if (is_netbios(sp)) {
        trace(n, calling, "Terminate NetBIOS conn");
        terminate_conn(n, sp->path_kind, sp);
      } else if (sp->path_kind == PE_KIND_TCPIP) {
        shutdown_TCPIP(n, sp);
      }
      cs_critsec_enter();
      st(sp->state, PE_STATE_ENDED);
      cs_critsec_exit();
    }
  }
  st(sp->stop_reason, GS_RC_PATH_INACTIVE);
  sp->fail_code = GS_RC_PATH_INACTIVE;
  sp->stop_time = now_seconds();
  add(sp->fail_count, 1);
  trace_exit(n, calling, "cancel_serv", 0);
}

void cancel_req(Node& n, PATH_ENTRY* calling, PATH_ENTRY* rq, uint8_t mark) {
  Progress pc(calling, PE_PROG_CANCEL_REQ);
  trace_enter(n, calling, "cancel_req");
  st(rq->stop_requested, 0);
  st(rq->cancel_mark, mark);
  blank_client(rq);
  st(rq->stop_reason, GS_RC_PATH_INACTIVE);
  const uint8_t state = ld(rq->state);
  if (state != PE_STATE_NOT_STARTED && state != PE_STATE_ENDED && state != PE_STATE_STOP) {
    st(rq->state, PE_STATE_STOP);
    rq->fail_code = GS_RC_PATH_INACTIVE;
    rq->partner_path = 0;
    if (is_netbios(rq)) {
      for (int i = 0; i < 5 && ld(rq->in_netbios) == 0; ++i) cs_thread_sleep(200);
      cancel_LAN(n, rq->path_kind, rq, calling);
    } else if (rq->path_kind == PE_KIND_TCPIP) {
      shutdown_TCPIP(n, rq);
    }
  }
  trace_exit(n, calling, "cancel_req", 0);
}

void cancel_fp_req(Node& n, PATH_ENTRY* calling, PATH_ENTRY* fp, uint8_t mark) {
  Progress pc(calling, PE_PROG_CANCEL_FP_REQ);
  trace_enter(n, calling, "cancel_fp_req");
  st(fp->state, PE_STATE_ENDED);
  if (PATH_ENTRY* sp = ld(fp->bound.server); sp != nullptr) {
    trace(n, calling, "Are bound to server");
    // The bound server finishes the request it serves first.
    for (int i = 0; i < 200 && ld(sp->active) != 0; ++i) {
      if (i % 20 == 0) trace(n, calling, "Wait for request");
      cs_thread_sleep(10);
    }
    GS_HDR* rec = fp->path_buff_ptr;
    std::memset(rec, 0, GS_HDR_SIZE);
    std::memcpy(rec->achServer, sp->name, GS_NAME_LEN);
    rec->sFunc = GS_FN_UNBIND;
    rec->usMaxReply = 16;
    trace(n, calling, "Send unbind request to server");
    fp_serve(n, fp, true);
  }
  st(fp->cancel_mark, mark);
  blank_client(fp);
  st(fp->stop_reason, GS_RC_PATH_INACTIVE);
  fp->partner_path = 0;
  std::memset(fp->name, ' ', PE_NAME_LEN);
  std::memset(fp->u.fast.partner_name, ' ', sizeof fp->u.fast.partner_name);
  if (!n.stopping()) {
    int32_t number = fp->path_number;
    int32_t reason = GS_RC_PATH_INACTIVE;
    n.out->message(kMsgPathFailed, MSG_TIME_TO_HANDLE, &number, &reason);
  }
  trace_exit(n, calling, "cancel_fp_req", 0);
}

}  // namespace hubr
