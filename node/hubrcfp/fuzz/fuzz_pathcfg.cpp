// The path configuration reader on any file: both passes, every handler,
// group replication and the checks of the tables it leaves. The reader's
// effects go to a host that keeps everything in memory: plug-ins "load"
// unless their name begins with "N", lack `server` when it ends in "X",
// and refuse init when the "PARM=" text holds "fail"; large blocks are not
// given, so the memory failures are reached too.
// Input: a flag byte (bit 0 the debug module, bit 1 performance buffers),
// then the file.
#include "fuzz_pathcfg.h"

#include <sanitizer/asan_interface.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_seeds.h"
#include "hubrblk.h"
#include "reader.h"
#include "treepaths.h"

namespace {

constexpr size_t kFuzzAllocMax = size_t{8} << 20;

void dummy_entry() {}

// Large blocks (the path tables, up to megabytes) are kept from one input
// to the next: fresh pages for every table took most of the harness's time.
// A block's size is a power of two; whatever of it is not handed out (all
// of it while kept, the tail past the size asked for while in use) stays
// poisoned, so reads past the end or after release are still reported.
class KeptBlocks {
 public:
  static constexpr size_t kLarge = size_t{64} << 10;

  ~KeptBlocks() {
    for (const auto& [capacity, p] : free_) std::free(p);
  }
  void* take(size_t size) {
    const size_t capacity = std::bit_ceil(size);
    void* p = nullptr;
    if (const auto at = free_.find(capacity); at != free_.end()) {
      p = at->second;
      free_.erase(at);
      kept_ -= capacity;
      ASAN_UNPOISON_MEMORY_REGION(p, size);
      std::memset(p, 0, size);
    } else {
      p = std::calloc(1, capacity);
      if (p == nullptr) return nullptr;
      ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + size, capacity - size);
    }
    return p;
  }
  void keep(void* p, size_t size) {
    const size_t capacity = std::bit_ceil(size);
    if (kept_ + capacity > kKeptMax) {
      ASAN_UNPOISON_MEMORY_REGION(p, capacity);
      std::free(p);
      return;
    }
    ASAN_POISON_MEMORY_REGION(p, capacity);
    free_.emplace(capacity, p);
    kept_ += capacity;
  }

 private:
  static constexpr size_t kKeptMax = size_t{256} << 20;
  std::multimap<size_t, void*> free_;  // by capacity
  size_t kept_ = 0;
};

// The harness runs one input at a time on one thread.
KeptBlocks& kept_blocks() {
  static KeptBlocks blocks;
  return blocks;
}

class MemoryHost : public hubrcfp::Host {
 public:
  ~MemoryHost() override {
    for (const auto& [p, size] : blocks_) give_back(p, size);
    for (const auto& [p, size] : released_) kept_blocks().keep(p, size);
  }
  void message(int32_t, const void*, const void*) override {}
  bool screen_on() const override { return false; }
  void screen(const char*) override {}
  void trace(PATH_ENTRY*, int32_t, int32_t, const char*, int32_t) override {}
  void* alloc(size_t size) override {
    if (size == 0 || size > kFuzzAllocMax) return nullptr;
    void* p = size >= KeptBlocks::kLarge ? kept_blocks().take(size) : std::calloc(1, size);
    if (p != nullptr) blocks_.emplace(p, size);
    return p;
  }
  void release(void* block) override {
    const auto at = blocks_.find(block);
    if (at == blocks_.end()) return;
    if (at->second >= KeptBlocks::kLarge) {
      // Not handed out again within this input, so a use after release
      // is still reported.
      ASAN_POISON_MEMORY_REGION(block, at->second);
      released_.emplace(block, at->second);
    } else {
      std::free(block);
    }
    blocks_.erase(at);
  }
  void* shared(const char*, uint32_t, uint32_t size) override { return alloc(size); }
  bool create_fpget(CS_HANDLE* out) override {
    *out = reinterpret_cast<CS_HANDLE>(1);
    return true;
  }
  int32_t open_node_trace(PATH_ENTRY*) override { return 255; }
  CS_RC load(PATH_ENTRY* entry, const std::string& program) override {
    names_[entry] = program;
    return !program.empty() && (program[0] == 'N' || program[0] == 'n') ? CS_RC_NO_MORE_FILES
                                                                        : CS_RC_OK;
  }
  bool bind_extended(PATH_ENTRY* entry, PATH_ENTRY*) override {
    const std::string& n = names_[entry];
    if (!n.empty() && (n.back() == 'X' || n.back() == 'x')) return false;
    entry->u.local.server = &dummy_entry;
    entry->u.local.init = &dummy_entry;
    entry->u.local.entries_bound = PE_ENTRIES_BOUND;
    return true;
  }
  bool bind_simple(PATH_ENTRY* entry, const std::string&, PATH_ENTRY*) override {
    entry->u.local.entry = &dummy_entry;
    entry->u.local.entries_bound = PE_ENTRIES_BOUND;
    return true;
  }
  void commit(PATH_ENTRY*) override {}
  int32_t init_group(PATH_ENTRY* first, const char* parm, const char*, PATH_ENTRY*) override {
    if (parm != nullptr) {
      first->u.local.parm_given = 1;
      std::strncpy(first->ext->x.parm, parm, sizeof first->ext->x.parm - 1);
      if (std::strstr(parm, "fail") != nullptr) return 7;
    }
    return 0;
  }
  std::optional<CS_PROCESS> start_command_server(const std::vector<std::string>& args) override {
    // Every argument is one word.
    for (const auto& a : args)
      if (a.empty() || a.find_first_of(" \t\"\\") != std::string::npos) __builtin_trap();
    CS_PROCESS rec{};
    rec.pid = 1;
    return rec;
  }
  uint32_t process_id() const override { return 4321; }

 private:
  static void give_back(void* p, size_t size) {
    if (size >= KeptBlocks::kLarge) {
      kept_blocks().keep(p, size);
    } else {
      std::free(p);
    }
  }

  std::map<void*, size_t> blocks_;
  std::map<void*, size_t> released_;
  std::map<PATH_ENTRY*, std::string> names_;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the node relies on of the tables the reader leaves.
void check_tables(const NODE_BLOCK& node, const PCFG_PARMS& parms) {
  const int32_t s = parms.serv_path_cnt, r = parms.req_path_cnt;
  check(s >= 0 && r >= 0);
  check((s == 0) == (parms.serv_path_tab_ptr == nullptr));
  check((r == 0) == (parms.req_path_tab_ptr == nullptr));
  for (int32_t i = 0; i < s; ++i) {
    const PATH_ENTRY& e = parms.serv_path_tab_ptr[i];
    check(e.table_index == i);
    check(e.ext == parms.serv_path_tab_ptr[0].ext + i);
  }
  for (int32_t i = 0; i < r; ++i) {
    const PATH_ENTRY& e = parms.req_path_tab_ptr[i];
    check(e.table_index == s + i);
    check(e.ext == parms.req_path_tab_ptr[0].ext + i);
  }
  if (node.result != 0) return;
  // A file without statements leaves the unnamed node path alone.
  check(node.serv_paths == s || (node.serv_paths == 0 && s == 1 && r == 0));
  check(node.req_paths == r);
  check(parms.bound_tab_ptr != nullptr);
  for (int32_t i = 0; i < r; ++i) {
    const PATH_ENTRY& e = parms.req_path_tab_ptr[i];
    check(e.buffer_size == e.maximum + GS_HDR_SIZE && e.path_buff_ptr != nullptr);
  }
  // Groups fill their rows in order: first, middle..., last.
  for (int32_t i = 1; i < s; ++i) {
    const PATH_ENTRY& e = parms.serv_path_tab_ptr[i];
    if (e.group_position != PE_POS_FIRST && e.group_position != PE_POS_ONLY) continue;
    check(e.quantity >= 1 && i + e.quantity <= s);
    for (int32_t k = 1; k < e.quantity; ++k) check(parms.serv_path_tab_ptr[i + k].instance == k);
  }
}

}  // namespace

std::vector<std::string> fuzz_pathcfg_seeds(const std::string& fixtures) {
  std::vector<std::string> out;
  std::ifstream in(fixtures + "/SSGSI.CFG", std::ios::binary);
  const std::string full{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  out.push_back(std::string(1, '\3') + full);
  const std::string node = "TYPE=GS_NODE NODE_NAME=NODE1 LISTEN=L1 D=T3;\n";
  for (const char* body : {
           "TYPE=REQ_FAST_PATH QUANTITY=3 MAXIMUM=1008;\nTYPE=REQ_FAST_PATH QUANTITY=1 "
           "MAXIMUM=65519;",
           "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=CMD D=T12 QUANTITY=2;",
           "TYPE=SERV_LOC SERVER_NAME=A PROGRAM=PLUGX EXTENDED_INTERFACE QUANTITY=2;",
           "TYPE=SERV_LOC SERVER_NAME=B PROGRAM=NOPE ENTRY_NAME=E;\nTYPE=REQ_NETB QUANTITY=1;",
           "TYPE=SERV_LOC SERVER_NAME=C PROGRAM=P EXTENDED_INTERFACE QUANTITY=3 PARM=\"fail\";",
           "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=2000 PRIVATE_LISTEN=P1 GROUP_LISTEN=G1 TIMEOUT=128;",
           "TYPE=SERV_TCPIP SERVER_NAME=T NODE_NAME=N HOST_NAME=h DATA=ascii0 QUANTITY=4094;",
           "TYPE=REQ_LOC_NETB DESCRIPTION=\"SERV_LOC QUANTITY=9;\nREQ_NETB\" MAXIMUM=2000;",
           "* comment\nTYPE=SERV_NETB SERVER_NAME=DEFAULT CALL_NAME=X DATA=EBCDIC QUANTITY=2",
       })
    for (char flags : {'\0', '\3'}) out.push_back(std::string(1, flags) + node + body);
  return out;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    for (const auto& s : fuzz_pathcfg_seeds(vstest::source_path(VS_FIXTURES)))
      add(fuzzseeds::bytes(s));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  NODE_BLOCK node{};
  PCFG_PARMS parms{};
  parms.node_name = "NODE1   ";
  parms.debug_module = (data[0] & 1) != 0 ? 1 : 0;
  parms.perf_mode = (data[0] & 2) != 0 ? 1 : 0;
  std::strcpy(parms.language, "E");
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  MemoryHost host;
  hubrcfp::read_path_config(host, "SSGSI.CFG", content, &node, &parms);
  check_tables(node, parms);
  return 0;
}
