// The plug-in in the test's own process, bound as the node binds it (its
// module loaded from the installation directory, its entries bound, init
// called for the group), with fabricated records sent to `server` as the
// requester threads of bound clients would. Every client has write
// authority, as on a node without passwords that "nm_open_node" opens.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nodeout.h"
#include "pathent.h"
#include "vadproto.h"
#include "vadreq.h"

namespace apptest {

// An installation in the test's directory: the catalogue and "VSGBL.CFG"
// with these values (a line is left out when its value is null), and the
// data directory (made when it is a plain name).
void install(const char* db_path = "DATA", const char* screen_lang = nullptr);

// The data directory's path of a database.
std::string data_file(const std::string& db);

class Harness {
 public:
  // A group of `clients` paths of APPSTOR bound in a server table.
  explicit Harness(int clients = 3);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  int32_t init();
  int32_t start();
  // init and start, both 0.
  bool up();

  // A request of client `client` (0-based): the reply read back.
  vadreq::Reply send(int client, int16_t function, const std::string& data = {},
                     uint16_t max_reply = VAD_MAX_REPLY);
  // The client's path ended.
  vadreq::Reply unbind(int client) { return send(client, -2); }

  PATH_ENTRY* path(int client) { return &serv_[1 + static_cast<std::size_t>(client)]; }
  // The whole record of the last request as the plug-in left it.
  std::vector<uint8_t> record() {
    std::lock_guard g(mu_);
    return record_;
  }

 private:
  std::vector<PATH_ENTRY> serv_;
  std::vector<PATH_EXT> ext_;
  hubr::NodeOutput out_;
  std::mutex mu_;
  std::vector<uint8_t> record_;  // guarded by mu_
};

// A test of the plug-in: an installation, the plug-in up, and the codes
// its requests answer.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install();
    ASSERT_TRUE(h.up());
  }
  int32_t rc(int client, int16_t code, const std::string& data) {
    return h.send(client, code, data).rc();
  }
  Harness h;
};

}  // namespace apptest
