// The readers of a whole installation's regeneration on any bytes: the path
// configuration, the host emulator configuration (and an old emulator
// file), the speech server file and the small service files. The first
// byte picks the file; the rest is its content. A file the model read
// without a failure is rewritten and read back to the same model.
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

bool read_ok(int32_t rc, const SETUP_STATUS* s) { return rc == 0 && s->error_level < 2; }

// The user servers and the statements of other types: what the writer
// writes back as it read it.
std::string kept(const SETUP_STATUS* s) {
  std::string out;
  for (const SERVER_ENTRY* e = s->server_list; e != nullptr; e = e->next)
    if (e->server_class == ZOZ_USER_SERVER)
      out += std::string(e->u.local.server_name) + "," + e->u.local.program + "," + e->description +
             "," + e->u.local.parm + "|";
  for (const KEPT_STMT* k = s->kept_stmts; k != nullptr; k = k->next)
    out += std::string(k->text, static_cast<size_t>(k->length)) + "|";
  return out;
}

void path_config(const uint8_t* data, size_t size) {
  put("SSGSI.CFG", data, size);
  Model a;
  if (!read_ok(load_zoz_config(a.s), a.s)) return;
  // A kept statement that could not come back as it was is refused.
  const int32_t rc = write_zoz_config(a.s);
  if (rc == INST_RC_BAD_TEXT) return;
  check(rc == 0);
  Model b;
  check(read_ok(load_zoz_config(b.s), b.s));
  check(kept(a.s) == kept(b.s));
}

std::string sessions(const SETUP_STATUS* s) {
  std::string out;
  for (int32_t t : {EMUL_TYPE_EH3270, EMUL_TYPE_EH5250, EMUL_TYPE_ASCII, EMUL_TYPE_LU3270})
    for (const EMUL_SESSION* e = s->emul_sessions[t - 1]; e != nullptr; e = e->next)
      out += std::to_string(t) + "," + e->session_id + "," + e->short_name + "," + e->group + "," +
             std::to_string(e->ascii_cp) + "," + std::to_string(e->ebcdic_cp) + "|";
  return out;
}

void run_all(SETUP_STATUS* s) { s->run_eh3270 = s->run_eh5250 = s->run_ascii = s->run_lu3270 = 1; }

void host_config(const char* file, const uint8_t* data, size_t size) {
  put(file, data, size);
  Model a;
  const int32_t rc = load_comms_config(a.s);
  if (!read_ok(rc, a.s)) return;
  std::remove("VS3270EH.CFG");
  run_all(a.s);
  a.s->eh3270_changed = 1;
  check(write_comms_config(a.s) == 0);
  Model b;
  check(read_ok(load_comms_config(b.s), b.s));
  check(sessions(a.s) == sessions(b.s));
  std::remove("HOSTIO.CFG");
}

void speech(const uint8_t* data, size_t size) {
  put("VSKQ.CFG", data, size);
  Model a;
  if (!read_ok(read_murmex_config(a.s), a.s)) return;
  a.s->murmex_changed = 1;
  check(write_murmex_config(a.s) == 0);
  Model b;
  check(read_ok(read_murmex_config(b.s), b.s));
  check(a.s->kq_restarts == b.s->kq_restarts && a.s->kq_window == b.s->kq_window &&
        a.s->kq_record == b.s->kq_record && a.s->kq_record_client == b.s->kq_record_client &&
        a.s->kq_log_scores == b.s->kq_log_scores);
}

void service(uint8_t pick, const uint8_t* data, size_t size) {
  constexpr const char* kFiles[] = {"HOSTIO.NET", "ALARMLIB.CFG", "MBSRV.CFG", "CFGDIST.CFG"};
  const char* file = kFiles[pick % 4];
  put(file, data, size);
  Model a;
  switch (pick % 4) {
    case 0:
      load_quillex_config(a.s);
      a.s->quillex_changed = 1;
      check(store_var_list(&a.s->global_vars, "inst_dir", "C:\\VS", 8, 5) == 0);
      check(write_quillex_config(a.s) == 0);
      break;
    case 1:
      load_alerts_config(a.s);
      check(a.s->alerts_type == 0 || a.s->alerts_type == 1);
      break;
    case 2:
      if (!read_ok(load_mailbox_config(a.s), a.s)) return;
      a.s->mailbox_changed = 1;
      check(write_mbsrv_config(a.s) == 0);
      break;
    default:
      check(store_user_server(a.s, "USR", "USR", "", 0, "", 0, nullptr) == 0);
      read_extra_paths(a.s);
      break;
  }
  std::remove(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    auto seed = [&](char kind, const std::string& text) { fuzzinst::seed(add, kind, text); };
    seed(0,
         "TYPE=GS_NODE NODE_NAME=N STATS=60 DESCRIPTION=\"Node\";\n"
         "TYPE=REQ_TCPIP QUANTITY=8 MAXIMUM=16368;\n"
         "TYPE=SERV_LOC SERVER_NAME=USR PROGRAM=USR EXTENDED_INTERFACE QUANTITY=2 "
         "PARM=\"A=1\";\n"
         "TYPE=SERV_LOC SERVER_NAME=VSSTAT PROGRAM=VSSTAT ENTRY_NAME=vsstat;\n"
         "TYPE=SERV_NETB SERVER_NAME=N2 CALL_NAME=N2 DATA=EBCDIC QUANTITY=1 ZOZ_NODE;\n"
         "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=500 GROUP_LISTEN=G;\n"
         "TYPE=REQ_LOC_NETB QUANTITY=1 MAXIMUM=9000 PRIVATE_LISTEN=VS_NODE_MGR;\n"
         "TYPE=REQ_FAST_PATH QUANTITY=2 MAXIMUM=4080;\n");
    seed(1,
         "TYPE=EMULATOR_DEFAULTS EMUL_TYPE=EHLLAPI_3270 GROUP=G1 KEY_RETRY=YES MAXLOG=9: "
         "EMUL_TYPE=LUA GROUP=GL EBCDIC_CP=37 ASCII_CP=437:;\n"
         "TYPE=EMULATOR_SESSION SESSION=A EMUL_TYPE=EHLLAPI_3270 NAME=E32EH001 GROUP=G1;\n"
         "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=X ASCII_CP=437;\n"
         "TYPE=EMULATOR_SESSION SESSION=4 EMUL_TYPE=MUX_3270 CARD=1;\n");
    seed(2,
         "TYPE=EMULATOR_PROGRAM PATH=C:\\VS\\TE3252EH.EXE EMULATOR_RESTART_DELAY=1:00;\n"
         "TYPE=EMULATOR_DEFAULTS NETNAME=N KEY_RETRY=YES;\n"
         "TYPE=EMULATOR_START SESSION=B NAME=H NETNAME=G;\nTYPE=LOG_FILE_SIZE MAXSIZE=9;\n");
    seed(3, "TYPE=PROCESS EXE=RECOHOST.EXE RESTARTS=4 WINDOW;\nTYPE=DIAGNOSTIC RECORD;\n");
    seed(7, "CARD=1 MAXDATA=265 TYPE=TAMS_CARD;\nLINE=2 POLLTIMEOUT=10 POLLADDR=C1 NRZ=NRZI;\n");
    seed(11, "TYPE=ALERTS CONNECT=MX NAME=A CARD=1;\n");
    seed(15, "TYPE=MAILBOX MAILBOX_DB=m.mbx MAILBOX_VOICE_LINE=3 INTER_CALL_DELAY=2;\n");
    seed(19, "TYPE=EXTRA CLIENT=3 USR=2;\n");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  switch (pick % 4) {
    case 0:
      path_config(data, size);
      break;
    case 1:
      host_config("HOSTIO.CFG", data, size);
      break;
    case 2:
      host_config("VS3270EH.CFG", data, size);
      break;
    default:
      if (pick / 4 == 0)
        speech(data, size);
      else
        service(static_cast<uint8_t>(pick / 4 - 1), data, size);
      break;
  }
  return 0;
}
