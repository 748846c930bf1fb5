// NetBIOS submission through the local emulation, NetBIOS and API error
// messages, the LAN settings and the name queries of a path entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gparm.h"
#include "msgcat.h"
#include "pathent.h"
#include "strutil.h"

namespace {

std::once_flag g_netbios_init;

// The node path: the server-table entry of table index 0, found by walking
// back from a node or server path (the tables are contiguous, so one jump).
// A requester entry lies in the other table: a fast-path requester knows the
// node path, any other has none.
const PATH_ENTRY* node_entry(const void* path_entry) {
  const auto* e = static_cast<const PATH_ENTRY*>(path_entry);
  if (e->server_flag == 0) return e->path_kind == PE_KIND_FASTPATH ? e->u.fast.node_path : nullptr;
  if (e->table_index < 0) return nullptr;
  const PATH_ENTRY* n = e - e->table_index;
  return n->table_index == 0 ? n : nullptr;
}

// Copies at most n characters of a fixed field, cut at the first blank.
int copy_cut(const char* field, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i < n && field[i] != ' ' && field[i] != 0; ++i) out[i] = field[i];
  out[i] = 0;
  return static_cast<int>(i);
}

}  // namespace

extern "C" int NETBIOS3(NCB* ncb) {
  if (ncb == nullptr) return NRC_BUFLEN;
  int init_rc = 0;
  bool first = false;
  std::call_once(g_netbios_init, [&] {
    first = true;
    init_rc = hubrbioi(0);
  });
  if (first && init_rc != 0) {
    ncb->ncb_retcode = static_cast<uint8_t>(init_rc);
    return init_rc;
  }
  int rc = hubrbios(ncb);
  ncb->ncb_retcode = static_cast<uint8_t>(rc);
  return rc;
}

extern "C" int intnbmsg(int type, char* out, int return_code, const char* name, int prefix,
                        const char* language) {
  if (out != nullptr) std::strcpy(out, " ");
  std::string nm = name != nullptr ? std::string(name).substr(0, 79) : std::string();
  nm = nm.substr(0, nm.find(' '));
  const int code = return_code >= 300 ? return_code - 300 : return_code;
  static const char blank[] = " ";
  int number = 2115;
  const void* ins1 = nm.c_str();
  const void* ins2 = blank;
  int32_t rc_value = return_code;
  switch (code) {
    case 5:
      number = 2109;
      break;
    case 8:
    case 10:
      number = 2106;
      break;
    case 11:
      number = 2107;
      break;
    case 14:
    case 17:
    case 56:
      number = 2114;
      ins1 = blank;
      break;
    case 20:
    case 21:
      number = 2113;
      break;
    case 22:
      number = 2110;
      break;
    case 24:
      number = 2108;
      break;
    case 35:
      number = 2289;
      ins1 = blank;
      break;
    case 52:
      number = 2112;
      ins1 = blank;
      break;
    case 53:
      number = 2111;
      break;
    default:
      ins2 = &rc_value;
      break;
  }
  char work[512];
  if (type == MSG_TO_BUFFER)
    std::memset(work, 0, sizeof work);
  else
    work[0] = 0;
  int r = rur_com_msg(1, number, type + (prefix ? MSG_PREFIX : 0), work, ins1, ins2, language);
  if (out != nullptr) {
    work[sizeof work - 1] = 0;
    std::strcat(out, work);
  }
  return r;
}

extern "C" int ApiNetBErrMsg(int number, int mode, int type_offset, char* buffer,
                             const char* insert313, const char* insert318, const char* language3,
                             const char* language) {
  static const char blank[] = " ";
  const char* ins1 = blank;
  if (number == 313)
    ins1 = insert313;
  else if (number >= 318 && number <= 322)
    ins1 = insert318;
  if (mode == 3) return rur_com_msg(0, number, type_offset + 3, nullptr, ins1, blank, language3);
  return rur_com_msg(0, number, type_offset + 2, buffer, ins1, blank, language);
}

extern "C" int get_tams(int* adapter, int* sessions) {
  char value[14] = {};
  getgparm(GPARM_GLOBAL_FILE, "tr_adapter", value, 13);
  const int a = value[0] != 0 ? std::atoi(value) : 255;
  const char* env = dll_getenv("VS_LAN_SESS");
  const int s = env != nullptr ? std::atoi(env) : 3;
  if (adapter != nullptr) *adapter = a;
  if (sessions != nullptr) *sessions = s;
  return s;
}

extern "C" int getndnGS(const void* path_entry, char* out) {
  if (out == nullptr) return 0;
  out[0] = 0;
  if (path_entry == nullptr) return 0;
  if (const PATH_ENTRY* n = node_entry(path_entry)) copy_cut(n->name, PE_NAME_LEN, out);
  return 0;
}

extern "C" int getntnGS(const void* path_entry, char* out) {
  if (out == nullptr) return 0;
  out[0] = 0;
  if (path_entry == nullptr) return 1;
  const PATH_ENTRY* n = node_entry(path_entry);
  if (n == nullptr) return 1;
  return copy_cut(n->u.node.netb_name, PE_NETBNAME_LEN, out) + 1;
}

extern "C" int getsrnGS(const void* path_entry, char* out) {
  if (out == nullptr) return 0;
  out[0] = 0;
  if (path_entry == nullptr) return 1;
  return copy_cut(static_cast<const PATH_ENTRY*>(path_entry)->name, PE_NAME_LEN, out) + 1;
}
