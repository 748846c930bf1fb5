// The host access server bound in-process through the node's plug-in
// binder, with the simulated host served by the test process and real
// emuhooks service processes: a path entry of its own, GS records built
// and answered in place.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gsclient.h"
#include "gsrec.h"
#include "hostlink.h"
#include "hostsim.h"
#include "locsrv.h"
#include "lsentries.h"
#include "modbind.h"
#include "nmresp.h"
#include "pathent.h"
#include "testenv.h"

namespace hlplug {

using lsentries::Entries;
using lsentries::kEntries;

// A reply: its GS code in rc, its length, its data.
struct Answer : vstest::GsReply {
  uint16_t len = 0;
};

template <typename T>
std::vector<uint8_t> bytes(const T& t) {
  std::vector<uint8_t> v(sizeof t);
  std::memcpy(v.data(), &t, sizeof t);
  return v;
}

class Plug {
 public:
  // The configuration file HOSTLINK.cfg ("" writes none).
  explicit Plug(const std::string& cfg) : plugin_("HOSTLINK", kEntries) {
    std::memset(&entry_, 0, sizeof entry_);
    std::memcpy(entry_.name, "HOSTLINK", 8);
    entry_.state = PE_STATE_BUSY;
    if (!cfg.empty()) vstest::write_file("HOSTLINK.cfg", cfg);
    vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
    hsim_serve();
  }
  ~Plug() {
    if (inited_) term();
  }
  bool loaded() const { return static_cast<bool>(plugin_); }
  int32_t init(const char* parm = nullptr) {
    inited_ = true;
    return (*plugin_).init(1, flags_, parm, &entry_);
  }
  int32_t start() { return (*plugin_).start(flags_, &entry_); }
  int32_t term() {
    inited_ = false;
    return (*plugin_).term(flags_, &entry_);
  }
  std::string dump(int32_t reason = 0) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    (*plugin_).dump(f, reason);
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
  }
  int32_t manage(MANAGE_REQ& req, std::vector<uint8_t>& resp) {
    resp.assign(64 * 1024, 0);
    return (*plugin_).Manage(&req, resp.data(), flags_, &entry_);
  }
  int32_t init_ui(const char** title, const LS_UI_COLUMN** menu, const LS_UI_MENU** cols) {
    return (*plugin_).InitUI("E", title, menu, cols, flags_, &entry_);
  }
  // The operator's view opened (as the node does before Manage): its title.
  std::string open_ui() {
    const char* title = nullptr;
    const LS_UI_COLUMN* menu = nullptr;
    const LS_UI_MENU* cols = nullptr;
    return init_ui(&title, &menu, &cols) == 0 && title != nullptr ? title : "";
  }

  // One request of client `instance`.
  Answer ask(int32_t instance, int16_t function, const std::vector<uint8_t>& data,
             uint16_t max_reply = 4096) {
    std::vector<uint8_t> rec(GS_HDR_SIZE + 8192, 0);
    auto* h = reinterpret_cast<GS_HDR*>(rec.data());
    std::memcpy(h->achServer, "HOSTLINK", 8);
    h->sFunc = function;
    h->usDataLen = static_cast<uint16_t>(data.size());
    h->usMaxReply = max_reply;
    if (!data.empty()) std::memcpy(rec.data() + GS_HDR_SIZE, data.data(), data.size());
    (*plugin_).server(h, instance, flags_, &entry_);
    Answer a;
    a.rc = h->sFunc;
    a.len = h->usMaxReply;
    a.data.assign(rec.data() + GS_HDR_SIZE, rec.data() + GS_HDR_SIZE + 8192);
    return a;
  }
  // OpenSession: {handle, result}.
  std::pair<int32_t, int16_t> open(int32_t instance, const char* group, uint16_t seconds = 1,
                                   const char* appl = "APP") {
    HL_OPEN_REQ q{};
    std::snprintf(q.group, sizeof q.group, "%s", group);
    q.seconds = seconds;
    std::snprintf(q.appl, sizeof q.appl, "%s", appl);
    const Answer a = ask(instance, HL_FN_OPEN, bytes(q));
    return {a.i32(0), a.i16(4)};
  }
  int16_t on_handle(int32_t instance, int16_t function, int32_t handle) {
    HL_HANDLE_REQ q{handle, 0};
    return ask(instance, function, bytes(q)).i16(4);
  }

 private:
  vs::Plugin<Entries> plugin_;
  PATH_ENTRY entry_;
  uint8_t flags_[10] = {};
  bool inited_ = false;
};

// The "Status=" of a session in the dump.
inline int status_of(const std::string& dump, const std::string& name) {
  const size_t at = dump.find("Name=" + name + " ");
  if (at == std::string::npos) return -1;
  const size_t st = dump.find("Status=", at);
  return std::atoi(dump.c_str() + st + 7);
}

inline std::string calls(char letter) {
  std::vector<char> b(65536);
  hsim_calls(letter, b.data(), b.size());
  return b.data();
}

}  // namespace hlplug
