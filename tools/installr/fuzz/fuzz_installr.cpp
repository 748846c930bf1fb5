// The configuration model's readers on any bytes. The first byte picks the
// file; the rest is its content. Whatever comes, a reader answers one of
// its codes, and a file it read is rewritten and read back to the same
// model (no value can add statements or lines to what is written).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "fuzzinst.h"
#include "installr.h"
#include "textpars.h"

namespace {

using fuzzinst::check;
using fuzzinst::put;

using fuzzinst::Model;

std::string nodes(const NODE_ENTRY* e) {
  std::string out;
  for (; e != nullptr; e = e->next)
    out += std::string(e->name) + "," + e->host_name + "," + e->description + "," +
           std::to_string(e->protocol) + "," + std::to_string(e->timeout) + "," +
           std::to_string(e->managed) + "|";
  return out;
}

std::string sessions(const SETUP_STATUS* s) {
  std::string out = std::string(s->exec_program) + " " + std::to_string(s->exec_log_size) + "|";
  for (const EXEC_ENTRY* e = s->exec_list; e != nullptr; e = e->next)
    out += std::string(e->name) + "," + e->startup_file + "," + e->program + "," +
           std::to_string(e->restarts > 0 ? e->restarts : 0) + "|";
  for (const PRELOAD_ENTRY* e = s->preload_list; e != nullptr; e = e->next)
    out += std::string(e->appl) + "," + (e->remote != 0 ? e->server : "") + "," +
           std::to_string(e->program_type) + "|";
  return out;
}

std::string vars(const VAR_REC* v) {
  std::string out;
  for (; v != nullptr; v = v->next) {
    check(v->name_len <= INST_VAR_NAME_MAX && v->value_len <= v->value_cap);
    out += std::string(v->name) + "=" + v->value + "|";
  }
  return out;
}

bool read_ok(int32_t rc, const SETUP_STATUS* s) { return rc == 0 && s->error_level < 2; }

void variable_file(const uint8_t* data, size_t size) {
  put("V.CFG", data, size);
  VAR_REC* list = nullptr;
  const int32_t rc = load_var_file(&list, "V.CFG");
  check(rc == 0 || (rc >= INST_RC_VAR_OPEN && rc <= INST_RC_VAR_MEMORY));
  vars(list);
  unload_var_list(list);
}

void node_list(const uint8_t* data, size_t size) {
  put("NODE1.NDL", data, size);
  Model a;
  if (!read_ok(load_node_names(a.s), a.s) || a.s->node_list == nullptr) return;
  a.s->ndl_changed = 1;
  check(write_nodelist(a.s) == 0);
  Model b;
  check(load_node_names(b.s) == 0);
  check(nodes(a.s->node_list) == nodes(b.s->node_list));
}

void sesmon(const uint8_t* data, size_t size) {
  put("SESMON.CFG", data, size);
  Model a;
  if (!read_ok(load_sessmon_config(a.s), a.s)) return;
  a.s->apps_changed = 1;
  check(write_sessmon_config(a.s) == 0);
  Model b;
  const int32_t rc = load_sessmon_config(b.s);
  check(rc == 0 || rc == INST_RC_NO_STMT);
  check(sessions(a.s) == sessions(b.s));
}

void dist(const uint8_t* data, size_t size) {
  put("CFGDIST.CFG", data, size);
  Model a;
  const int32_t rc = read_dist_config(a.s);
  if (rc != 0 && rc != INST_RC_BOOTDRIVE) return;
  a.s->node_changed = 1;
  check(write_dist_config(a.s) == 0);
  Model b;
  const int32_t again = read_dist_config(b.s);
  check(again == 0 || again == INST_RC_BOOTDRIVE);
  check(std::strcmp(a.s->stats_node, b.s->stats_node) == 0 || a.s->run_appls == 0);
  check(a.s->lan_clients == b.s->lan_clients && a.s->run_ascii == b.s->run_ascii);
}

void appmgr(const uint8_t* data, size_t size) {
  put("vsamlist.cfg", data, size);
  Model a;
  a.s->runtime = 1;
  load_appmgr_list(a.s);
  int32_t index = 0;
  for (const APPMGR_ENTRY* e = a.s->appmgr_list; e != nullptr; e = e->next)
    check(e->index == index++);
}

void tmsdef(const uint8_t* data, size_t size) {
  put("TMSDEF.CFG", data, size);
  Model a;
  if (load_tmsdef_vars(a.s) != 0) return;
  a.s->log_changed = 1;
  check(write_tmsdef_config(a.s) == 0);
  Model b;
  check(load_tmsdef_vars(b.s) == 0);
  for (const char* name : {"stats_log_name", "msg_num_opt", "lua_prefix"}) {
    const char* va = get_var_value(a.s->global_vars, name);
    const char* vb = get_var_value(b.s->global_vars, name);
    check((va == nullptr) == (vb == nullptr) && (va == nullptr || std::strcmp(va, vb) == 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    auto seed = [&](char kind, const std::string& text) { fuzzinst::seed(add, kind, text); };
    seed(0, "* c\nname  \"value\"\n  *x\t\"a\tb\"\nq \"say \"hi\"\"\r\n");
    seed(1, "* n\nNODE1 Own node\nnode2\tSecond\n");
    seed(1,
         "TYPE=NODELIST NODE_NAME=NODE1 PROTOCOL=NETBIOS DESCRIPTION=\"a; b\" :\n"
         " NODE_NAME=H PROTOCOL=TCP/IP HOST_NAME=h.example TIMEOUT=9 DESCRIPTION=\"x\" "
         "MANAGED :;\n");
    seed(2,
         "TYPE=EXECUTOR_PROGRAM PATH=C:\\BIN\\VOXRUNR.EXE;\nTYPE=LOG_FILE_SIZE MAXSIZE=9;\n"
         "TYPE=EXECUTOR_START PROGRAM=RX-RUN.EXE RESTARTS=2 TR_SESSIONS=9 NAME=S1 "
         "STARTUP_FILE=A.CTL;\nTYPE=PRELOAD SERVER=FAR PROGRAM_TYPE=RX-RUN_PROGRAM APPL=M;\n");
    seed(3,
         " STATS=1 APPS=1 REMOTE=2 SNODE=S VAD=1 VNODE=* NODEMGR=1 BDRV=C UC=1 C32MUX=1 "
         "C32HX=0 C52=0 ASCII=1 APPC=0 SENDSTAT=1\n");
    seed(3,
         "TYPE=DIST NODE_TYPE=NETWORK COLLECT_STATS STATS_NODE=S RUN_VAD VAD_NODE=V "
         "VAD_CLIENTS=2 RUN_APPLS RUN_ASCII BOOTDRV=D LAN_CLIENTS=3;\nTYPE=EXTRA CLIENT=1;\n");
    seed(4, "APPMGR=\"State tables\" PROGRAM=voxrunr.exe;\nAPPMGR=R PROGRAM=RX-RUN.EXE;\n");
    seed(5, "stats_log_name   \"A.NST\"\nmsg_num_opt      \"0\"\nlua_prefix \"LU\"\n");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 6;
  ++data;
  --size;
  switch (kind) {
    case 0:
      variable_file(data, size);
      break;
    case 1:
      node_list(data, size);
      break;
    case 2:
      sesmon(data, size);
      break;
    case 3:
      dist(data, size);
      break;
    case 4:
      appmgr(data, size);
      break;
    default:
      tmsdef(data, size);
      break;
  }
  return 0;
}
