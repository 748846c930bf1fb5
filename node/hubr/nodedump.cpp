// The node dump.
#include "nodedump.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cstrace.h"
#include "locsrv.h"
#include "modbind.h"
#include "modident.h"
#include "msgcat.h"
#include "ncb.h"
#include "pefield.h"
#include "plugins.h"
#include "strutil.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/relaxed.h"
#include "vsbase/stream.h"

namespace hubr {

namespace {

struct ModIdent {
  GET_MOD_ID_FN get_mod_id;
};
constexpr vs::Entry<ModIdent> kModIdent[] = {VS_ENTRY(&ModIdent::get_mod_id, get_mod_id)};

// A copy of live bytes that other threads store byte by byte.
std::vector<uint8_t> snapshot_bytes(const void* from, size_t size) {
  std::vector<uint8_t> out(size);
  vsbase::load_bytes_relaxed(out.data(), from, size);
  return out;
}

// A copy of a transport's live area.
std::vector<uint8_t> snapshot_area(const void* from, size_t size) {
  std::vector<uint8_t> out(size);
  copy_transport_area(out.data(), from, size);
  return out;
}

void hex_lines(FILE* f, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  char line[HEX_DUMP_LINE];
  for (size_t off = 0; off < size; off += 16) {
    const int n = static_cast<int>(size - off < 16 ? size - off : 16);
    hex_dump(p + off, line, static_cast<int>(off), n);
    std::fputs(line, f);
    std::fputs("\n", f);
  }
}

const char* heading(const PATH_ENTRY& e) {
  switch (e.path_kind) {
    case PE_KIND_NETBIOS:
      return "Real NetBIOS - ";
    case PE_KIND_APPC:
      return "APPC - ";
    case PE_KIND_LOCNETB:
      return "Local NetBIOS Emul - ";
    case PE_KIND_LOCAL:
      return "Local - ";
    case PE_KIND_FASTPATH:
      return "Fast Path - ";
    default:
      return "UNKNOWN Connection - ";
  }
}

bool netbios(const PATH_ENTRY& e) {
  return e.path_kind == PE_KIND_NETBIOS || e.path_kind == PE_KIND_LOCNETB;
}

// The file, created anew and readable by its owner only.
FILE* create_dump(const std::string& name) {
  vsbase::UniqueFd fd(
      vsbase::os::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return nullptr;
  vsbase::os::fchmod(fd.get(), 0600);
  FILE* f = ::fdopen(fd.get(), "w");
  if (f != nullptr) fd.release();
  return f;
}

class Dumper {
 public:
  Dumper(NodeEnv& env, FILE* f, GET_MOD_ID_FN mod, bool exception)
      : env_(env), f_(f), mod_(mod), exception_(exception) {}

  void entry(PATH_ENTRY& e, int32_t number, bool server, bool first) {
    vsbase::fill_relaxed(e.work, 0, sizeof e.work);
    std::fprintf(f_, " \n Path %d Entry %p - %s", static_cast<int>(number), static_cast<void*>(&e),
                 heading(e));
    if (server) {
      std::fputs("Server\n", f_);
    } else {
      std::fputs("Requester - ", f_);
      const uint8_t rs = ld(e.requester_state);
      const int called = static_cast<int>(ld(e.server_index));
      if (rs == PE_REQ_INSIDE)
        std::fprintf(f_, "IN Server path %d\n", called);
      else if (rs == PE_REQ_RETURNED)
        std::fprintf(f_, "OUT of Server path %d\n", called);
      else
        std::fputs("Never called Server\n", f_);
    }
    const int32_t progress = ld(e.progress_code);
    if (progress != 0 && mod_ != nullptr)
      std::fprintf(f_, "Current module ID - %s\n", mod_(progress));
    if (first) {
      if (CS_HANDLE h = ld(e.u.node.node_start); h != nullptr)
        std::fprintf(f_, "start_sem %p\n", h);
      if (CS_HANDLE h = ld(e.u.node.node_stop); h != nullptr) std::fprintf(f_, "stop_sem %p\n", h);
    }
    uint8_t copy[PE_SIZE];
    snapshot_entry(e, server && number == 0, copy, sizeof copy);
    hex_lines(f_, copy, sizeof copy);
    if (PATH_EXT* ext = ld(e.ext); ext != nullptr) {
      std::vector<uint8_t> x = snapshot_bytes(ext, sizeof(PATH_EXT));
      // A fast path keeps the start of the request it serves: a client's.
      if (e.path_kind == PE_KIND_FASTPATH) std::memset(x.data() + PX_OFF_PARM, 0, 120);
      std::fputs("Path Table Extension\n", f_);
      hex_lines(f_, x.data(), x.size());
    }
    if (!server) requester_areas(e);
    if (netbios(e) && e.u.netb.ncb_area != nullptr) {
      std::fputs("NetBIOS NCB\n", f_);
      std::vector<uint8_t> n = snapshot_area(e.u.netb.ncb_area, sizeof(NCB));
      hex_lines(f_, n.data(), n.size());
    }
  }

 private:
  // A requester's request header and its row of the bound table, copied
  // under the row's lock (an exception dump does without a row whose lock
  // is held: its holder may be the thread that failed).
  void requester_areas(PATH_ENTRY& e) {
    if (GS_HDR* io = ld(e.path_buff_ptr); io != nullptr) {
      // The header of the request; its data is the client's own.
      std::fputs("Requester I/O Area\n", f_);
      std::vector<uint8_t> h = snapshot_area(io, GS_HDR_SIZE);
      hex_lines(f_, h.data(), h.size());
    }
    BOUND_ROW* r = ld(e.bound.row);
    if (r == nullptr || e.path_kind == PE_KIND_FASTPATH) return;
    const ptrdiff_t row = r - env_.bound;
    if (env_.row_locks == nullptr || row < 0 || row > req_count(env_)) return;
    std::unique_lock<vsbase::FutexLock> g(env_.row_locks[row], std::defer_lock);
    if (exception_) {
      if (!g.try_lock()) return;
    } else {
      g.lock();
    }
    BOUND_ROW b;
    std::memcpy(&b, r, sizeof b);
    g.unlock();
    std::fputs("Requester bound table\n", f_);
    hex_lines(f_, &b, sizeof b);
  }

  NodeEnv& env_;
  FILE* f_;
  GET_MOD_ID_FN mod_;
  bool exception_;
};

std::string text_of_2288(const NodeEnv& env, const char* name) {
  char text[512] = {};
  rur_com_msg(0, kMsgDumpHead, MSG_TIME_TO_BUFFER, text, name, nullptr, language_of(env).c_str());
  return text;
}

void node_trace(NodeEnv& env, const char* text, int32_t value = 0) {
  if (env.out != nullptr) env.out->path_trace(env.node_path(), TRACE_EVENT, 0, text, value);
}

}  // namespace

void dump_sys(NodeEnv& env, int32_t kind, bool exception) {
  PATH_ENTRY* node = env.node_path();
  if (env.out != nullptr) env.out->path_trace(node, TRACE_FLOW, TRACE_ENTER, "dump_sys()", 0);
  ModIdent mod{};
  vs::Module modident = load_installed("MODIDENT");
  const vs::BindError bind = vs::bind_entries(modident, kModIdent, mod);
  if (bind) {
    node_trace(env, "Could not get module IDs RC", static_cast<int32_t>(bind.rc));
    mod.get_mod_id = nullptr;
  }

  std::string name = node_name_of(env);
  name = name.substr(0, name.find(' '));
  const std::string file = name + (kind == kDumpFailure ? ".DMP" : ".SNP");
  FILE* f = create_dump(file);
  if (f == nullptr) {
    std::fputs("Cannot open dump file\n", stdout);
    std::fflush(stdout);
    node_trace(env, "Cannot Open Dump File");
    node_trace(env, file.c_str());
    return;
  }
  if (env.out != nullptr) env.out->message(kMsgDumpHead, MSG_TO_HANDLE, name.c_str());
  std::fputs(text_of_2288(env, name.c_str()).c_str(), f);
  std::fputs("\n", f);
  std::fputs("ZOZ module HUBRCMAP\n", f);
  std::fputs("Check global locks\n", f);

  Dumper d(env, f, mod.get_mod_id, exception);
  for (int32_t i = 0; i < serv_count(env); ++i) d.entry(env.serv[i], i, true, i == 0);
  for (int32_t i = 0; i < req_count(env); ++i)
    d.entry(env.req[i], serv_count(env) + i, false, i == 0);
  std::fputs(" \n ****** End of Node ******\n \n", f);
  std::fclose(f);

  f = vsbase::open_stream(file.c_str(), "a");
  if (f == nullptr) {
    std::fputs("Cannot open dump file\n", stdout);
    std::fflush(stdout);
    node_trace(env, "Cannot Open Dump File");
    node_trace(env, file.c_str());
    return;
  }
  const int32_t server_kind =
      kind != kDumpFailure ? LS_DUMP_SNAPSHOT : (exception ? LS_DUMP_EXCEPTION : LS_DUMP_BREAK);
  for (int32_t i = 1; i < serv_count(env); ++i) {
    PATH_ENTRY& e = env.serv[i];
    const bool last = e.group_position == PE_POS_LAST || e.group_position == PE_POS_ONLY;
    PE_ENTRY dump = ld(e.u.local.dump);
    if (e.path_kind != PE_KIND_LOCAL || !last || dump == nullptr) continue;
    const std::string server(e.name, PE_NAME_LEN);
    node_trace(env, "Dump Server");
    node_trace(env, server.c_str());
    if (env.out != nullptr) env.out->message(kMsgDumpHead, MSG_TO_HANDLE, server.c_str());
    std::fputs(text_of_2288(env, server.c_str()).c_str(), f);
    std::fputs("\n", f);
    if (ld(e.u.local.entries_bound) == PE_ENTRIES_BOUND) {
      std::fflush(f);
      reinterpret_cast<LS_DUMP_FN>(dump)(f, server_kind);
      std::fflush(f);
    }
    std::fputs("****** End of Server ******\n", f);
  }
  std::fputs("****** End of Dump ******\n", f);
  node_trace(env, "Close Dump File");
  node_trace(env, file.c_str());
  std::fclose(f);
  if (env.out != nullptr) env.out->path_trace(node, TRACE_FLOW, TRACE_EXIT, "dump_sys()", 0);
}

}  // namespace hubr
