// The in-process plug-in harness.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "locsrv.h"
#include "nodetoken.h"
#include "plugins.h"
#include "testenv.h"

namespace apptest {

void install(const char* db_path, const char* screen_lang) {
  vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  std::string cfg = "zoz_name \"NODE1\"\n";
  if (screen_lang != nullptr) cfg += std::string("screen_lang \"") + screen_lang + "\"\n";
  if (db_path != nullptr) {
    cfg += std::string("db_path \"") + db_path + "\"\n";
    std::error_code ec;
    if (*db_path != '\0' && std::strpbrk(db_path, "/\\") == nullptr)
      std::filesystem::create_directories(db_path, ec);
  }
  vstest::write_file("VSGBL.CFG", cfg);
}

std::string data_file(const std::string& db) { return "DATA/" + db; }

namespace {

// The node's write authority as a node without passwords that is opened
// grants it: to every client, with or without a token.
int32_t grant_writes(const void*, void*) { return NODETOKEN_OK; }

}  // namespace

Harness::Harness(int clients)
    : serv_(static_cast<std::size_t>(clients) + 1), ext_(serv_.size()), out_([] {
        hubr::OutputSettings s;
        s.prefix = true;
        return s;
      }()) {
  nodetoken_set_node_check(grant_writes);
  for (std::size_t i = 0; i < serv_.size(); ++i) {
    std::memset(&serv_[i], 0, sizeof serv_[i]);
    std::memset(&ext_[i], 0, sizeof ext_[i]);
    serv_[i].table_index = static_cast<int32_t>(i);
    serv_[i].ext = &ext_[i];
  }
  PATH_ENTRY& e = serv_[1];
  std::memset(e.name, ' ', PE_NAME_LEN);
  std::memcpy(e.name, VAD_SERVER_NAME, std::strlen(VAD_SERVER_NAME));
  std::memset(e.u.local.module_name, ' ', PE_NAME_LEN);
  std::memcpy(e.u.local.module_name, "APPSTOR", 7);
  e.path_kind = PE_KIND_LOCAL;
  e.server_flag = 1;
  e.quantity = clients;
  e.u.local.extended = 1;
  vs::Module m = hubr::load_installed("APPSTOR");
  EXPECT_TRUE(m) << "libappstor.so beside the test";
  if (!m || !hubr::bind_extended(&e, m, out_, &serv_[0])) return;
  e.u.local.module = m.release();
  e.group_position = clients == 1 ? PE_POS_ONLY : PE_POS_FIRST;
  for (int i = 1; i < clients; ++i) {
    PATH_ENTRY& c = serv_[1 + static_cast<std::size_t>(i)];
    PATH_EXT* x = c.ext;
    c = e;
    c.ext = x;
    c.table_index = 1 + i;
    c.instance = c.u.local.instance = i;
    c.group_position = i == clients - 1 ? PE_POS_LAST : PE_POS_MIDDLE;
  }
}

Harness::~Harness() {
  const auto n = static_cast<int32_t>(serv_.size());
  hubr::term_local_servers(serv_.data(), n, &serv_[0], out_);
  std::free(serv_[1].u.local.server_ui);
  hubr::free_local_modules(serv_.data(), n);
  nodetoken_set_node_check(nullptr);
}

int32_t Harness::init() { return hubr::init_group(&serv_[1], nullptr, "E", &serv_[0], out_); }

int32_t Harness::start() {
  PATH_ENTRY& e = serv_[1];
  if (e.u.local.start == nullptr) return -1;
  return reinterpret_cast<LS_START_FN>(e.u.local.start)(e.trace_levels, &e) & 0xFFFF;
}

bool Harness::up() { return init() == 0 && start() == 0; }

vadreq::Reply Harness::send(int client, int16_t function, const std::string& data,
                            uint16_t max_reply) {
  std::vector<uint8_t> rec(GS_HDR_SIZE + std::max<std::size_t>(data.size(), max_reply), 0xA5);
  GS_HDR head{};
  std::memset(head.achServer, ' ', GS_NAME_LEN);
  std::memcpy(head.achServer, VAD_SERVER_NAME, std::strlen(VAD_SERVER_NAME));
  head.sFunc = function;
  head.usDataLen = static_cast<uint16_t>(data.size());
  head.usMaxReply = max_reply;
  std::memcpy(rec.data(), &head, sizeof head);
  std::memcpy(rec.data() + GS_HDR_SIZE, data.data(), data.size());
  auto* h = reinterpret_cast<GS_HDR*>(rec.data());
  PATH_ENTRY* p = path(client);
  vadreq::Reply r;
  if (p->u.local.server == nullptr) return r;
  reinterpret_cast<LS_SERVER_FN>(p->u.local.server)(h, p->u.local.instance, p->trace_levels, p);
  r.func = h->sFunc;
  {
    std::lock_guard g(mu_);
    record_ = rec;
  }
  const std::size_t n = std::min<std::size_t>(h->usMaxReply, rec.size() - GS_HDR_SIZE);
  r.data.assign(reinterpret_cast<const char*>(rec.data()) + GS_HDR_SIZE, n);
  return r;
}

}  // namespace apptest
