// The node-management service: the access check, the dispatch of the
// node's codes, the server, path, log, trace, dump and operating-system
// command handlers. Runs on the main thread, one request at a time.
#include "mgmt.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "gsconv.h"
#include "locsrv.h"
#include "mgmtint.h"
#include "msgcat.h"
#include "nmlog.h"
#include "nmresp.h"
#include "nodap.h"
#include "nodedump.h"
#include "nodetoken.h"
#include "pathcontrol.h"
#include "paths.h"
#include "router.h"
#include "vsbase/relaxed.h"
#include "wraplog.h"

namespace hubr {
namespace mgmt {

Request::Request(PATH_ENTRY* np) : Request(np->path_buff_ptr, np->buffer_size) {}

Request::Request(GS_HDR* record, uint32_t buffer_size) : rec(record) {
  data = reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE;
  room = buffer_size > GS_HDR_SIZE ? buffer_size - GS_HDR_SIZE : 0;
  length = std::min<uint32_t>(rec->usDataLen, room);
  max_reply = rec->usMaxReply;
}

std::string Request::text(uint32_t off, uint32_t max) const {
  if (off >= length) return "";
  const uint32_t n = std::min(max, length - off);
  const char* p = reinterpret_cast<const char*>(data + off);
  return std::string(p, strnlen(p, n));
}

std::string Request::name8(uint32_t off) const {
  std::string s;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t c = byte(off + i);
    s += c == 0 ? ' ' : static_cast<char>(c);
  }
  return s;
}

uint16_t route_from_node(Node& n, PATH_ENTRY* np, Request& r) {
  // The node path routes as a requester without a bound-table row.
  const int32_t saved_max = ld(np->maximum);
  PATH_ENTRY* const saved_bound = ld(np->bound.requester);
  st(np->bound.requester, static_cast<PATH_ENTRY*>(nullptr));
  st(np->maximum, static_cast<int32_t>(r.room));
  const uint16_t got = goto_server(n, np, true);
  st(np->maximum, saved_max);
  st(np->bound.requester, saved_bound);
  return got;
}

int16_t seal(Request& r, uint8_t* rec, uint32_t* len) {
  int32_t l = 0;
  if (const int32_t rc = PrepStrResp(rec, &l); rc != 0) return static_cast<int16_t>(rc);
  if (l < NMB_ENTRY_EXTRA || rec + l > r.data + r.room) return GS_RC_TOO_LARGE;
  // The spare bytes behind the entries go out too: never an earlier
  // request's bytes.
  std::memset(rec + l - NMB_ENTRY_EXTRA, 0, NMB_ENTRY_EXTRA);
  *len = static_cast<uint32_t>(l);
  return 0;
}

int32_t call_manage(Node& n, PATH_ENTRY* np, PATH_ENTRY* sp, void* mreq, void* answer) {
  trace(n, np, "call Server Manage()");
  return reinterpret_cast<LS_MANAGE_FN>(sp->u.local.Manage)(static_cast<MANAGE_REQ*>(mreq), answer,
                                                            np->trace_levels, sp);
}

namespace {

// Starts a response record of `type` in the data area.
int16_t begin(Request& r, int32_t type, uint32_t fixed) {
  if (r.room < NMR_HDR_SIZE + fixed + 64) return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, NMR_HDR_SIZE + fixed);
  nmr_put32(r.data, NMR_OFF_TYPE, type);
  return static_cast<int16_t>(PrepStrBld(r.data, static_cast<int32_t>(r.room)));
}

// find_server_path: 0, 854 or 846.
int16_t find_server_path(Node& n, const std::string& name, PATH_ENTRY** out, int mode) {
  for (int32_t i = mode == 3 ? 0 : 1; i < n.nserv; ++i) {
    PATH_ENTRY* p = &n.serv[i];
    if (std::memcmp(p->name, name.data(), 8) != 0) continue;
    *out = p;
    if (mode == 1 &&
        !(is_local_server(n, p) && p->u.local.manage_found != 0 && p->u.local.Manage != nullptr))
      return GS_RC_NOT_SUPPORTED;
    if (mode == 2 && !(is_local_server(n, p) && p->u.local.server_ui != nullptr))
      return GS_RC_NOT_SUPPORTED;
    return 0;
  }
  return GS_RC_NO_SERVER;
}

// The Manage request record.
std::vector<uint8_t> manage_record(int32_t function, const std::string& oper, int32_t first,
                                   int32_t item, const uint8_t* map) {
  std::vector<uint8_t> m(NMR_RS_AREA, 0);
  std::memcpy(m.data(), &function, 4);
  std::memcpy(m.data() + 4, oper.data(), std::min<size_t>(oper.size(), 16));
  std::memcpy(m.data() + 21, &first, 4);
  std::memcpy(m.data() + 25, &item, 4);
  if (map != nullptr) std::memcpy(m.data() + 29, map, 256);
  return m;
}

int16_t server_ui(Node& n, Request& r, uint32_t* len) {
  PATH_ENTRY* sp = nullptr;
  if (const int16_t rc = find_server_path(n, r.name8(17), &sp, 2); rc != 0) return rc;
  // The block without its size word at +40: its texts move by 36 bytes.
  const uint8_t* ui = static_cast<const uint8_t*>(sp->u.local.server_ui);
  int32_t size = 0;
  std::memcpy(&size, ui + SUI_OFF_SIZE, 4);
  constexpr uint32_t kShift = NMR_HDR_SIZE - 4;
  if (size < SUI_BASE_SIZE - 4 || static_cast<uint32_t>(size) + NMR_HDR_SIZE > r.room)
    return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, NMR_HDR_SIZE);
  std::memcpy(r.data + NMR_HDR_SIZE, ui + 4, static_cast<size_t>(size));
  nmr_put32(r.data, NMR_OFF_TYPE, NMR_SERVER_UI);
  nmr_put32(r.data, NMR_OFF_BLOCK, SUI_OFF_STRBLK + kShift);
  auto shift = [&](uint32_t field) {
    const int32_t v = nmr_get32(r.data, field);
    if (v != 0) nmr_put32(r.data, field, v + static_cast<int32_t>(kShift));
  };
  shift(SUI_OFF_TITLE + kShift);
  const int32_t cols = std::clamp(nmr_get32(r.data, SUI_OFF_COLS + kShift), 0, 16);
  for (int32_t i = 0; i < cols; ++i)
    shift(SUI_OFF_COL0 + kShift + static_cast<uint32_t>(i) * SUI_COL_SIZE + SUI_COL_TEXT);
  const int32_t menus = std::clamp(nmr_get32(r.data, SUI_OFF_MENUS + kShift), 0, 16);
  for (int32_t i = 0; i < menus; ++i)
    shift(SUI_OFF_MENU0 + kShift + static_cast<uint32_t>(i) * SUI_MENU_SIZE + SUI_MENU_TEXT);
  return seal(r, r.data, len);
}

// -4303 and the menu selections (-4305, -4306).
int16_t server_manage(Node& n, PATH_ENTRY* np, Request& r, int16_t code, uint32_t* len) {
  PATH_ENTRY* sp = nullptr;
  if (find_server_path(n, r.name8(17), &sp, 1) != 0) return GS_RC_NO_SERVER;
  const bool older = r.length <= 288;
  const int32_t first = code == -4303 ? (older ? 1 : r.i32(285)) : 1;
  uint8_t map[256] = {};
  if (code != -4303 && r.length >= 29) std::memcpy(map, r.data + 29, std::min(256u, r.length - 29));
  auto m = manage_record(code, r.oper(), first, code == -4303 ? 0 : r.i32(25), map);
  std::vector<uint8_t> answer(NMR_AREA_SIZE, 0);
  const int32_t rc = call_manage(n, np, sp, m.data(), answer.data());
  if (rc != 0) return static_cast<int16_t>(rc);
  const int32_t type = nmr_get32(answer.data(), NMR_OFF_TYPE);
  if (type != NMR_UI_TABLE && code == -4303) return GS_RC_NO_UI_ANSWER;
  if (type == NMR_UI_TABLE) {
    const char* title = sp->ext != nullptr ? sp->ext->title : "";
    AddString(nmr_block(answer.data()), title, answer.data() + NMR_UI_TITLE);
    if (older) FormatUIV3ToV2(answer.data());
  }
  int32_t l = 0;
  if (const int32_t s = PrepStrResp(answer.data(), &l); s != 0) return static_cast<int16_t>(s);
  if (static_cast<uint32_t>(l) > r.room) return GS_RC_TOO_LARGE;
  std::memcpy(r.data, answer.data(), static_cast<size_t>(l));
  *len = static_cast<uint32_t>(l);
  return 0;
}

int16_t server_immediate(Node& n, PATH_ENTRY* np, Request& r, int16_t code) {
  PATH_ENTRY* sp = nullptr;
  if (find_server_path(n, r.name8(17), &sp, 0) != 0) return GS_RC_NO_SERVER;
  if (!is_local_server(n, sp) || sp->u.local.Manage == nullptr) return GS_RC_SERVER_STOPPED;
  uint8_t map[256] = {};
  if (r.length >= 29) std::memcpy(map, r.data + 29, std::min(256u, r.length - 29));
  auto m = manage_record(code, r.oper(), r.i32(285), 0, map);
  std::vector<uint8_t> answer(NMR_AREA_SIZE, 0);
  return static_cast<int16_t>(call_manage(n, np, sp, m.data(), answer.data()));
}

int16_t path_start(Node& n, PATH_ENTRY* np, int32_t number, const std::string& oper) {
  write_audit(n, -4308, oper, " ", number, false);
  PATH_ENTRY* p = nullptr;
  const bool found = number != 0 && path_lookup(n, number, &p) == 0;
  const uint8_t state = found ? ld(p->state) : 0;
  const bool stopped = state == PE_STATE_ENDED || state == PE_STATE_STOP;
  if (!found || !stopped || (is_local_server(n, p) && p->u.local.server == nullptr)) {
    trace(n, np, "Invalid start req path", number);
    return !found || stopped ? GS_RC_NOT_SUPPORTED : 0;
  }
  if (state == PE_STATE_STOP) return 899;
  st(p->stop_reason, 0);
  st(p->fail_count, 0);
  st(p->restart_failures, 0);
  st(p->cancel_mark, 0);
  st(p->stop_requested, 0);
  n.oper = oper;
  const int32_t msg_number = number;
  n.out->message(2030, MSG_TO_HANDLE, &msg_number, oper.c_str());
  if (p->server_flag != 0 || p->path_kind == PE_KIND_FASTPATH) {
    st(p->start_time, now_seconds());
    st(p->state, PE_STATE_AVAILABLE);
    return 0;
  }
  start_thread(n, number, np, p);
  return 0;
}

int16_t path_stop(Node& n, PATH_ENTRY* np, int32_t number, const std::string& oper) {
  write_audit(n, -4310, oper, " ", number, false);
  PATH_ENTRY* p = nullptr;
  const bool found = number != 0 && path_lookup(n, number, &p) == 0;
  const uint8_t state = found ? ld(p->state) : 0;
  if (!found || state == PE_STATE_ENDED || p == np) {
    trace(n, np, "Invalid stop req path", number);
    return found && state == PE_STATE_ENDED && p != np ? 0 : GS_RC_NOT_SUPPORTED;
  }
  n.oper = oper;
  const int32_t msg_number = number;
  int32_t rc = 0;
  if (p->server_flag != 0) {
    rc = cancel_serv(n, np, p, PE_CANCEL_OPERATOR);
  } else if (p->path_kind == PE_KIND_FASTPATH) {
    rc = cancel_fp_req(n, np, p, PE_CANCEL_OPERATOR);
  } else if (p->path_kind != PE_KIND_TCPIP || ld(p->state) == PE_STATE_BUSY) {
    rc = cancel_req(n, np, p, PE_CANCEL_OPERATOR);
  }
  n.out->message(2026, MSG_TO_HANDLE, &msg_number, oper.c_str());
  return static_cast<int16_t>(rc);
}

int16_t paths(Node& n, PATH_ENTRY* np, Request& r, int16_t code) {
  if (r.length < 17 + 512) return GS_RC_NOT_SUPPORTED;
  const int32_t base = r.length == 529 || r.length == 538 ? 1 : r.i32(529);
  const std::string oper = r.oper();
  int16_t rc = 0;
  for (int32_t i = 0; i < 512; ++i) {
    if (r.data[17 + i] != 1) continue;
    const int64_t number = static_cast<int64_t>(base) + i - 1;
    if (number < 0 || number > INT32_MAX) {
      rc = GS_RC_NOT_SUPPORTED;
      continue;
    }
    rc = code == -4308 ? path_start(n, np, static_cast<int32_t>(number), oper)
                       : path_stop(n, np, static_cast<int32_t>(number), oper);
  }
  return rc;
}

PATH_ENTRY* path_or_node(Node& n, int32_t number) {
  if (number == 0) return n.node_path();
  PATH_ENTRY* p = nullptr;
  return path_lookup(n, number, &p) == 0 ? p : nullptr;
}

int16_t get_trace(Node& n, Request& r, uint32_t* len) {
  PATH_ENTRY* p = path_or_node(n, r.i32(17));
  if (p == nullptr) return GS_RC_NO_PATH;
  if (const int16_t rc = begin(r, NMR_PATH_TRACE, 12); rc != 0) return rc;
  for (int i = 0; i < TRACE_LEVEL_FLAGS_SIZE; ++i)
    r.data[NMR_PT_FLAGS + i] = std::atomic_ref<uint8_t>(p->trace_levels[i]).load();
  return seal(r, r.data, len);
}

int16_t set_trace(Node& n, PATH_ENTRY* np, Request& r) {
  const int32_t number = r.i32(17);
  uint8_t sw[TRACE_LEVEL_FLAGS_SIZE] = {};
  for (int i = 1; i < TRACE_LEVEL_FLAGS_SIZE; ++i) sw[i] = r.byte(21 + static_cast<uint32_t>(i));
  bool any = false;
  std::string text = "0";
  for (int i = 1; i < TRACE_LEVEL_FLAGS_SIZE; ++i) {
    any = any || sw[i] != 0;
    text += sw[i] == 0 ? '0' : (sw[i] == 't' || sw[i] == 'T') ? 'T' : '1';
  }
  if (any) text[0] = '1';
  const std::string oper = r.oper();
  write_audit(n, -4315, oper, text, number, false);
  PATH_ENTRY* p = path_or_node(n, number);
  if (p == nullptr) return GS_RC_NO_PATH;
  st(p->trace_levels[0], 0);
  for (int i = 1; i < TRACE_LEVEL_FLAGS_SIZE; ++i) st(p->trace_levels[i], sw[i]);
  if (FILE* f = std::atomic_ref<FILE*>(p->trace_file).exchange(nullptr); f != nullptr) {
    trace(n, np, "Close current trace file - trace file count", n.nb.trace_files);
    std::fclose(f);
    if (n.nb.trace_files > 0) --n.nb.trace_files;
  }
  const int32_t msg_number = number;
  if (!any) {
    n.out->message(2228, MSG_TO_HANDLE, &msg_number, oper.c_str());
    trace(n, np, "All switches turned off");
    return 0;
  }
  n.out->message(2227, MSG_TO_HANDLE, &msg_number, oper.c_str());
  trace(n, np, "Open trace file");
  if (open_path_trace(p, &n.nb) == 0) st(p->trace_levels[0], 1);
  return 0;
}

int16_t log_handle(Node& n, int32_t kind, int32_t* handle) {
  int index;
  switch (kind) {
    case 20:
      index = LOG_MSG;
      break;
    case 30:
      index = LOG_APPL;
      break;
    case 40:
      index = LOG_STATS;
      break;
    case 50:
      index = LOG_CMDSRV;
      break;
    case 60:
      index = LOG_AUDIT;
      break;
    default:
      return GS_RC_NOT_SUPPORTED;
  }
  *handle = log_entry_handle(&n.logs.entry[index]);
  return *handle == -1 ? GS_RC_NOT_SUPPORTED : 0;
}

// Lines ended by CR LF as a response record of `type` (4111, 4113).
int16_t lines_answer(Request& r, int32_t type, const char* text, size_t size, uint32_t* len) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < size && text[at] != '\0';) {
    size_t end = at;
    while (end < size && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
    if (end == size && end == at) break;
    lines.emplace_back(text + at, end - at);
    if (end < size && text[end] == '\0') break;
    at = end;
    if (at < size && text[at] == '\r') ++at;
    if (at < size && text[at] == '\n') ++at;
  }
  const uint32_t fixed = 4 + 4 * static_cast<uint32_t>(lines.size());
  if (const int16_t rc = begin(r, type, fixed); rc != 0) return rc;
  nmr_put32(r.data, NMR_LL_COUNT, static_cast<int32_t>(lines.size()));
  // The fixed part grows with the count: build again with it set.
  if (const int32_t rc = PrepStrBld(r.data, static_cast<int32_t>(r.room)); rc != 0)
    return static_cast<int16_t>(rc);
  for (size_t i = 0; i < lines.size(); ++i)
    if (const int32_t rc =
            AddString(nmr_block(r.data), lines[i].c_str(), r.data + NMR_LL_LINE0 + 4 * i);
        rc != 0)
      return static_cast<int16_t>(rc);
  return seal(r, r.data, len);
}

int16_t get_log(Node& n, Request& r, uint32_t* len) {
  int32_t handle = -1;
  if (const int16_t rc = log_handle(n, r.i32(17), &handle); rc != 0) return rc;
  int32_t count = std::clamp(r.i32(21), 1, WRAP_TOP_MAX_COUNT);
  std::vector<char> buf(64000, 0);
  int32_t got = 0;
  if (const int32_t rc = GetWrapSessTop(handle, count, buf.data(), &got, nullptr); rc != 0) {
    trace(n, n.node_path(), "GetWrapSessTop() failed rc", rc);
    return static_cast<int16_t>(rc);
  }
  return lines_answer(r, NMR_LOG_LINES, buf.data(), static_cast<size_t>(std::clamp(got, 0, 64000)),
                      len);
}

int16_t put_log(Node& n, Request& r) {
  const int32_t kind = r.i32(17);
  if (kind != 20 && kind != 30 && kind != 40) return GS_RC_NOT_SUPPORTED;
  int32_t handle = -1;
  if (const int16_t rc = log_handle(n, kind, &handle); rc != 0) return rc;
  char stamp[NMLOG_STAMP_LEN + 1] = {};
  LogDateTime(0, stamp);
  const std::string line = std::string(stamp) + Request::clean(r.text(21, r.length));
  if (kind == 20) std::printf("%s\n", line.c_str() + NMLOG_STAMP_LEN);
  return static_cast<int16_t>(PutWrapSess(handle, line.c_str()));
}

int16_t os_command(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  PATH_ENTRY* sp = nullptr;
  if (const int16_t rc = find_server_path(n, "OSCMDS  ", &sp, 0); rc != 0) return rc;
  const std::string cmd = r.text(17, r.length);
  write_audit(n, -4338, r.oper(), cmd, 0, false);
  // The command as a request to the command server, routed from here.
  GS_HDR* rec = r.rec;
  char target[GS_NAME_LEN];
  std::memcpy(target, rec->achServer, GS_NAME_LEN);
  std::memcpy(rec->achServer, "OSCMDS  ", GS_NAME_LEN);
  std::memmove(r.data, r.data + 17, cmd.size());
  r.data[cmd.size()] = 0;
  rec->sFunc = GS_FN_COMMAND;
  rec->usDataLen = static_cast<uint16_t>(cmd.size() + 1);
  rec->usMaxReply = static_cast<uint16_t>(std::min<uint32_t>(16368, r.room));
  const uint16_t got = route_from_node(n, np, r);
  std::memcpy(rec->achServer, target, GS_NAME_LEN);
  const int16_t rc = rec->sFunc;
  if (rc != 0) {
    trace(n, np, "OS cmd failed rc", rc);
    return rc;
  }
  std::vector<char> out(r.data, r.data + std::min<uint32_t>(got, r.room));
  r.length = 0;
  return lines_answer(r, NMR_CMD_OUTPUT, out.data(), out.size(), len);
}

int16_t local_server(Node& n, PATH_ENTRY* np, Request& r, int16_t code) {
  const std::string name = r.name8(17);
  PATH_ENTRY* sp = nullptr;
  if (const int16_t rc = find_server_path(n, name, &sp, 0); rc != 0) return rc;
  n.oper = r.oper();
  write_audit(n, code, n.oper, name, 0, false);
  const int32_t first = sp->table_index;
  int32_t rc = 0;
  if (code == -4319) {
    int32_t d1 = 0, d2 = 0;
    rc = attach_server(n, np, first, &d1, &d2);
    if (rc == 0) rc = start_lcl_srv_paths(n, np, first);
  } else {
    rc = can_serv_paths(n, np, first);
    if (rc == 0) rc = detach_server(n, np, first);
  }
  return static_cast<int16_t>(rc);
}

// -303: labelled blocks of a path's entry and areas.
int16_t path_dump(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  const int32_t number = r.i32(16);
  PATH_ENTRY* p = path_or_node(n, number);
  if (p == nullptr) return GS_RC_NO_PATH;
  uint32_t at = 0;
  if (is_extended(n, p) && p->u.local.module != nullptr && p->u.local.netmgr != nullptr) {
    // The plug-in answers first, into this record.
    trace(n, np, "Calling local server netmgr");
    {
      Progress pc(np, PE_PROG_NODE_MANAGE2);
      st(np->entry_called, p->u.local.netmgr);
      reinterpret_cast<LS_NETMGR_FN>(p->u.local.netmgr)(r.rec, p->u.local.instance, p->trace_levels,
                                                        p);
    }
    trace(n, np, "Return from local netmgr");
    if (r.rec->sFunc == 0) at = std::min<uint32_t>(r.rec->usMaxReply, r.room);
  }
  auto block = [&](const char* label, const void* from, uint32_t size, bool live) {
    const uint32_t l = static_cast<uint32_t>(std::strlen(label)) + 1;
    if (at + l + 4 + size > r.room) return false;
    std::memcpy(r.data + at, label, l);
    std::memcpy(r.data + at + l, &size, 4);
    if (live)
      copy_transport_area(r.data + at + l + 4, from, size);
    else
      std::memcpy(r.data + at + l + 4, from, size);
    at += l + 4 + size;
    return true;
  };
  bool ok = true;
  const bool node = p == n.node_path();
  uint8_t head[256];
  snapshot_entry(*p, node, head, sizeof head);
  if (number == 0) ok = block("Node Anchor Table", head, 163, false);
  std::memset(head + PE_OFF_WORK, 0, sizeof p->work);
  ok = ok && block("Path table 0 - FF", head, sizeof head, false);
  const uint8_t call = ld(p->requester_state);
  if (ok && p->server_flag == 0 && call != PE_REQ_NEVER && p->path_buff_ptr != nullptr) {
    // Only the request's header: client data stay out of dumps.
    uint8_t io[256] = {};
    copy_transport_area(io, ld(p->path_buff_ptr), GS_HDR_SIZE);
    ok = block(call == PE_REQ_INSIDE ? "Client IN  Server" : "Client OUT Server", io, sizeof io,
               false);
  }
  if (ok && is_netbios(p) && p->u.netb.ncb_area != nullptr)
    ok = block("NETBIOS NCB", p->u.netb.ncb_area, 64, true);
  if (!ok) return GS_RC_TOO_LARGE;
  *len = at;
  return 0;
}

int16_t nodap_func(Node& n, PATH_ENTRY* np, Request& r, int16_t code, bool write_authority,
                   uint32_t* len) {
  Progress pc(np, 77);
  trace(n, np, "nodap_func()");
  switch (code) {
    case -4300:
      return get_nodes_info(n, np, r, len);
    case -4301:
      return get_nodes_detail(n, np, r, len);
    case -4302:
      return server_ui(n, r, len);
    case -4303:
      return server_manage(n, np, r, code, len);
    case -4304:
      return server_manage(n, np, r, write_authority ? -4305 : -4306, len);
    case -4308:
    case -4310:
      return paths(n, np, r, code);
    case -4314:
      return get_trace(n, r, len);
    case -4315:
      return set_trace(n, np, r);
    case -4318:
    case -4319:
      return local_server(n, np, r, code);
    case -4312:
    case -4322:
    case -4328:
      return do_node_stop(n, np, r, code);
    case -4320:
      return get_time(n, r, now_seconds(), len);
    case -4321:
      return get_time(n, r, n.nb.start_time, len);
    case -4325:
      return get_log(n, r, len);
    case -4326:
      return GS_RC_NOT_SUPPORTED;  // resuming is the responder's
    case -4327:
      return set_susp_resume(n, np, r, 1);
    case -4329:
      return get_susp_resume(n, np, r, 1, len);
    case -4370:
      return do_node_reboot(n, np, r);
    case -4333:
    case -4334:
    case -4335:
      return server_immediate(n, np, r, code);
    case -4336: {
      write_audit(n, -4336, r.oper(), " ", 0, false);
      trace(n, np, "SNAP_DUMP_NODE");
      const std::string oper = r.oper();
      n.out->message(2078, MSG_TO_HANDLE, oper.c_str());
      dump_sys(n, kDumpSnapshot);
      return 0;
    }
    case -4338:
      // Only with the write password, unless the node is explicitly open.
      if (!open_node() && (pw_state() < 10 || !write_authority)) return GS_RC_WRITE_PASSWORD;
      return os_command(n, np, r, len);
    case -4339:
      return get_node_health(n, np, r, len);
    case -4340:
      return get_srv_path_info(n, np, r, len);
    case -4341:
      return get_cli_path_info(n, np, r, len);
    case -4342:
      return get_srv_path_detail(n, np, r, len);
    case -4343:
      return get_cli_path_detail(n, np, r, len);
    case -4344:
      return put_log(n, r);
    case -4345:
      return verify_password(n, np, r, len);
    default:
      trace(n, np, "Unknown Function", code);
      return GS_RC_UNKNOWN_REQUEST;
  }
}

}  // namespace
}  // namespace mgmt

void node_manage(Node& n, PATH_ENTRY* np) {
  using namespace mgmt;
  Progress pc(np, PE_PROG_NODE_MANAGE);
  trace_enter(n, np, "node_manage");
  Request r(np);
  const int16_t code = r.rec->sFunc;
  trace(n, np, "ZOZ pwd protected - state", pw_state());
  uint32_t len = 0;
  int16_t rc = 0;
  bool write_authority = true;
  if (access_of(code) != Access::kExempt) {
    rc = check_access(n, np, r, &write_authority);
    if (rc != 0) trace(n, np, "pwd check failed", rc);
  } else {
    // No write password presented on an exempt code.
    const int16_t s = pw_state();
    write_authority = s != 10 && s != 15;
  }
  if (rc == 0) {
    if (code >= -4800 && code <= -4300) {
      rc = nodap_func(n, np, r, code, write_authority, &len);
    } else if (code == -1036 || (code >= -1043 && code <= -1038)) {
      // A transfer starts only with the write password, unless the node is
      // open; its later requests are bound to the connection that started it.
      if (code == -1042 && !open_node() && (pw_state() < 10 || !write_authority))
        rc = GS_RC_WRITE_PASSWORD;
      else
        rc = zoz_file(n, np, r, code, n.asker, connection_of(n, n.asker), &len);
    } else {
      switch (code) {
        case -8:
          std::memcpy(r.rec->achServer, n.node_name, GS_NAME_LEN);
          if (r.room >= 9) {
            std::memcpy(r.data, n.node_name, 8);
            r.data[8] = 0;
            len = 9;
          }
          break;
        case -262:
          rc = password_state(n, np, r, &len);
          break;
        case -310:
        case -311:
        case -312:
        case -313:
        case -314:
        case -315:
        case -316:
          rc = password_command(n, np, r);
          break;
        case -303:
          trace(n, np, "PATH_DUMP");
          rc = path_dump(n, np, r, &len);
          break;
        case -350:
        case -352:
          break;
        default:
          trace(n, np, "Unknown node management request", code);
          rc = GS_RC_UNKNOWN_REQUEST;
      }
    }
  }
  if (rc != 0) len = 0;
  len = std::min<uint32_t>({len, r.max_reply, r.room});
  r.rec->sFunc = rc;
  r.rec->usMaxReply = static_cast<uint16_t>(len);
  r.rec->usDataLen = 0;
  r.rec->bFormat = 0;
  r.rec->bSpare = 0;
  trace_exit(n, np, "node_manage", rc);
}

}  // namespace hubr
