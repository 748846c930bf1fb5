// The node dump of a small node: the headings of every path in table
// order, the sections of each entry, the servers' own parts once per
// group, the file's name and permissions, and no client's request data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "nodedump.h"
#include "pefield.h"
#include "plugins.h"
#include "testenv.h"
#include "tstcalls.h"

namespace {

class Installation : public ::testing::Environment {
 public:
  void SetUp() override {
    vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Installation);

void pad(char* out, const char* text, size_t n) {
  std::memset(out, ' ', n);
  std::memcpy(out, text, std::min(std::strlen(text), n));
}

// Servers: the node path, a local group of three instances of TSTSRVA, a
// NetBIOS server path. Requesters: one NetBIOS path inside a request.
struct SmallNode {
  hubr::NodeOutput out{hubr::OutputSettings{}};
  NODE_BLOCK nb{};
  hubr::NodeEnv env;
  std::vector<PATH_ENTRY> serv = std::vector<PATH_ENTRY>(5);
  std::vector<PATH_EXT> sext = std::vector<PATH_EXT>(5);
  std::vector<PATH_ENTRY> req = std::vector<PATH_ENTRY>(1);
  std::vector<PATH_EXT> rext = std::vector<PATH_EXT>(1);
  BOUND_ROW rows[2] = {};
  alignas(16) uint8_t ncb[2][PE_NCB_AREA_SIZE] = {};
  std::vector<uint8_t> buf = std::vector<uint8_t>(4112);

  explicit SmallNode(const char* node_name) {
    env.out = &out;
    env.node = &nb;
    std::memcpy(this->nb.node_id, node_name, std::min<size_t>(std::strlen(node_name), PE_NAME_LEN));
    for (size_t i = 0; i < serv.size(); ++i) {
      serv[i].table_index = serv[i].path_number = static_cast<int32_t>(i);
      serv[i].server_flag = 1;
      serv[i].ext = &sext[i];
    }
    PATH_ENTRY& node = serv[0];
    pad(node.name, node_name, PE_NAME_LEN);
    node.path_kind = PE_KIND_LOCAL;
    node.u.node.node_start = reinterpret_cast<CS_HANDLE>(0x5359000000000001ULL);
    node.u.node.node_stop = reinterpret_cast<CS_HANDLE>(0x5359000000000002ULL);
    node.progress_code = PE_PROG_MAIN;

    vs::Module m = hubr::load_installed("TSTSRVA");
    for (int i = 1; i <= 3; ++i) {
      PATH_ENTRY& e = serv[static_cast<size_t>(i)];
      pad(e.name, "TSTSRVA", PE_NAME_LEN);
      pad(e.u.local.module_name, "TSTSRVA", PE_NAME_LEN);
      e.path_kind = PE_KIND_LOCAL;
      e.quantity = 3;
      e.u.local.extended = 1;
      EXPECT_TRUE(hubr::bind_extended(&e, m, *env.out, &node));
      e.group_position = i == 1 ? PE_POS_FIRST : i == 3 ? PE_POS_LAST : PE_POS_MIDDLE;
    }
    serv[3].u.local.module = m.release();
    PATH_ENTRY& nb = serv[4];
    pad(nb.name, "REMOTE", PE_NAME_LEN);
    nb.path_kind = PE_KIND_LOCNETB;
    nb.group_position = PE_POS_ONLY;
    nb.u.netb.ncb_area = reinterpret_cast<NCB*>(ncb[0]);

    PATH_ENTRY& r = req[0];
    r.path_kind = PE_KIND_LOCNETB;
    r.table_index = r.path_number = 5;
    r.ext = &rext[0];
    r.u.netb.ncb_area = reinterpret_cast<NCB*>(ncb[1]);
    r.path_buff_ptr = reinterpret_cast<GS_HDR*>(buf.data());
    r.bound.row = &rows[0];
    r.requester_state = PE_REQ_INSIDE;
    r.server_index = 2;
    r.progress_code = PE_PROG_CALL_SERVER;
    pad(r.path_buff_ptr->achServer, "TSTSRVA", GS_NAME_LEN);
    r.path_buff_ptr->usDataLen = 14;
    std::memcpy(buf.data() + 16, "CLIENT SECRET!", 14);
    pad(rows[0].slot[0].server, "TSTSRVA", PE_NAME_LEN);

    env.serv = serv.data();
    this->nb.serv_path_cnt = static_cast<int32_t>(serv.size());
    env.req = req.data();
    this->nb.req_path_cnt = 1;
    env.bound = rows;
    env.row_locks = std::make_unique<vsbase::FutexLock[]>(std::size(rows));
  }
  ~SmallNode() { hubr::free_local_modules(serv.data(), static_cast<int32_t>(serv.size())); }
};

std::vector<std::string> headings(const std::string& dump) {
  std::vector<std::string> out;
  std::regex re(" Path (\\d+) Entry 0x[0-9a-f]+ - ([^\\n]*)\\n");
  for (std::sregex_iterator it(dump.begin(), dump.end(), re), end; it != end; ++it)
    out.push_back((*it)[1].str() + " " + (*it)[2].str());
  return out;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The copy of a live entry, field by field by the layout of its kind (the
// node path's own), is the entry byte for byte, whole or its first bytes.
TEST(NodeDump, EntryCopiesAreTheEntryByteForByte) {
  struct Case {
    uint8_t kind;
    bool node;
  };
  for (const Case c :
       {Case{PE_KIND_NETBIOS, false}, Case{PE_KIND_LOCNETB, false}, Case{PE_KIND_LOCAL, false},
        Case{PE_KIND_LOCAL, true}, Case{PE_KIND_FASTPATH, false}, Case{PE_KIND_TCPIP, false},
        Case{PE_KIND_APPC, false}}) {
    PATH_ENTRY e;
    auto* bytes = reinterpret_cast<uint8_t*>(&e);
    for (size_t i = 0; i < sizeof e; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    e.path_kind = c.kind;
    for (const size_t size : {sizeof e, size_t{163}, size_t{65}}) {
      std::vector<uint8_t> copy(size);
      hubr::snapshot_entry(e, c.node, copy.data(), size);
      EXPECT_EQ(std::memcmp(copy.data(), &e, size), 0)
          << "kind " << int{c.kind} << (c.node ? " (node)" : "") << ", " << size << " bytes";
    }
  }
}

}  // namespace

TEST(NodeDump, SnapshotHasEveryPathInOrderWithItsSections) {
  tstcalls::clear();
  SmallNode n("TESTNODE");
  n.serv[2].work[3] = 0x77;
  hubr::dump_sys(n.env, hubr::kDumpSnapshot);
  const std::string d = vstest::read_file("TESTNODE.SNP");
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.rfind("Dump of TESTNODE", 0), 0u) << d.substr(0, 80);
  EXPECT_NE(d.find("\nZOZ module HUBRCMAP\nCheck global locks\n"), std::string::npos);
  EXPECT_EQ(headings(d),
            (std::vector<std::string>{"0 Local - Server", "1 Local - Server", "2 Local - Server",
                                      "3 Local - Server", "4 Local NetBIOS Emul - Server",
                                      "5 Local NetBIOS Emul - Requester - IN Server path 2"}));
  EXPECT_EQ(count(d, "start_sem 0x5359000000000001\nstop_sem 0x5359000000000002\n"), 1u);
  EXPECT_EQ(count(d, "Current module ID - "), 2u);
  EXPECT_EQ(count(d, "Path Table Extension\n"), 6u);
  EXPECT_EQ(count(d, "NetBIOS NCB\n"), 2u);
  EXPECT_EQ(count(d, "Requester I/O Area\n"), 1u);
  EXPECT_EQ(count(d, "Requester bound table\n"), 1u);
  EXPECT_EQ(n.serv[2].work[3], 0) << "the work field is cleared in the live entry";
  // The node's part ends before the servers' parts; one part per group.
  const size_t end_node = d.find(" \n ****** End of Node ******\n \n");
  ASSERT_NE(end_node, std::string::npos);
  EXPECT_EQ(count(d, "Dump of TSTSRVA"), 1u);
  EXPECT_GT(d.find("Dump of TSTSRVA"), end_node);
  EXPECT_EQ(count(d, "****** End of Server ******\n"), 1u);
  EXPECT_EQ(d.substr(d.size() - 26), "****** End of Dump ******\n");
  std::vector<tstcalls::Call> dumps;
  for (const auto& c : tstcalls::calls())
    if (c.entry == "dump") dumps.push_back(c);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].kind, LS_DUMP_SNAPSHOT);
  // The request's header is there, the client's data is not.
  EXPECT_NE(d.find("TSTSRVA"), std::string::npos);
  EXPECT_EQ(d.find("SECRET"), std::string::npos);
  struct stat s {};
  ASSERT_EQ(::stat("TESTNODE.SNP", &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600);
}

TEST(NodeDump, FailureDumpIsNamedAfterTheNodeAndTellsTheServersWhy) {
  struct Case {
    const char* node;
    bool exception;
    const char* file;
    int32_t kind;
  };
  for (const Case c : {Case{"NODE", false, "NODE.DMP", LS_DUMP_BREAK},
                       Case{"ABCDEFGH", true, "ABCDEFGH.DMP", LS_DUMP_EXCEPTION}}) {
    tstcalls::clear();
    // A file that was readable by others before is owner-only afterwards.
    vstest::write_file(c.file, "old");
    ::chmod(c.file, 0644);
    SmallNode n(c.node);
    hubr::dump_sys(n.env, hubr::kDumpFailure, c.exception);
    const std::string d = vstest::read_file(c.file);
    EXPECT_EQ(d.rfind(std::string("Dump of ") + c.node, 0), 0u) << c.file;
    EXPECT_EQ(headings(d).size(), 6u);
    int32_t kind = -1;
    for (const auto& call : tstcalls::calls())
      if (call.entry == "dump") kind = call.kind;
    EXPECT_EQ(kind, c.kind) << c.file;
    struct stat s {};
    ASSERT_EQ(::stat(c.file, &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600);
  }
}
