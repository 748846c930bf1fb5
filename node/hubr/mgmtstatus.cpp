// Node and path status answers: node health and node information.
#include <algorithm>
#include <vector>

#include "mgmtint.h"
#include "nmresp.h"
#include "nodap.h"

namespace hubr {
namespace mgmt {
namespace {

using ManageFn = int32_t (*)(void*, void*, uint8_t*, PATH_ENTRY*);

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
    trace(n, np, "call Server Manage()");
    const int32_t rc =
        reinterpret_cast<ManageFn>(p->u.local.Manage)(m.data(), m.data(), np->trace_levels, p);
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
                        n.nb.start_time, ld(np->suspend_time), 210};
  std::memcpy(r.data, v, sizeof v);
  *len = 24;
  return 0;
}

int16_t get_nodes_info(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  int32_t health = 0;
  if (const int16_t rc = node_health(n, np, &health); rc != 0) return rc;
  // The node's own entry; paths to other nodes are shown as not available
  // until they are asked (remote health queries are not made).
  std::vector<PATH_ENTRY*> nodes{np};
  for (int32_t i = 1; i < n.nserv; ++i)
    if (n.serv[i].zoz_node != 0) nodes.push_back(&n.serv[i]);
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
    PATH_ENTRY* p = nodes[i];
    uint8_t* e = r.data + NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE * i;
    void* b = nmr_block(r.data);
    const bool own = p == np;
    char name[9] = {};
    std::memcpy(name, p->name, 8);
    AddString(b, name, e + NMR_NE_NAME);
    const int32_t state = own ? NMR_STATE_AVAILABLE : NMR_STATE_NOT_AVAILABLE;
    nmr_put32(e, NMR_NE_STATE, state);
    AddStatStr(b, e + NMR_NE_STATETEXT, state, lang.c_str());
    const int32_t conn = own || p->path_kind == PE_KIND_LOCNETB ? 3 : 50;
    nmr_put32(e, NMR_NE_CONN, conn);
    AddConnStr(b, e + NMR_NE_CONNTEXT, conn, lang.c_str());
    const int32_t pws = own ? pw_state() : 0;
    nmr_put32(e, NMR_NE_PWD, pws);
    if (state == NMR_STATE_NOT_AVAILABLE)
      AddString(b, " ", e + NMR_NE_PWDTEXT);
    else
      AddPwdStr(b, e + NMR_NE_PWDTEXT, pws, lang.c_str());
    nmr_put32(e, NMR_NE_HEALTH, own ? health : 0);
    AddDescStr(b, e + NMR_NE_DESC, name);
    add_time(r.data, e, NMR_NE_NOW, NMR_NE_NOWTIME, NMR_NE_NOWDATE, now, false);
    add_time(r.data, e, NMR_NE_START, NMR_NE_STARTTIME, NMR_NE_STARTDATE, n.nb.start_time, !own);
    const int32_t pending = own ? ld(np->suspend_time) : 0;
    add_time(r.data, e, NMR_NE_PENDING, NMR_NE_PENDTIME, NMR_NE_PENDDATE, pending,
             pending == 0 || pending == -1);
    const int32_t level = own ? 210 : 0;
    nmr_put32(e, NMR_NE_LEVEL, level);
    AddString(b, level == 210 ? "2.1.0" : " ", e + NMR_NE_LEVELTEXT);
  }
  return seal(r, r.data, len);
}

// Not built yet: node detail and the path group and path detail answers.
int16_t get_nodes_detail(Node&, PATH_ENTRY*, Request&, uint32_t*) { return GS_RC_NOT_SUPPORTED; }
int16_t get_srv_path_info(Node&, PATH_ENTRY*, Request&, uint32_t*) { return GS_RC_NOT_SUPPORTED; }
int16_t get_cli_path_info(Node&, PATH_ENTRY*, Request&, uint32_t*) { return GS_RC_NOT_SUPPORTED; }
int16_t get_srv_path_detail(Node&, PATH_ENTRY*, Request&, uint32_t*) { return GS_RC_NOT_SUPPORTED; }
int16_t get_cli_path_detail(Node&, PATH_ENTRY*, Request&, uint32_t*) { return GS_RC_NOT_SUPPORTED; }

}  // namespace mgmt
}  // namespace hubr
