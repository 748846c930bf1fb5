// The path configuration reader.
//
// Two passes over the file: the sizing pass counts the entries each table
// can need (every server or requester statement its group, at least one),
// the statement pass fills them. Both passes assemble statements and match
// keywords with the same code, and the statement pass also checks each
// group against the room left, so no statement writes beyond its table.
#include "reader.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "cfgtext.h"
#include "cstrace.h"
#include "nodeout.h"
#include "plugins.h"
#include "strutil.h"

namespace hubrcfp {

namespace {

using hubr::kMsgBadData;
using hubr::kMsgBadKeyword;
using hubr::kMsgBadType;
using hubr::kMsgBadValue;
using hubr::kMsgCfgErrors;
using hubr::kMsgCfgOpen;
using hubr::kMsgDefaultNode;
using hubr::kMsgDuplicate;
using hubr::kMsgListenConflict;
using hubr::kMsgLoadFailed;
using hubr::kMsgMissingKeyword;
using hubr::kMsgModuleFailed;
using hubr::kMsgModuleHint;
using hubr::kMsgNeedsExtended;
using hubr::kMsgNoMemory;
using hubr::kMsgNotNodeFirst;
using hubr::kMsgNoType;
using hubr::kMsgOutOfRange;
using hubr::kMsgServerNotStarted;
using hubr::kMsgStatementLong;
using hubr::kMsgTooManyReq;

constexpr int kDupSlots = 256;
constexpr int32_t kResultConfig = 128;
constexpr int32_t kResultNoMemory = 812;
constexpr int64_t kMaximumMin = 1008;
constexpr int64_t kMaximumMax = 65519;
constexpr int64_t kTimeoutMax = 127;  // seconds kept whole as half seconds in one byte
constexpr int64_t kSecondsMax = INT32_MAX / 1000;
constexpr size_t kDescriptionMax = 64;
constexpr size_t kHostNameMax = 60;
constexpr size_t kEntryNameMax = 32;
constexpr int32_t kDefaultRestartMs = 30000;
constexpr int32_t kDefaultConnectTimeout = 4;

// Everything a statement's tokens say.
struct Stmt {
  int type = -1;
  int32_t line = 0;
  bool error = false;

  bool has_quantity = false;
  int64_t quantity = 1;
  bool has_maximum = false;
  int32_t maximum = 0;
  bool has_server_name = false;
  char server_name[PE_NAME_LEN] = {};
  bool is_default = false;
  bool has_node_name = false;  // "NODE_NAME=" of a "SERV_TCPIP"
  std::string node_name;
  bool has_call_name = false;
  char call_name[PE_NETBNAME_LEN] = {};
  std::string call_text;
  bool has_data = false;
  uint8_t format = GS_FMT_ASCII;
  bool has_host = false;
  std::string host;
  bool has_program = false;
  bool loaded = false;
  bool has_entry_name = false;
  std::string entry_name;
  bool extended = false;
  bool has_debug = false;
  uint8_t levels[TRACE_LEVEL_FLAGS_SIZE] = {};
  uint8_t timeout = 0;
  int32_t connect_timeout = kDefaultConnectTimeout;
  bool convert = false;
  bool zoz = false;
  bool has_parm = false;
  std::string parm;
  std::string description;
  bool has_restart = false;
  int32_t restart_ms = 0;
  bool has_private = false;
  bool has_group = false;
  char listen[PE_NETBNAME_LEN] = {};
  std::vector<std::string> shlx;  // command server arguments, in token order
};

bool netbios_type(int t) {
  return t == kReqLocNetb || t == kReqNetb || t == kServLocNetb || t == kServNetb;
}
bool tcpip_type(int t) { return t == kReqTcpip || t == kServTcpip; }

// Keywords a statement type accepts (others give 2052).
bool accepts(int kw, int t) {
  const bool node = t == kGsNode;
  const bool req = side_of(t) == Side::requester;
  switch (kw) {
    case kNodeName:
      return node || t == kServTcpip;
    case kListen:
    case kStats:
    case kTrAdapter:
    case kAutoBoot:
    case kRestartCycle:
    case kMessageFile:
    case kMessageFileAppend:
    case kLanAdapter:
      return node;
    case kDebug:
    case kDescription:
      return true;
    case kQuantity:
      return req || t == kServLocNetb || t == kServNetb || t == kServTcpip || t == kServLoc;
    case kMaximum:
      return req;
    case kServerName:
      return node || side_of(t) == Side::server;
    case kData:
      return t == kServNetb || t == kServTcpip;
    case kEntryName:
    case kStackSize:
    case kProgram:
    case kExtendedInterface:
    case kParm:
      return t == kServLoc;
    case kCallName:
      return t == kServLocNetb || t == kServNetb;
    case kTimeout:
      return netbios_type(t) || tcpip_type(t);
    case kPrivateListen:
      return netbios_type(t);
    case kGroupListen:
      return t == kServNetb || t == kReqNetb;
    case kConvertData:
      return netbios_type(t) || tcpip_type(t) || t == kServLoc;
    case kZozNode:
      return t == kServLocNetb || t == kServNetb || t == kServTcpip;
    case kConnectTimeout:
      return tcpip_type(t);
    case kHostName:
      return t == kServTcpip;
    default:
      return false;
  }
}

void pad(char* out, size_t width, std::string_view v) {
  std::memset(out, ' ', width);
  std::memcpy(out, v.data(), std::min(width, v.size()));
}

// "D=": digits set their level on, "T" and a digit set it time-stamped.
// Only digits and "T" may stand in the value.
bool parse_levels(std::string_view v, uint8_t levels[TRACE_LEVEL_FLAGS_SIZE]) {
  for (char c : v)
    if (!((c >= '0' && c <= '9') || c == 'T' || c == 't')) return false;
  levels[0] = 1;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if ((c == 'T' || c == 't') && i + 1 < v.size() && v[i + 1] >= '1' && v[i + 1] <= '9') {
      levels[v[i + 1] - '0'] = 'T';
      ++i;
    } else if (c >= '1' && c <= '9') {
      levels[c - '0'] = 1;
    }
  }
  return true;
}

// A call name the command server can take as one argument.
bool argument_safe(std::string_view v) {
  for (unsigned char c : v)
    if (c <= ' ' || c == '"' || c == '\\' || c >= 0x7F) return false;
  return true;
}

class Reader {
 public:
  Reader(Host& host, const char* file, NODE_BLOCK* node, PCFG_PARMS* parms)
      : host_(host), file_(file != nullptr ? file : ""), node_(node), parms_(parms) {}
  ~Reader() {
    host_.release(dup_servers_);
    host_.release(dup_netb_);
  }

  int32_t run(std::optional<std::string_view> content);

 private:
  void screenf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void trace(int32_t type, int32_t kind, std::string_view text, int32_t value = 0) {
    if (node_path_ == nullptr) return;
    const std::string t(text);
    host_.trace(node_path_, type, kind, t.c_str(), value);
  }
  void no_memory(const char* what, bool start_failure = true) {
    host_.message(kMsgNoMemory, what, nullptr);
    node_->result = kResultNoMemory;
    if (start_failure) parms_->s_o_s = 1;
  }
  // A message about the statement: its line and the keyword or value.
  void fault(Stmt& s, int32_t number, std::string_view what) {
    const std::string w(what);
    host_.message(number, &s.line, w.c_str());
    s.error = true;
  }

  bool allocate(const Sizing& z);
  void statement_pass(std::string_view content);
  void process(const Statement& st);
  void read_tokens(Stmt& s, const std::vector<std::string_view>& toks, PATH_ENTRY* first);
  void apply(Stmt& s, int kw, std::string_view tok, std::string_view value, PATH_ENTRY* first);
  void apply_name(Stmt& s, int kw, std::string_view tok, std::string_view v);
  void apply_program(Stmt& s, std::string_view tok, std::string_view v, PATH_ENTRY* first);
  void apply_listen(Stmt& s, int kw, std::string_view tok, std::string_view v);
  bool name_value(Stmt& s, std::string_view tok, std::string_view v, size_t max);
  std::optional<int64_t> number_value(Stmt& s, std::string_view tok, std::string_view v, int64_t lo,
                                      int64_t hi);

  int64_t do_node(Stmt& s, const std::vector<std::string_view>& toks);
  int64_t do_group(Stmt& s, const std::vector<std::string_view>& toks);
  void check_group(Stmt& s, PATH_ENTRY* first);
  bool fill_kind(Stmt& s, PATH_ENTRY* e);
  bool init_local(Stmt& s, PATH_ENTRY* e);
  void fill_common(const Stmt& s, PATH_ENTRY* e);
  bool per_path_resources(const Stmt& s, PATH_ENTRY* e);
  bool replicate(const Stmt& s, PATH_ENTRY* first);
  void start_command_server(const Stmt& s);

  bool duplicate_server(const char name[PE_NAME_LEN]);
  bool duplicate_netb(const char name[PE_NETBNAME_LEN]);

  void finish();

  Host& host_;
  std::string file_;
  NODE_BLOCK* node_;
  PCFG_PARMS* parms_;
  std::string language_;

  PATH_ENTRY* serv_ = nullptr;
  PATH_EXT* serv_ext_ = nullptr;
  PATH_ENTRY* req_ = nullptr;
  PATH_EXT* req_ext_ = nullptr;
  int64_t serv_count_ = 0;
  int64_t req_count_ = 0;
  int64_t serv_next_ = 1;  // next free server entry (upwards)
  int64_t req_next_ = -1;  // next free requester entry (downwards)
  PATH_ENTRY* node_path_ = nullptr;

  char (*dup_servers_)[PE_NAME_LEN] = nullptr;
  int dup_server_count_ = 0;
  char (*dup_netb_)[PE_NETBNAME_LEN] = nullptr;
  int dup_netb_count_ = 0;

  bool node_seen_ = false;
  bool stop_ = false;
  bool errors_ = false;
  bool overlong_ = false;
  int64_t requester_total_ = 0;
  int64_t fast_quantity_ = 0;
};

void Reader::screenf(const char* format, ...) {
  if (!host_.screen_on()) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  host_.screen(line);
}

bool Reader::allocate(const Sizing& z) {
  auto table = [&](int64_t n, size_t each, const char* what, bool* failed) -> void* {
    if (*failed || n == 0) return nullptr;
    const auto bytes = static_cast<uint64_t>(n) * each;
    void* p = bytes <= kAllocMax ? host_.alloc(static_cast<size_t>(bytes)) : nullptr;
    if (p == nullptr) {
      no_memory(what);
      *failed = true;
    }
    return p;
  };
  bool failed = false;
  req_ = static_cast<PATH_ENTRY*>(
      table(z.requesters, sizeof(PATH_ENTRY), "HUBR Req Paths Table", &failed));
  req_ext_ = static_cast<PATH_EXT*>(
      table(z.requesters, sizeof(PATH_EXT), "HUBR Req Paths Table EXT", &failed));
  if (!failed) {
    dup_servers_ = static_cast<char(*)[PE_NAME_LEN]>(host_.alloc(kDupSlots * PE_NAME_LEN));
    dup_netb_ = static_cast<char(*)[PE_NETBNAME_LEN]>(host_.alloc(kDupSlots * PE_NETBNAME_LEN));
    if (dup_servers_ == nullptr || dup_netb_ == nullptr) {
      no_memory("HUBR dup name check tables");
      failed = true;
    }
  }
  serv_ = static_cast<PATH_ENTRY*>(
      table(z.servers, sizeof(PATH_ENTRY), "HUBR Serv Paths Table", &failed));
  serv_ext_ = static_cast<PATH_EXT*>(
      table(z.servers, sizeof(PATH_EXT), "HUBR Serv Paths Table EXT", &failed));
  if (failed) {
    for (void* p : {static_cast<void*>(req_), static_cast<void*>(req_ext_),
                    static_cast<void*>(serv_), static_cast<void*>(serv_ext_)})
      host_.release(p);
    req_ = serv_ = nullptr;
    req_ext_ = serv_ext_ = nullptr;
    return false;
  }
  serv_count_ = z.servers;
  req_count_ = z.requesters;
  for (int64_t i = 0; i < serv_count_; ++i) {
    serv_[i].table_index = static_cast<int32_t>(i);
    serv_[i].ext = &serv_ext_[i];
  }
  for (int64_t i = 0; i < req_count_; ++i) {
    req_[i].table_index = static_cast<int32_t>(serv_count_ + i);
    req_[i].ext = &req_ext_[i];
  }
  node_path_ = &serv_[0];
  req_next_ = req_count_ - 1;
  return true;
}

bool Reader::duplicate_server(const char name[PE_NAME_LEN]) {
  for (int i = 0; i < dup_server_count_; ++i)
    if (std::memcmp(dup_servers_[i], name, PE_NAME_LEN) == 0) return true;
  if (dup_server_count_ < kDupSlots)
    std::memcpy(dup_servers_[dup_server_count_++], name, PE_NAME_LEN);
  return false;
}

bool Reader::duplicate_netb(const char name[PE_NETBNAME_LEN]) {
  for (int i = 0; i < dup_netb_count_; ++i)
    if (std::memcmp(dup_netb_[i], name, PE_NETBNAME_LEN) == 0) return true;
  if (dup_netb_count_ < kDupSlots) std::memcpy(dup_netb_[dup_netb_count_++], name, PE_NETBNAME_LEN);
  return false;
}

bool Reader::name_value(Stmt& s, std::string_view tok, std::string_view v, size_t max) {
  if (v.empty() || v.size() > max) {
    fault(s, kMsgBadValue, tok);
    return false;
  }
  return true;
}

std::optional<int64_t> Reader::number_value(Stmt& s, std::string_view tok, std::string_view v,
                                            int64_t lo, int64_t hi) {
  const auto n = parse_number(v);
  if (!n || *n < lo || *n > hi) {
    fault(s, kMsgOutOfRange, tok);
    return std::nullopt;
  }
  return n;
}

// NODE_NAME or SERVER_NAME: the node's or a group's server name, unique;
// the remote node of a "SERV_TCPIP".
void Reader::apply_name(Stmt& s, int kw, std::string_view tok, std::string_view v) {
  if (s.type == kGsNode) {
    s.has_server_name = true;
    if (!name_value(s, tok, v, PE_NAME_LEN)) return;
    if (v == "DEFAULT") return fault(s, hubr::kMsgDefaultNode, tok);
    char name[PE_NAME_LEN];
    pad(name, PE_NAME_LEN, v);
    if (duplicate_server(name)) return fault(s, kMsgDuplicate, tok);
    std::memcpy(s.server_name, name, PE_NAME_LEN);
  } else if (kw == kNodeName) {
    s.has_node_name = true;
    if (!name_value(s, tok, v, PE_NAME_LEN)) return;
    s.node_name = std::string(v);
  } else {
    s.has_server_name = true;
    if (!name_value(s, tok, v, PE_NAME_LEN)) return;
    char name[PE_NAME_LEN];
    pad(name, PE_NAME_LEN, v);
    std::memcpy(s.server_name, name, PE_NAME_LEN);
    s.is_default = equals_nocase(v, keyword_text(kDefault));
    if (duplicate_server(name)) return fault(s, kMsgDuplicate, tok);
  }
}

// PROGRAM: the local server's module, loaded into the group's first entry.
void Reader::apply_program(Stmt& s, std::string_view tok, std::string_view v, PATH_ENTRY* first) {
  s.has_program = true;
  const std::string prog(v);
  if (!name_value(s, tok, v, PE_NAME_LEN)) return;
  if (!hubr::valid_module_name(prog)) return fault(s, kMsgBadValue, tok);
  if (first == nullptr) return;
  pad(first->u.local.module_name, PE_NAME_LEN, v);
  const CS_RC rc = host_.load(first, prog);
  s.loaded = rc == CS_RC_OK;
  if (rc == CS_RC_OK) return;
  s.error = true;
  if (rc == CS_RC_NO_MEMORY) return no_memory(prog.c_str());
  const int32_t code = rc;
  host_.message(kMsgLoadFailed, &code, prog.c_str());
  host_.message(kMsgModuleFailed, prog.c_str(), nullptr);
  host_.message(kMsgModuleHint, prog.c_str(), nullptr);
  host_.message(kMsgServerNotStarted, prog.c_str(), nullptr);
  node_->result = kResultConfig;
}

// PRIVATE_LISTEN or GROUP_LISTEN: the group's own NetBIOS name, one kind
// only; a private name unique.
void Reader::apply_listen(Stmt& s, int kw, std::string_view tok, std::string_view v) {
  if (!name_value(s, tok, v, PE_NETBNAME_LEN)) return;
  const bool priv = kw == kPrivateListen;
  if (priv ? s.has_group : s.has_private) return fault(s, kMsgListenConflict, tok);
  char name[PE_NETBNAME_LEN];
  pad(name, PE_NETBNAME_LEN, v);
  if (priv && duplicate_netb(name)) return fault(s, kMsgDuplicate, tok);
  (priv ? s.has_private : s.has_group) = true;
  std::memcpy(s.listen, name, PE_NETBNAME_LEN);
  ++node_->netbios_names;
}

void Reader::apply(Stmt& s, int kw, std::string_view tok, std::string_view v, PATH_ENTRY* first) {
  switch (kw) {
    case kNodeName:
    case kServerName:
      return apply_name(s, kw, tok, v);
    case kListen:
      if (!name_value(s, tok, v, PE_NETBNAME_LEN)) return;
      pad(node_path_->u.node.netb_name, PE_NETBNAME_LEN, v);
      ++node_->netbios_names;
      return;
    case kStats:
      if (auto n = number_value(s, tok, v, 1, kSecondsMax)) {
        node_->stats_on = 1;
        node_->sample_ms = static_cast<int32_t>(*n * 1000);
      }
      return;
    case kDebug: {
      if (parms_->debug_module == 0) return fault(s, kMsgBadKeyword, tok);
      uint8_t levels[TRACE_LEVEL_FLAGS_SIZE] = {};
      if (!parse_levels(v, levels)) return fault(s, kMsgOutOfRange, tok);
      s.has_debug = true;
      std::memcpy(s.levels, levels, sizeof levels);
      s.shlx.push_back("-D" + std::string(v));
      return;
    }
    case kQuantity:
      s.has_quantity = true;
      if (auto n = number_value(s, tok, v, 1, kQuantityMax)) s.quantity = *n;
      return;
    case kMaximum:
      s.has_maximum = true;
      if (auto n = number_value(s, tok, v, kMaximumMin, kMaximumMax))
        s.maximum = static_cast<int32_t>(*n);
      return;
    case kData:
      s.has_data = true;
      if (equals_nocase(v, keyword_text(kEbcdic)))
        s.format = GS_FMT_EBCDIC;
      else if (equals_nocase(v, keyword_text(kAscii0)))
        s.format = GS_FMT_ASCII;
      else
        fault(s, kMsgBadData, tok);
      return;
    case kEntryName:
      s.has_entry_name = true;
      if (!name_value(s, tok, v, kEntryNameMax)) return;
      s.entry_name = std::string(v);
      return;
    case kProgram:
      return apply_program(s, tok, v, first);
    case kCallName:
      s.has_call_name = true;
      if (!name_value(s, tok, v, PE_NETBNAME_LEN)) return;
      pad(s.call_name, PE_NETBNAME_LEN, v);
      s.call_text = std::string(v);
      s.shlx.push_back("-S");
      s.shlx.push_back("-R" + s.call_text);
      return;
    case kExtendedInterface:
      s.extended = true;
      return;
    case kTimeout:
      if (auto n = number_value(s, tok, v, 0, kTimeoutMax))
        s.timeout = static_cast<uint8_t>(*n * 2);
      return;
    case kPrivateListen:
    case kGroupListen:
      return apply_listen(s, kw, tok, v);
    case kConvertData:
      s.convert = true;
      return;
    case kZozNode:
      s.zoz = true;
      return;
    case kParm: {
      const auto text = quoted_text(v);
      if (!text) return fault(s, kMsgOutOfRange, tok);
      s.has_parm = true;
      s.parm = std::string(*text);
      return;
    }
    case kAutoBoot:
      node_->auto_boot = 1;
      return;
    case kRestartCycle:
      if (auto n = number_value(s, tok, v, 0, kSecondsMax)) {
        s.has_restart = true;
        s.restart_ms = static_cast<int32_t>(*n * 1000);
      }
      return;
    case kDescription: {
      const auto text = quoted_text(v);
      if (!text || text->size() > kDescriptionMax) return fault(s, kMsgOutOfRange, tok);
      s.description = std::string(*text);
      return;
    }
    case kHostName:
      s.has_host = true;
      if (!name_value(s, tok, v, kHostNameMax)) return;
      s.host = std::string(v);
      return;
    case kConnectTimeout:
      if (auto n = number_value(s, tok, v, 0, kSecondsMax))
        s.connect_timeout = static_cast<int32_t>(*n);
      return;
    default:  // accepted and ignored
      return;
  }
}

void Reader::read_tokens(Stmt& s, const std::vector<std::string_view>& toks, PATH_ENTRY* first) {
  for (size_t i = 1; i < toks.size(); ++i) {
    const std::string_view tok = toks[i];
    trace(TRACE_DETAIL, 0, tok);
    const int kw = match_keyword(tok);
    if (kw < 0 || !accepts(kw, s.type)) {
      fault(s, kMsgBadKeyword, tok);
      continue;
    }
    apply(s, kw, tok, tok.substr(std::strlen(keyword_text(kw))), first);
  }
}

void Reader::fill_common(const Stmt& s, PATH_ENTRY* e) {
  e->trace_file = nullptr;
  e->quantity = static_cast<int32_t>(s.quantity);
  e->group_position = s.quantity == 1 ? PE_POS_ONLY : PE_POS_FIRST;
  std::memcpy(e->trace_levels, s.levels, sizeof e->trace_levels);
  e->convert_data = s.convert ? 1 : 0;
  e->zoz_node = s.zoz ? 1 : 0;
  e->timeout = s.timeout;
  std::strncpy(e->ext->description, s.description.c_str(), sizeof e->ext->description - 1);
}

// The NCB area and buffers each path of a group owns.
bool Reader::per_path_resources(const Stmt& s, PATH_ENTRY* e) {
  const bool requester = side_of(s.type) == Side::requester;
  if (netbios_type(s.type)) {
    e->u.netb.ncb_area = static_cast<NCB*>(host_.alloc(PE_NCB_AREA_SIZE));
    if (e->u.netb.ncb_area == nullptr) {
      no_memory("HUBR NCB");
      return false;
    }
  }
  if (!requester) return true;
  const uint32_t size = static_cast<uint32_t>(s.maximum) + GS_HDR_SIZE;
  const bool perf = parms_->perf_mode != 0;
  const auto index = static_cast<uint32_t>(e->table_index);
  if (s.type == kReqTcpip) {
    e->path_buff_ptr = static_cast<GS_HDR*>(host_.alloc(size));
    if (e->path_buff_ptr == nullptr) {
      no_memory("HUBR I/O buffer");
      return false;
    }
    if (perf) {
      e->perf_buff = static_cast<uint8_t*>(host_.alloc(kPerfBufferSize));
      if (e->perf_buff == nullptr) {
        no_memory("HUBR PERFT buffer");
        return false;
      }
    }
  } else {
    e->path_buff_ptr = static_cast<GS_HDR*>(host_.shared("VS_PATHBUF", index, size));
    if (e->path_buff_ptr == nullptr) {
      no_memory("HUBR I/O buffer");
      return false;
    }
    if (perf) {
      e->perf_buff = static_cast<uint8_t*>(host_.shared("VS_PERFBUF", index, kPerfBufferSize));
      if (e->perf_buff == nullptr) {
        no_memory("HUBR PERFT buffer");
        return false;
      }
    }
  }
  e->perf_next = e->perf_buff;
  return true;
}

bool Reader::replicate(const Stmt& s, PATH_ENTRY* first) {
  const bool up = side_of(s.type) == Side::server;
  const int64_t q = s.quantity;
  for (int64_t i = 1; i < q; ++i) {
    PATH_ENTRY* e = up ? first + i : first - i;
    PATH_EXT* ext = e->ext;
    std::memcpy(e, first, sizeof *e);
    e->ext = ext;
    std::memcpy(ext->description, first->ext->description, sizeof ext->description);
    if (s.type == kServLoc) std::memcpy(ext->x.parm, first->ext->x.parm, sizeof ext->x.parm);
    e->table_index = static_cast<int32_t>(first->table_index + (up ? i : -i));
    if (up) {
      e->instance = static_cast<int32_t>(i);
      if (s.type == kServLoc) e->u.local.instance = static_cast<int32_t>(i);
    } else {
      e->instance = static_cast<int32_t>(q - 1 - i);
    }
    e->group_position = i == q - 1 ? PE_POS_LAST : PE_POS_MIDDLE;
    // Whatever a path owns alone is its own, never its first's.
    if (netbios_type(s.type)) e->u.netb.ncb_area = nullptr;
    if (side_of(s.type) == Side::requester) {
      e->path_buff_ptr = nullptr;
      e->perf_buff = nullptr;
      e->perf_next = nullptr;
    }
    if (!per_path_resources(s, e)) return false;
    if (s.type == kReqFastPath) node_path_->u.node.fp_last = e;
  }
  return true;
}

void Reader::start_command_server(const Stmt& s) {
  if (s.type != kServLocNetb || s.error || !s.has_call_name ||
      std::memcmp(s.server_name, "OSCMDS", 6) != 0)
    return;
  std::vector<std::string> args = s.shlx;
  args.push_back("-P" + std::to_string(host_.process_id()));
  const auto rec = host_.start_command_server(args);
  if (!rec) return;
  if (node_->cmd_server == nullptr)
    node_->cmd_server = static_cast<CS_PROCESS*>(host_.alloc(sizeof(CS_PROCESS)));
  if (node_->cmd_server != nullptr) *node_->cmd_server = *rec;
}

int64_t Reader::do_node(Stmt& s, const std::vector<std::string_view>& toks) {
  PATH_ENTRY* e = node_path_;
  char name[PE_NAME_LEN];
  const char* pname = parms_->node_name != nullptr ? parms_->node_name : "";
  pad(name, PE_NAME_LEN, std::string_view(pname, strnlen(pname, PE_NAME_LEN)));
  std::memcpy(e->name, name, PE_NAME_LEN);
  pad(e->u.node.netb_name, PE_NETBNAME_LEN, std::string_view(name, PE_NAME_LEN));
  std::memset(node_->node_id, 0, sizeof node_->node_id);
  std::memcpy(node_->node_id, name, PE_NAME_LEN);

  read_tokens(s, toks, nullptr);
  if (s.error) return 1;
  if (s.has_server_name)
    std::memcpy(e->name, s.server_name, PE_NAME_LEN);
  else
    duplicate_server(e->name);

  node_->restart_ms = s.has_restart ? s.restart_ms : kDefaultRestartMs;
  e->server_flag = 1;
  e->path_kind = PE_KIND_LOCAL;
  e->data_format = GS_FMT_ASCII;
  e->state = PE_STATE_AVAILABLE;
  e->group_position = PE_POS_ONLY;
  e->quantity = 1;
  e->instance = 0;
  e->zoz_node = 1;
  std::memcpy(e->trace_levels, s.levels, sizeof e->trace_levels);
  if (!host_.create_fpget(&e->u.node.fp_get)) {
    no_memory("VS_FPGET");
    s.error = true;
    return 1;
  }
  ++node_->netbios_sessions;
  if (parms_->debug_module != 0 && s.has_debug) {
    if (host_.open_node_trace(e) == 0) trace(TRACE_EVENT, 0, "Node path now ready for trace");
  }
  std::strncpy(e->ext->description, s.description.c_str(), sizeof e->ext->description - 1);
  e->u.node.ncb_area = static_cast<NCB*>(host_.alloc(PE_NCB_AREA_SIZE));
  if (e->u.node.ncb_area == nullptr) {
    no_memory("HUBR NCB");
    s.error = true;
  }
  return 1;
}

// The keywords the group's type requires and allows; a local server's
// module bound; a command server's call name safe as an argument.
void Reader::check_group(Stmt& s, PATH_ENTRY* first) {
  auto require = [&](bool given, int kw) {
    if (!given) fault(s, kMsgMissingKeyword, keyword_text(kw));
  };
  if (side_of(s.type) == Side::requester) {
    require(s.has_quantity, kQuantity);
    require(s.has_maximum, kMaximum);
  } else if (s.type == kServLoc) {
    if (s.extended) {
      require(s.has_quantity, kQuantity);
      if (s.loaded && first != nullptr && !host_.bind_extended(first, node_path_)) s.error = true;
    } else {
      if (s.has_quantity) fault(s, kMsgNeedsExtended, keyword_text(kQuantity));
      if (s.has_debug) fault(s, kMsgNeedsExtended, keyword_text(kDebug));
      require(s.has_entry_name, kEntryName);
      if (s.has_entry_name && s.loaded && first != nullptr &&
          !host_.bind_simple(first, s.entry_name, node_path_))
        s.error = true;
      s.quantity = 1;
    }
    require(s.has_program, kProgram);
    require(s.has_server_name, kServerName);
  } else {
    require(s.has_quantity, kQuantity);
    if (netbios_type(s.type)) require(s.has_call_name, kCallName);
    require(s.has_server_name, kServerName);
    if (s.type == kServNetb || s.type == kServTcpip) require(s.has_data, kData);
    if (s.type == kServTcpip) {
      require(s.has_host, kHostName);
      require(s.has_node_name, kNodeName);
    }
  }
  if (s.type == kServLocNetb && !s.error && std::memcmp(s.server_name, "OSCMDS", 6) == 0 &&
      !argument_safe(s.call_text))
    fault(s, kMsgBadValue, s.call_text);
}

// The group's path kind and what goes with it.
bool Reader::fill_kind(Stmt& s, PATH_ENTRY* e) {
  const bool requester = side_of(s.type) == Side::requester;
  switch (s.type) {
    case kReqFastPath:
      e->path_kind = PE_KIND_FASTPATH;
      e->u.fast.node_path = node_path_;
      fast_quantity_ = s.quantity;
      node_path_->u.node.fp_last = e;
      break;
    case kReqLocNetb:
    case kReqNetb:
    case kServLocNetb:
    case kServNetb: {
      const bool real = s.type == kReqNetb || s.type == kServNetb;
      e->path_kind = real ? PE_KIND_NETBIOS : PE_KIND_LOCNETB;
      e->data_format = s.format;
      if (requester && (s.has_private || s.has_group))
        std::memcpy(e->u.netb.own_name, s.listen, PE_NETBNAME_LEN);
      else
        std::memcpy(e->u.netb.own_name, node_path_->u.node.netb_name, PE_NETBNAME_LEN);
      e->u.netb.unique_name = requester && s.has_private ? 1 : 0;
      if (!requester) std::memcpy(e->u.netb.call_name, s.call_name, PE_NETBNAME_LEN);
      if (real) {
        node_->netbios_sessions += static_cast<int32_t>(s.quantity);
        node_->real_netbios = 1;
      } else {
        node_->emul_netbios = 1;
      }
      break;
    }
    case kReqTcpip:
    case kServTcpip:
      e->path_kind = PE_KIND_TCPIP;
      e->data_format = s.format;
      e->u.tcpip.connect_timeout = s.connect_timeout;
      if (!requester) {
        std::strncpy(e->u.tcpip.node_name, s.node_name.c_str(), PE_NAME_LEN);
        e->u.tcpip.host_name = static_cast<char*>(host_.alloc(s.host.size() + 1));
        if (e->u.tcpip.host_name == nullptr) {
          no_memory("Host Name for Server Path");
          s.error = true;
          return false;
        }
        std::memcpy(e->u.tcpip.host_name, s.host.c_str(), s.host.size() + 1);
      }
      parms_->need_tcpip = 1;
      break;
    case kServLoc:
      e->path_kind = PE_KIND_LOCAL;
      e->data_format = GS_FMT_ASCII;
      e->u.local.extended = s.extended ? 1 : 0;
      e->u.local.instance = 0;
      break;
    default:
      break;
  }
  return true;
}

// A local server group initialised with its parameter, or the parameter
// kept for later; false when its initialisation failed.
bool Reader::init_local(Stmt& s, PATH_ENTRY* e) {
  if (s.type == kServLoc && !errors_ && e->u.local.init != nullptr) {
    const int32_t r =
        host_.init_group(e, s.has_parm ? s.parm.c_str() : nullptr, language_.c_str(), node_path_);
    if (r != 0) {
      // The server tells what failed: no fault of the statement.
      node_->result = r;
      return false;
    }
  } else if (s.type == kServLoc && s.has_parm) {
    e->u.local.parm_given = 1;
    std::strncpy(e->ext->x.parm, s.parm.c_str(), sizeof e->ext->x.parm - 1);
  }
  return true;
}

int64_t Reader::do_group(Stmt& s, const std::vector<std::string_view>& toks) {
  const bool server = side_of(s.type) == Side::server;
  // The group's first entry; the sizing pass gave every statement at least one.
  const int64_t room = server ? serv_count_ - serv_next_ : req_next_ + 1;
  PATH_ENTRY* first = room >= 1 ? (server ? &serv_[serv_next_] : &req_[req_next_]) : nullptr;

  if (s.type == kReqNetb || s.type == kServNetb) parms_->need_real_netbios = 1;
  if (tcpip_type(s.type)) s.connect_timeout = kDefaultConnectTimeout;
  read_tokens(s, toks, first);

  check_group(s, first);
  if (first == nullptr) {
    s.error = true;
    return 0;
  }
  if (s.type == kServLoc && s.loaded) {
    host_.commit(first);
    if (s.error) {  // keep the module where the node frees it
      first->path_kind = PE_KIND_LOCAL;
      first->server_flag = 1;
      first->group_position = PE_POS_ONLY;
    }
  }
  if (s.error) return 1;
  if (s.quantity > room) {  // never: the sizing pass counted this group
    s.error = true;
    return std::min<int64_t>(room, 1);
  }

  PATH_ENTRY* e = first;
  fill_common(s, e);
  if (server) {
    e->server_flag = 1;
    e->instance = 0;
    std::memcpy(e->name, s.server_name, PE_NAME_LEN);
    if (s.is_default) {
      node_->default_server = 1;
      node_->default_path = e;
    }
  } else {
    e->server_flag = 0;
    e->instance = static_cast<int32_t>(s.quantity - 1);
    std::memset(e->name, ' ', PE_NAME_LEN);
    e->maximum = s.maximum;
    e->buffer_size = static_cast<uint16_t>(s.maximum + GS_HDR_SIZE);
    requester_total_ += s.quantity;
  }

  if (!fill_kind(s, e)) return 1;
  if (!per_path_resources(s, e)) {
    s.error = true;
    return 1;
  }
  if (!init_local(s, e)) return 1;
  start_command_server(s);
  if (!replicate(s, first)) s.error = true;
  return s.quantity;
}

void Reader::process(const Statement& st) {
  const auto toks = tokens(st.text);
  if (toks.empty()) return;
  if (st.overlong) overlong_ = true;
  Stmt s;
  s.line = st.line;
  const StatementShape shape = shape_of(toks);
  if (toks[0].size() < 5 || !equals_nocase(toks[0].substr(0, 5), keyword_text(kType))) {
    fault(s, kMsgNoType, toks[0]);
    errors_ = true;
    return;
  }
  s.type = shape.type;
  if (!node_seen_ && s.type != kGsNode) {
    fault(s, kMsgNotNodeFirst, "TYPE=GS_NODE");
    errors_ = true;
    stop_ = true;
    return;
  }
  static constexpr struct {
    int type;
    const char* text;
  } kProcess[] = {{kGsNode, "Process Node definition"},    {kReqLocNetb, "Process REQ_LOC_NETB"},
                  {kReqFastPath, "Process REQ_FAST_PATH"}, {kServLocNetb, "Process SERV_LOC_NETB"},
                  {kReqNetb, "Process REQ_NETB"},          {kServNetb, "Process SERV_NETB"},
                  {kReqTcpip, "Process REQ_TCPIP"},        {kServTcpip, "Process SERV_TCPIP"},
                  {kServLoc, "Process SERV_LOC"}};
  const char* what = nullptr;
  for (const auto& p : kProcess)
    if (p.type == s.type) what = p.text;
  // A second node statement would make the node path again.
  if (what == nullptr || (s.type == kGsNode && node_seen_)) {
    fault(s, kMsgBadType, shape.type_text);
    errors_ = true;
    return;
  }
  screenf("%s\n", what);
  trace(TRACE_FLOW, TRACE_ENTER, what);

  const Side side = side_of(s.type);
  int64_t used = 0;
  if (side == Side::node) {
    node_seen_ = true;
    used = do_node(s, toks);
    if (s.error) stop_ = true;
  } else {
    used = do_group(s, toks);
  }
  trace(TRACE_FLOW, TRACE_EXIT_RC, what, s.error ? 1 : 0);
  if (side == Side::server) {
    serv_next_ += used;
    ++node_->serv_groups;
    node_->serv_paths += static_cast<int32_t>(used);
  } else if (side == Side::requester) {
    req_next_ -= used;
    ++node_->req_groups;
    node_->req_paths += static_cast<int32_t>(used);
  } else {
    ++node_->serv_groups;
    node_->serv_paths += static_cast<int32_t>(used);
  }
  if (s.error) errors_ = true;
}

void Reader::statement_pass(std::string_view content) {
  StatementReader r(content);
  Statement st;
  while (node_->result == 0 && !stop_ && r.next(&st)) process(st);
}

void Reader::finish() {
  if (errors_ && parms_->s_o_s == 0) {
    host_.message(kMsgCfgErrors, file_.c_str(), nullptr);
    if (node_->result == 0) node_->result = kResultConfig;
  }
  if (node_->result == 0) {
    const int64_t beyond_fast = requester_total_ - fast_quantity_;
    if (overlong_) {
      host_.message(kMsgStatementLong, nullptr, nullptr);
      node_->result = kResultConfig;
    } else if (beyond_fast > kRequesterMax) {
      const int32_t count = static_cast<int32_t>(beyond_fast);
      const int32_t most = kRequesterMax;
      host_.message(kMsgTooManyReq, &count, &most);
      node_->result = kResultConfig;
    } else {
      const int64_t rows = std::max(req_count_, requester_total_) + 1;
      void* bound = host_.alloc(static_cast<size_t>(rows) * sizeof(BOUND_ROW));
      if (bound == nullptr)
        no_memory("HUBR Bound Table");
      else
        parms_->bound_tab_ptr = static_cast<BOUND_ROW*>(bound);
    }
  }
  parms_->req_path_tab_ptr = req_;
  parms_->serv_path_tab_ptr = serv_;
  parms_->req_path_cnt = static_cast<int32_t>(req_count_);
  parms_->serv_path_cnt = static_cast<int32_t>(serv_count_);
  parms_->need_appc = 0;
  node_->serv_table = serv_;
}

int32_t Reader::run(std::optional<std::string_view> content) {
  language_ = OldLang2New(parms_->language);
  if (host_.screen_on()) {
    screenf("Enter hubr_pchk\n");
    screenf("appc_feat=%d\n", parms_->appc_feat);
    screenf("fake_appc=%d\n", parms_->fake_appc);
    screenf("show_msg_prefix=%d\n", parms_->show_msg_prefix);
    screenf("node_name=%.8s\n", parms_->node_name != nullptr ? parms_->node_name : "");
    screenf("debug_module=%d\n", parms_->debug_module);
    screenf("rur_send_alert_a=%p\n", reinterpret_cast<void*>(parms_->rur_send_alert_a));
    screenf("old language=%.5s\n", parms_->language);
    screenf("new language=%s\n", language_.c_str());
    screenf("screen_sem_ptr=%p\n", static_cast<void*>(parms_->screen_sem_ptr));
  }
  node_->result = 0;
  node_->serv_groups = node_->serv_paths = node_->req_groups = node_->req_paths = 0;
  node_->trace_files = 0;
  parms_->s_o_s = 0;
  parms_->need_real_netbios = parms_->need_tcpip = parms_->need_appc = 0;
  parms_->req_path_cnt = parms_->serv_path_cnt = 0;
  parms_->req_path_tab_ptr = parms_->serv_path_tab_ptr = nullptr;
  parms_->bound_tab_ptr = nullptr;

  if (!content) {
    host_.message(kMsgCfgOpen, file_.c_str(), nullptr);
    node_->result = kResultConfig;
  } else {
    const Sizing z = size_tables(*content);
    screenf("Total requester path quantity=%d\n", static_cast<int>(z.requesters));
    screenf("Total server path quantity=%d\n", static_cast<int>(z.servers));
    if (allocate(z)) {
      statement_pass(*content);
      finish();
    }
  }
  if (host_.screen_on()) {
    screenf("req_path_cnt=%d\n", parms_->req_path_cnt);
    screenf("serv_path_cnt=%d\n", parms_->serv_path_cnt);
    screenf("req_path_tab_ptr=%p\n", static_cast<void*>(parms_->req_path_tab_ptr));
    screenf("serv_path_tab_ptr=%p\n", static_cast<void*>(parms_->serv_path_tab_ptr));
    screenf("bound_tab_ptr=%p\n", static_cast<void*>(parms_->bound_tab_ptr));
    screenf("need_real_netbios=%d\n", parms_->need_real_netbios);
    screenf("need_appc=%d\n", parms_->need_appc);
    screenf("need_tcpip=%d\n", parms_->need_tcpip);
    screenf("s_o_s=%d\n", parms_->s_o_s);
    screenf("Return from hubr_pchk rc=%d\n", node_->result);
  }
  return node_->result;
}

}  // namespace

int32_t read_path_config(Host& host, const char* file, std::optional<std::string_view> content,
                         NODE_BLOCK* node, PCFG_PARMS* parms) {
  Reader r(host, file, node, parms);
  return r.run(content);
}

}  // namespace hubrcfp
