// Node and path status answers: node health and node information.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "mgmtint.h"
#include "msgcat.h"
#include "nmresp.h"
#include "nodap.h"
#include "vsbase/deadline.h"

namespace hubr {
namespace mgmt {
namespace {

bool not_available(PATH_ENTRY* p) {
  const uint8_t s = ld(p->state);
  return s != PE_STATE_AVAILABLE && s != PE_STATE_BUSY;
}

// (total - not available) x 100 / total over a table; false when empty.
bool table_health(PATH_ENTRY* table, int32_t count, int32_t* health) {
  if (table == nullptr || count <= 0) return false;
  int32_t down = 0;
  for (int32_t i = 0; i < count; ++i) down += not_available(&table[i]) ? 1 : 0;
  *health = (count - down) * 100 / count;
  return true;
}

void add_time(void* rec, uint8_t* entry, uint32_t value_off, uint32_t time_off, uint32_t date_off,
              int32_t t, bool blank) {
  nmr_put32(entry, value_off, blank ? 0 : t);
  NM_TIMEDATE td{};
  if (!blank) TimeDate(t, &td, 2);
  AddString(nmr_block(rec), blank ? " " : td.achTime, entry + time_off);
  AddString(nmr_block(rec), blank ? " " : td.achDate, entry + date_off);
}

}  // namespace

int16_t node_health(Node& n, PATH_ENTRY* np, int32_t* health) {
  int32_t sum = 100, count = 1;
  int16_t failed = 0;
  for (int32_t i = 1; i < n.nserv; ++i) {
    PATH_ENTRY* p = &n.serv[i];
    if (!is_extended(n, p) || !is_first(p) || p->u.local.Manage == nullptr ||
        p->u.local.manage_found == 0)
      continue;
    std::vector<uint8_t> m(NMR_RS_AREA, 0);
    const int32_t fn = -4307;
    std::memcpy(m.data(), &fn, 4);
    const int32_t rc = call_manage(n, np, p, m.data(), m.data());
    if (rc != 0) {
      trace(n, np, "Server Manage() failed RC", rc);
      if (failed == 0) failed = static_cast<int16_t>(rc);
      continue;
    }
    const int32_t h = nmr_get32(m.data(), NMR_RS_HEALTH);
    if (h != -1) {
      sum += h;
      ++count;
      trace(n, np, "Server Health", h);
    }
  }
  if (failed != 0) return failed;
  int32_t h = 0;
  if (table_health(n.req, n.nreq, &h)) {
    sum += h;
    ++count;
    trace(n, np, "Client Paths Health", h);
  }
  if (table_health(n.serv, n.nserv, &h)) {
    sum += h;
    ++count;
    trace(n, np, "Servers Paths Health", h);
  }
  *health = sum / count;
  trace(n, np, "Final Node Health", *health);
  st(np->start_time, n.nb.start_time);
  return 0;
}

int16_t get_node_health(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  int32_t health = 0;
  if (const int16_t rc = node_health(n, np, &health); rc != 0) return rc;
  if (r.room < 24) return GS_RC_TOO_LARGE;
  const int32_t v[6] = {health,          pw_state(),           now_seconds(),
                        n.nb.start_time, ld(np->suspend_time), n.nb.version};
  std::memcpy(r.data, v, sizeof v);
  *len = 24;
  return 0;
}

namespace {

// How long node information waits for a busy remote node path.
constexpr int64_t kBusyWaitMs = 2000;

// What a node entry shows: the node's own, or another node's as it
// answered its health query.
struct NodeView {
  PATH_ENTRY* path = nullptr;
  int32_t health = 0, pw = 0, now = 0, start = 0, pending = 0, version = 0;
  int32_t remote = 0;  // 0 answered, 7 suspended, 9 answered 846, 10 answered 864, 99 failed
};

// Asks the node behind a remote node path for its health, from the main
// thread, in the node path's record; the record's target name is restored.
// A busy path is asked once it is free: it carries one request at a time.
void ask_remote(Node& n, PATH_ENTRY* np, Request& r, NodeView* v) {
  PATH_ENTRY* p = v->path;
  if (not_available(p)) {
    trace(n, np, "Remote ZOZ NOT available");
    return;
  }
  if (ld(p->state) == PE_STATE_BUSY) trace(n, np, "Remote ZOZ busy");
  const vsbase::Deadline free_by = vsbase::Deadline::after_ms(kBusyWaitMs);
  while (ld(p->state) == PE_STATE_BUSY && !free_by.expired())
    if (!nap_unless_stopping(n, 1)) break;
  trace(n, np, "Go to Remote ZOZ");
  GS_HDR* rec = r.rec;
  char target[GS_NAME_LEN];
  std::memcpy(target, rec->achServer, GS_NAME_LEN);
  std::memcpy(rec->achServer, p->name, GS_NAME_LEN);
  rec->sFunc = -4339;
  rec->usDataLen = 0;
  rec->usMaxReply = 24;
  const uint16_t got = route_from_node(n, np, r);
  std::memcpy(rec->achServer, target, GS_NAME_LEN);
  const int16_t rc = rec->sFunc;
  if ((rc == 0 || rc == GS_RC_SUSPENDED) && got >= 24) {
    int32_t a[6];
    std::memcpy(a, r.data, sizeof a);
    v->health = a[0];
    v->pw = a[1];
    v->now = a[2];
    v->start = a[3];
    v->pending = a[4];
    v->version = a[5];
    v->remote = rc == 0 ? 0 : 7;
    trace(n, np, rc == 0 ? "Remote ZOZ OK" : "Remote ZOZ Suspended");
    return;
  }
  v->health = -1;
  v->remote = rc == GS_RC_NOT_SUPPORTED ? 9 : rc == GS_RC_UNKNOWN_REQUEST ? 10 : 99;
  trace(n, np, "Remote ZOZ failed", rc);
}

const char* level_text(int32_t version) {
  return version == 210 ? "2.1.0" : version == 300 ? "3.0" : " ";
}

}  // namespace

int16_t get_nodes_info(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  int32_t health = 0;
  if (const int16_t rc = node_health(n, np, &health); rc != 0) return rc;
  std::vector<NodeView> nodes(1);
  nodes[0] = {np, health, pw_state(), 0, n.nb.start_time, ld(np->suspend_time), n.nb.version, 0};
  for (int32_t i = 1; i < n.nserv; ++i) {
    if (n.serv[i].zoz_node == 0) continue;
    NodeView v;
    v.path = &n.serv[i];
    ask_remote(n, np, r, &v);
    nodes.push_back(v);
  }
  const uint32_t fixed = 4 + NMR_NI_ENTRY_SIZE * static_cast<uint32_t>(nodes.size());
  if (r.room < NMR_HDR_SIZE + fixed + 64) return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, NMR_HDR_SIZE + fixed);
  nmr_put32(r.data, NMR_OFF_TYPE, NMR_NODE_INFO);
  nmr_put32(r.data, NMR_NI_COUNT, static_cast<int32_t>(nodes.size()));
  if (const int32_t rc = PrepStrBld(r.data, static_cast<int32_t>(r.room)); rc != 0)
    return static_cast<int16_t>(rc);
  const std::string lang = language_of(n);
  const int32_t now = now_seconds();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeView& v = nodes[i];
    PATH_ENTRY* p = v.path;
    uint8_t* e = r.data + NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE * i;
    void* b = nmr_block(r.data);
    const bool own = p == np;
    char name[9] = {};
    std::memcpy(name, p->name, 8);
    AddString(b, name, e + NMR_NE_NAME);
    int32_t state = NMR_STATE_SUSPENDED;
    if (v.remote != 7) {
      state = not_available(p) || v.remote == 99 ? NMR_STATE_NOT_AVAILABLE : NMR_STATE_AVAILABLE;
      if (v.remote == 9) state = NMR_STATE_SUSPENDED;
    }
    nmr_put32(e, NMR_NE_STATE, state);
    AddStatStr(b, e + NMR_NE_STATETEXT, state, lang.c_str());
    const bool refused = v.remote == 9 || v.remote == 10;
    int32_t conn = own || p->path_kind == PE_KIND_LOCNETB ? 3 : 50;
    if (refused && v.version == 0) conn = 51;
    nmr_put32(e, NMR_NE_CONN, conn);
    AddConnStr(b, e + NMR_NE_CONNTEXT, conn, lang.c_str());
    nmr_put32(e, NMR_NE_PWD, v.pw);
    if (state == NMR_STATE_NOT_AVAILABLE || refused)
      AddString(b, " ", e + NMR_NE_PWDTEXT);
    else
      AddPwdStr(b, e + NMR_NE_PWDTEXT, v.pw, lang.c_str());
    nmr_put32(e, NMR_NE_HEALTH, v.health);
    AddDescStr(b, e + NMR_NE_DESC, name);
    add_time(r.data, e, NMR_NE_NOW, NMR_NE_NOWTIME, NMR_NE_NOWDATE, now, false);
    add_time(r.data, e, NMR_NE_START, NMR_NE_STARTTIME, NMR_NE_STARTDATE, v.start,
             state == NMR_STATE_NOT_AVAILABLE || refused);
    if (v.pending == 0 || v.pending == -1) trace(n, np, "Node has NO Pending time");
    add_time(r.data, e, NMR_NE_PENDING, NMR_NE_PENDTIME, NMR_NE_PENDDATE, v.pending,
             v.pending == 0 || v.pending == -1);
    nmr_put32(e, NMR_NE_LEVEL, v.version);
    AddString(b, level_text(v.version), e + NMR_NE_LEVELTEXT);
  }
  return seal(r, r.data, len);
}

// ---- Path groups and path detail ---------------------------------------------

namespace {

// Text and value of one number.
void pair_u(uint8_t* rec, uint8_t* at, uint32_t text, uint32_t value, uint32_t v, char sep,
            int32_t width) {
  nmr_put32(at, value, static_cast<int32_t>(v));
  AddULongWithSep(nmr_block(rec), at + text, v, sep, width);
}
// A signed number whose text is a blank when it is 0.
void pair_blank0(uint8_t* rec, uint8_t* at, uint32_t text, uint32_t value, int32_t v, char sep) {
  nmr_put32(at, value, v);
  if (v == 0)
    AddString(nmr_block(rec), " ", at + text);
  else
    AddLongWithSep(nmr_block(rec), at + text, v, sep, 0);
}
void pair_s(uint8_t* rec, uint8_t* at, uint32_t text, uint32_t value, int32_t v, char sep) {
  nmr_put32(at, value, v);
  AddLongWithSep(nmr_block(rec), at + text, v, sep, 0);
}

bool down(PATH_ENTRY* p) {
  const uint8_t s = ld(p->state);
  return s != PE_STATE_AVAILABLE && s != 2 && s != PE_STATE_BUSY;
}

std::string description_of(const PATH_ENTRY* p) {
  if (p->path_number == 0 && p->table_index == 0) return "ZOZ Node Path";
  if (p->ext == nullptr) return "";
  return std::string(p->ext->description, strnlen(p->ext->description, sizeof p->ext->description));
}

// Starts a record of `type` whose count field at +40 is `count` and whose
// fixed part is `fixed` bytes.
int16_t start_record(Request& r, int32_t type, int32_t count, uint32_t fixed) {
  if (r.room < fixed + 64) return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, fixed);
  nmr_put32(r.data, NMR_OFF_TYPE, type);
  nmr_put32(r.data, NMR_PG_COUNT, count);
  return static_cast<int16_t>(PrepStrBld(r.data, static_cast<int32_t>(r.room)));
}

std::string percent(int32_t part, int32_t samples) {
  if (samples < 1) return " ";
  return std::to_string(static_cast<int64_t>(part) * 100 / samples) + "%";
}

// The fields of a path detail entry that server and requester entries share.
void detail_common(Node& n, uint8_t* rec, uint8_t* e, PATH_ENTRY* p, int32_t state, char sep) {
  void* b = nmr_block(rec);
  const std::string lang = language_of(n);
  pair_u(rec, e, 0, 4, static_cast<uint32_t>(p->path_number), sep, 6);
  nmr_put32(e, 12, state);
  AddStatStr(b, e + 8, state, lang.c_str());
  pair_u(rec, e, 16, 20, static_cast<uint32_t>(ld(p->bytes_moved)), sep, 0);
  pair_u(rec, e, 24, 28, static_cast<uint32_t>(ld(p->request_count)), sep, 0);
  pair_blank0(rec, e, 32, 36, ld(p->last_function), sep);
  const int32_t reason = ld(p->stop_reason);
  pair_blank0(rec, e, 40, 44, reason, sep);
  char hex[9] = " ";
  if (reason != 0) {
    uint8_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = ld(p->fail_detail[i]);
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", d[0], d[1], d[2], d[3]);
  }
  AddString(b, hex, e + 48);
}

// The ten trace characters of a path, all "0" when its trace is off.
std::string trace_chars(PATH_ENTRY* p) {
  std::string t(10, '0');
  if (ld(p->trace_levels[0]) == 0) return t;
  for (int i = 0; i < 10; ++i) {
    const uint8_t c = ld(p->trace_levels[i]);
    t[static_cast<size_t>(i)] = c == 0 ? '0' : (c == 't' || c == 'T') ? 'T' : '1';
  }
  return t;
}

void detail_times(Node& n, uint8_t* rec, uint8_t* e, PATH_ENTRY* p, char sep, bool never_blank) {
  void* b = nmr_block(rec);
  const int32_t fails = ld(p->fail_count);
  NM_TIMEDATE td{};
  if (fails != 0) {
    TimeDate(ld(p->stop_time), &td, 2);
    AddString(b, td.achTime, e + 90);
    AddString(b, td.achDate, e + 94);
  } else {
    AddString(b, " ", e + 90);
    AddString(b, " ", e + 94);
  }
  const int32_t started = ld(p->start_time);
  if (started == 0 && never_blank) {
    AddString(b, " ", e + 98);
    AddString(b, " ", e + 102);
  } else {
    TimeDate(started, &td, 2);
    AddString(b, td.achTime, e + 98);
    AddString(b, td.achDate, e + 102);
  }
  pair_s(rec, e, 106, 110, fails, sep);
  pair_s(rec, e, 114, 118, ld(p->restart_failures), sep);
  (void)n;
}

}  // namespace

int16_t get_srv_path_info(Node& n, PATH_ENTRY*, Request& r, uint32_t* len) {
  int32_t groups = 0;
  for (int32_t i = 0; i < n.nserv; ++i) groups += is_first(&n.serv[i]) ? 1 : 0;
  if (groups == 0) return GS_RC_NOT_SUPPORTED;
  const uint32_t fixed = 44 + NMR_SG_ENTRY_SIZE * static_cast<uint32_t>(groups);
  if (const int16_t rc = start_record(r, NMR_SRV_GROUPS, groups, fixed); rc != 0) return rc;
  const std::string lang = language_of(n);
  const char sep = n.separator;
  int32_t row = 0, paths = 0, downs = 0;
  uint32_t requests = 0;
  PATH_ENTRY* first = nullptr;
  for (int32_t i = 0; i < n.nserv && row < groups; ++i) {
    PATH_ENTRY* p = &n.serv[i];
    if (is_first(p) || first == nullptr) {
      first = p;
      paths = downs = 0;
      requests = 0;
    }
    requests += static_cast<uint32_t>(ld(p->request_count));
    ++paths;
    downs += down(p) ? 1 : 0;
    if (!is_last(p)) continue;
    uint8_t* e = r.data + NMR_PG_ENTRY0 + NMR_SG_ENTRY_SIZE * static_cast<uint32_t>(row++);
    void* b = nmr_block(r.data);
    char name[9] = {};
    std::memcpy(name, p->name, 8);
    AddString(b, name, e + 0);
    nmr_put32(e, 12, p->path_kind);
    AddConnStr(b, e + 8, p->path_kind, lang.c_str());
    nmr_put32(e, 16, (paths - downs) * 100 / paths);
    AddString(b, description_of(p).c_str(), e + 20);
    pair_u(r.data, e, 24, 28, static_cast<uint32_t>(first->path_number), sep, 6);
    pair_u(r.data, e, 32, 36, static_cast<uint32_t>(paths), sep, 6);
    pair_u(r.data, e, 40, 44, requests, sep, 0);
    pair_u(r.data, e, 48, 52, static_cast<uint32_t>(ld(first->all_busy_count)), sep, 6);
    pair_u(r.data, e, 56, 60, static_cast<uint32_t>(downs), sep, 6);
    first = nullptr;
  }
  return seal(r, r.data, len);
}

int16_t get_cli_path_info(Node& n, PATH_ENTRY*, Request& r, uint32_t* len) {
  int32_t groups = 0;
  for (int32_t i = 0; i < n.nreq; ++i) groups += is_first(&n.req[i]) ? 1 : 0;
  if (groups == 0) return GS_RC_NOT_SUPPORTED;
  const uint32_t fixed = 44 + NMR_CG_ENTRY_SIZE * static_cast<uint32_t>(groups);
  if (const int16_t rc = start_record(r, NMR_CLI_GROUPS, groups, fixed); rc != 0) return rc;
  const std::string lang = language_of(n);
  const char sep = n.separator;
  int32_t row = 0, paths = 0, downs = 0, shown = 0;
  uint32_t requests = 0;
  bool open = false;
  // Requester groups lie downwards: a group begins at its last path.
  for (int32_t i = 0; i < n.nreq && row < groups; ++i) {
    PATH_ENTRY* p = &n.req[i];
    if (is_last(p) || !open) {
      open = true;
      shown = p->path_number;
      paths = downs = 0;
      requests = 0;
    }
    requests += static_cast<uint32_t>(ld(p->request_count));
    ++paths;
    downs += down(p) ? 1 : 0;
    if (!is_first(p)) continue;
    uint8_t* e = r.data + NMR_PG_ENTRY0 + NMR_CG_ENTRY_SIZE * static_cast<uint32_t>(row++);
    void* b = nmr_block(r.data);
    nmr_put32(e, 8, p->path_kind);
    AddConnStr(b, e + 4, p->path_kind, lang.c_str());
    nmr_put32(e, 12, (paths - downs) * 100 / paths);
    AddString(b, description_of(p).c_str(), e + 16);
    pair_u(r.data, e, 20, 24, static_cast<uint32_t>(shown), sep, 6);
    pair_u(r.data, e, 28, 32, static_cast<uint32_t>(paths), sep, 6);
    pair_u(r.data, e, 36, 40, requests, sep, 0);
    pair_u(r.data, e, 44, 48, static_cast<uint32_t>(downs), sep, 6);
    open = false;
  }
  return seal(r, r.data, len);
}

int16_t get_srv_path_detail(Node& n, PATH_ENTRY*, Request& r, uint32_t* len) {
  const std::string name = r.name8(17);
  int32_t at = -1;
  for (int32_t i = 0; i < n.nserv; ++i)
    if (std::memcmp(n.serv[i].name, name.data(), 8) == 0) {
      at = i;
      break;
    }
  if (at < 0) return GS_RC_NO_SERVER;
  // The group from its first path to its last.
  int32_t first = at, last = at;
  while (first > 0 && !is_first(&n.serv[first])) --first;
  while (last < n.nserv - 1 && !is_last(&n.serv[last])) ++last;
  const int32_t asked = r.i32(25);
  int32_t from = first;
  if (asked != 0) {
    // A number outside the group shows nothing.
    const int64_t moved = static_cast<int64_t>(first) + asked - n.serv[first].path_number;
    if (moved < first || moved > last) return GS_RC_NO_PATH;
    from = static_cast<int32_t>(moved);
  }
  const int32_t count = std::min(32, last - from + 1);
  const uint32_t fixed = 48 + NMR_PD_ENTRY_SIZE * static_cast<uint32_t>(count);
  if (const int16_t rc = start_record(r, NMR_SRV_DETAIL, count, fixed); rc != 0) return rc;
  const bool more = last - from + 1 > 32;
  nmr_put32(r.data, NMR_PD_NEXT, more ? (asked != 0 ? asked : n.serv[first].path_number) + 32 : 0);
  const char sep = n.separator;
  const int32_t samples = ld(n.nb.sample_count);
  for (int32_t k = 0; k < count; ++k) {
    PATH_ENTRY* p = &n.serv[from + k];
    uint8_t* e = r.data + NMR_PD_ENTRY0 + NMR_PD_ENTRY_SIZE * static_cast<uint32_t>(k);
    void* b = nmr_block(r.data);
    PATH_ENTRY* rq = ld(p->bound.requester);
    const bool serving = ld(p->state) == PE_STATE_BUSY && rq != nullptr;
    detail_common(n, r.data, e, p, serving ? 2 : ld(p->state), sep);
    const std::string t = trace_chars(p);
    std::memcpy(e + 52, t.data(), 10);
    AddString(b, ld(p->trace_levels[0]) != 0 ? t.c_str() : " ", e + 62);
    std::string client = " ";
    if (serving && p->partner_path != 0 && p->ext != nullptr)
      client = Request::clean(std::string(p->ext->client, strnlen(p->ext->client, 16)));
    AddString(b, client.c_str(), e + 66);
    AddString(b, percent(ld(p->busy_samples), samples).c_str(), e + 74);
    AddString(b, percent(ld(p->up_samples), samples).c_str(), e + 78);
    pair_s(r.data, e, 82, 86, serving ? 1 : 0, sep);
    detail_times(n, r.data, e, p, sep, false);
    pair_s(r.data, e, 122, 126, serving ? p->partner_path : 0, sep);
  }
  return seal(r, r.data, len);
}

int16_t get_cli_path_detail(Node& n, PATH_ENTRY*, Request& r, uint32_t* len) {
  const int32_t number = r.i32(17);
  const int64_t row = static_cast<int64_t>(number) - n.nserv;
  if (row < 0 || row >= n.nreq) return GS_RC_NO_PATH;
  // Up the table to the group's first path.
  int32_t last = static_cast<int32_t>(row);
  while (last < n.nreq - 1 && !is_first(&n.req[last])) ++last;
  const int32_t total = last - static_cast<int32_t>(row) + 1;
  const int32_t count = std::min(32, total);
  const uint32_t fixed = 48 + NMR_PD_ENTRY_SIZE * static_cast<uint32_t>(count);
  if (const int16_t rc = start_record(r, NMR_CLI_DETAIL, count, fixed); rc != 0) return rc;
  nmr_put32(r.data, NMR_PD_NEXT, total > 32 ? number + 32 : 0);
  const char sep = n.separator;
  const int32_t samples = ld(n.nb.sample_count);
  for (int32_t k = 0; k < count; ++k) {
    PATH_ENTRY* p = &n.req[row + k];
    uint8_t* e = r.data + NMR_PD_ENTRY0 + NMR_PD_ENTRY_SIZE * static_cast<uint32_t>(k);
    void* b = nmr_block(r.data);
    const bool busy = ld(p->state) == PE_STATE_BUSY;
    BOUND_ROW* brow = ld(p->bound.row);
    int32_t binds = 0;
    if (busy && p->path_kind == PE_KIND_FASTPATH && ld(p->bound.server) != nullptr) {
      binds = 1;
    } else if (busy && brow != nullptr) {
      for (const auto& sl : brow->slot)
        binds += std::atomic_ref<const int32_t>(sl.bind_count).load();
    }
    const bool bound = busy && binds > 0;
    detail_common(n, r.data, e, p, bound ? 2 : ld(p->state), sep);
    std::string partner;
    if (p->path_kind == PE_KIND_TCPIP) {
      partner = peer_of(n, p);
    } else if (p->path_kind == PE_KIND_FASTPATH) {
      partner = std::string(p->u.fast.partner_name, sizeof p->u.fast.partner_name);
    } else {
      partner = std::string(p->u.netb.call_name, sizeof p->u.netb.call_name);
    }
    partner = Request::clean(partner.substr(0, partner.find(' ')));
    AddString(b, partner.empty() ? " " : partner.c_str(), e + 52);
    std::string server = " ";
    if (busy && ld(p->active) != 0) {
      const auto name = path_name(p);
      server = Request::clean(std::string(name.data(), name.size()));
    }
    AddString(b, server.c_str(), e + 56);
    const std::string t = trace_chars(p);
    std::memcpy(e + 60, t.data(), 10);
    AddString(b, ld(p->trace_levels[0]) != 0 ? t.c_str() : " ", e + 70);
    AddString(b, percent(ld(p->busy_samples), samples).c_str(), e + 74);
    AddString(b, percent(ld(p->up_samples), samples).c_str(), e + 78);
    pair_s(r.data, e, 82, 86, bound ? binds : 0, sep);
    detail_times(n, r.data, e, p, sep, true);
    pair_s(r.data, e, 122, 126, ld(p->partner_path), sep);
  }
  return seal(r, r.data, len);
}

// ---- Node detail ---------------------------------------------------------------

std::string message_text(Node& n, int32_t number, const int32_t* insert) {
  char buf[512] = {};
  rur_com_msg_ui(-1, number, MSG_TO_BUFFER, buf, insert, nullptr, language_of(n).c_str());
  std::string t(buf, strnlen(buf, sizeof buf));
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  return t;
}

namespace {

struct Counts {
  int32_t total = 0, down = 0, available = 0, active = 0, serving = 0;
  void add(PATH_ENTRY* p, bool requester) {
    ++total;
    const uint8_t s = ld(p->state);
    if (s == PE_STATE_AVAILABLE) {
      ++available;
    } else if (s == PE_STATE_BUSY) {
      const bool linked = requester ? ld(p->bound.row) != nullptr && ld(p->partner_path) != 0
                                    : ld(p->bound.requester) != nullptr || ld(p->partner_path) != 0;
      if (linked)
        ++serving;
      else
        ++active;
    } else {
      ++down;
    }
  }
};

void put_counts(uint8_t* rec, uint8_t* at, const Counts& c, char sep) {
  pair_u(rec, at, 0, 4, static_cast<uint32_t>(c.total), sep, 6);
  pair_u(rec, at, 8, 12, static_cast<uint32_t>(c.down), sep, 6);
  pair_u(rec, at, 16, 20, static_cast<uint32_t>(c.available), sep, 6);
  pair_u(rec, at, 24, 28, static_cast<uint32_t>(c.active), sep, 6);
  pair_u(rec, at, 32, 36, static_cast<uint32_t>(c.serving), sep, 6);
}

template <typename T>
T native(const uint8_t* area, uint32_t off) {
  T v;
  std::memcpy(&v, area + off, sizeof v);
  return v;
}

}  // namespace

int16_t get_nodes_detail(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  const char sep = n.separator;
  std::vector<int32_t> firsts;
  for (int32_t i = 1; i < n.nserv; ++i) {
    PATH_ENTRY* p = &n.serv[i];
    if (is_local_server(n, p) && is_first(p) && p->u.local.manage_found != 0) firsts.push_back(i);
  }
  const uint32_t fixed = NMR_ND_ENTRY0 + NMR_ND_ENTRY_SIZE * static_cast<uint32_t>(firsts.size());
  if (r.room < fixed + 64) return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, fixed);
  nmr_put32(r.data, NMR_OFF_TYPE, NMR_NODE_DETAIL);
  nmr_put32(r.data, NMR_ND_COUNT, static_cast<int32_t>(firsts.size()));
  if (const int32_t rc = PrepStrBld(r.data, static_cast<int32_t>(r.room)); rc != 0)
    return static_cast<int16_t>(rc);
  uint8_t* rec = r.data;
  void* b = nmr_block(rec);
  const std::string lang = language_of(n);
  Counts rq, sv;
  for (int32_t i = 0; i < n.nreq; ++i) rq.add(&n.req[i], true);
  for (int32_t i = 0; i < n.nserv; ++i) sv.add(&n.serv[i], false);
  trace(n, np, "Now add strings");
  put_counts(rec, rec + 40, rq, sep);
  const std::string rq_down =
      rq.down != 0 ? message_text(n, 2610, &rq.down) : message_text(n, 2611, nullptr);
  AddString(b, rq_down.c_str(), rec + 80);
  AddMsgStr(b, rec + 84, 2551, lang.c_str());
  nmr_put32(rec, 88, rq.total != 0 ? (rq.available + rq.active + rq.serving) * 100 / rq.total : -1);
  put_counts(rec, rec + 92, sv, sep);
  const std::string sv_down =
      sv.down != 0 ? message_text(n, 2610, &sv.down) : message_text(n, 2611, nullptr);
  AddString(b, sv_down.c_str(), rec + 132);
  AddMsgStr(b, rec + 136, 2550, lang.c_str());
  nmr_put32(rec, 140,
            sv.total != 0 ? (sv.available + sv.active + sv.serving) * 100 / sv.total : -1);
  trace(n, np, "Now do log files");
  struct LogField {
    int index;
    uint32_t at;
    int32_t message;
  };
  constexpr LogField kLogs[] = {{LOG_STATS, 144, 2555},
                                {LOG_MSG, 160, 2554},
                                {LOG_AUDIT, 176, 2553},
                                {LOG_CMDSRV, 192, 2556},
                                {LOG_APPL, 208, 2552}};
  for (const auto& l : kLogs) {
    const LOG_ENTRY* e = &n.logs.entry[l.index];
    const int32_t size = log_entry_size(e);
    if (size == -1 || e->name[0] == '\0') {
      AddString(b, "", rec + l.at + 4);
      continue;
    }
    AddString(b, std::string(e->name, strnlen(e->name, LOG_NAME_LEN)).c_str(), rec + l.at);
    AddMsgStr(b, rec + l.at + 4, l.message, lang.c_str());
    AddLongWithSep(b, rec + l.at + 8, size, sep, 1);
    nmr_put32(rec, l.at + 12, size);
  }
  // One row per local server group with a Manage entry.
  for (size_t k = 0; k < firsts.size(); ++k) {
    PATH_ENTRY* first = &n.serv[firsts[k]];
    uint8_t* row = rec + NMR_ND_ENTRY0 + NMR_ND_ENTRY_SIZE * static_cast<uint32_t>(k);
    b = nmr_block(rec);
    char name[9] = {};
    std::memcpy(name, first->name, 8);
    AddString(b, name, row + 0);
    const bool bound = first->u.local.server != nullptr;
    const int32_t state = bound ? 1 : 8;
    nmr_put32(row, 8, state);
    AddStatStr(b, row + 4, state, lang.c_str());
    const int32_t started = ld(first->start_time);
    nmr_put32(row, 12, started);
    NM_TIMEDATE td{};
    TimeDate(started, &td, 2);
    AddString(b, td.achTime, row + 16);
    AddString(b, td.achDate, row + 20);
    const std::string desc = description_of(first);
    AddString(b, desc.c_str(), row + 36);
    if (bound && first->u.local.Manage != nullptr) {
      std::vector<uint8_t> m(NMR_RS_AREA, 0);
      const int32_t fn = -4307;
      std::memcpy(m.data(), &fn, 4);
      const int32_t rc = call_manage(n, np, first, m.data(), m.data());
      if (rc == 0) {
        const char* status = native<const char*>(m.data(), NMR_RS_STATUS);
        AddString(b, status != nullptr ? status : "", row + 24);
        nmr_put32(row, 28, nmr_get32(m.data(), NMR_RS_MSG));
        nmr_put32(row, 32, nmr_get32(m.data(), NMR_RS_HEALTH));
        nmr_put32(row, 40, nmr_get32(m.data(), NMR_RS_SMALL));
        AddString(b, "", row + 84);
        AddString(b, desc.c_str(), row + 88);
        for (uint32_t c = 0; c < 5; ++c)
          pair_s(rec, row, 96 + 8 * c, 100 + 8 * c, nmr_get32(m.data(), NMR_RS_COUNTERS + 4 * c),
                 sep);
        const char* further = native<const char*>(m.data(), NMR_RS_FURTHER);
        AddString(b, further != nullptr ? further : "", row + 148);
        pair_s(rec, row, 152, 156, native<int32_t>(m.data(), NMR_RS_FURTHER + sizeof(void*)), sep);
        pair_s(rec, row, 160, 164, native<int32_t>(m.data(), NMR_RS_FURTHER + sizeof(void*) + 4),
               sep);
      } else if (rc == GS_RC_UNKNOWN_REQUEST) {
        nmr_put32(row, 28, 3026);
        nmr_put32(row, 32, -1);
        AddStatStr(b, row + 24, ld(first->state), lang.c_str());
        AddString(b, "", row + 84);
        AddString(b, "", row + 88);
        for (uint32_t c = 0; c < 5; ++c) {
          nmr_put32(row, 100 + 8 * c, -1);
          AddString(b, "", row + 96 + 8 * c);
        }
      } else {
        trace(n, np, "Server Manage() failed RC", rc);
        return static_cast<int16_t>(rc);
      }
    } else {
      nmr_put32(row, 28, std::memcmp(first->name, "SESMON  ", 8) == 0 ? 3038 : 3028);
      nmr_put32(row, 32, 0);
      AddStatStr(b, row + 24, 8, lang.c_str());
    }
    AddString(b, "", row + 136);
    if (first->u.local.server_ui != nullptr && first->ext != nullptr)
      AddString(b, first->ext->title, row + 140);
    // The group's paths.
    Counts g;
    for (int32_t i = firsts[k]; i < n.nserv; ++i) {
      g.add(&n.serv[i], false);
      if (is_last(&n.serv[i])) break;
    }
    put_counts(rec, row + 44, g, sep);
  }
  trace(n, np, "Done olng");
  return seal(r, rec, len);
}

}  // namespace mgmt
}  // namespace hubr
