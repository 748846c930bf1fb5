// The sample installation's node, VSNODE, as a real process: its files
// copied from the output directory into the current directory (with
// "GSPORTS.CFG" naming a free loopback port), `hubr` started there. And a
// GSLIB client that sends Telephony Server requests to "PHSERVER": the TS
// header and an element stream built with the element-stream library.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "freeport.h"
#include "gslib.h"
#include "gsrec.h"
#include "lctl.h"
#include "phmsgs.h"
#include "tagsrv.h"
#include "testenv.h"
#include "tsdefs.h"

namespace samplenode {

class Node {
 public:
  // `prepare` runs once the files are in place, before the node starts;
  // `env` adds to the node's environment.
  explicit Node(const std::function<void()>& prepare = {}, std::vector<std::string> env = {}) {
    namespace fs = std::filesystem;
    for (const char* f : {"SSGSI.CFG", "VSGBL.CFG", "TMSDEF.CFG", "VSTS.CFG", "SYSDATA.SYS",
                          "EMSG.MFL", "VPDEF.DTA", "ECDEF.DTA"})
      fs::copy_file(vstest::bin(f), f, fs::copy_options::overwrite_existing);
    fs::create_directories("MSGTEST");
    fs::copy_file(vstest::bin("MSGTEST/TWOPARTY.SCR"), "MSGTEST/TWOPARTY.SCR",
                  fs::copy_options::overwrite_existing);
    vstest::write_file("GSPORTS.CFG",
                       "vsi_VSNODE " + std::to_string(vstest::free_port()) + " 127.0.0.1\n");
    // The Telephony Server's instance threads may still be ending when the
    // node exits; LeakSanitizer's exit scan can then fault on a stack that is
    // being unmapped ("Tracer caught signal 11"). The node's leaks are left
    // to its own tests.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    if (const char* o = std::getenv("ASAN_OPTIONS"))
      asan = std::string("ASAN_OPTIONS=") + o + ":detect_leaks=0";
    if (prepare) prepare();
    env.push_back(asan);
    child_ = std::make_unique<vstest::Child>(std::vector<std::string>{vstest::bin("hubr")},
                                             vstest::Options().merge_stderr().env(env));
  }
  // Reads the output until the node says it started; false when it ended.
  bool started() {
    for (;;) {
      const std::string l = child_->line();
      if (l.empty()) return false;
      out_ += l + "\n";
      if (l.find("Node VSNODE") != std::string::npos) return true;
    }
  }
  // Stops the node: its exit code (16 after a stop signal).
  int stop() {
    child_->kill(SIGTERM);
    const int code = child_->wait().code;
    out_ += child_->output();
    return code;
  }
  const std::string& output() const { return out_; }

 private:
  std::unique_ptr<vstest::Child> child_;
  std::string out_;
};

using Bytes = std::vector<uint8_t>;
template <typename T>
Bytes bytes_of(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// A reply: the GS reply code, and for code 0 the TSD_RET and elements.
struct Reply {
  int16_t rc = -1;
  TSD_RET_DATA ret{};
  std::vector<std::pair<uint16_t, Bytes>> elements;
  const Bytes* find(uint16_t type) const {
    for (const auto& e : elements)
      if (e.first == type) return &e.second;
    return nullptr;
  }
};

class Client {
 public:
  Client() {
    open_ = OpnSesGSE(GSLIB_ADAPTER_LOCAL, "VSNODE", "TSCLIENT", 20, 1, 64, nullptr, 0, &s_);
  }
  ~Client() {
    if (s_ != 0) CloSesGS(s_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  int16_t open_rc() const { return open_; }

  int16_t bind() { return raw(GS_FN_BIND); }
  int16_t unbind() { return raw(GS_FN_UNBIND); }
  int16_t raw(int16_t function) {
    uint16_t len = 0;
    int16_t server_rc = 0;
    char out[16];
    return SrqRrsGSP(s_, "PHSERVER", function, nullptr, 0, out, 0, &len, &server_rc, nullptr);
  }

  // A request of `function` with `elements` to component `comp`.
  Reply ask(int16_t comp, uint16_t function,
            const std::vector<std::pair<uint16_t, Bytes>>& elements = {}) {
    std::vector<uint8_t> req(8 + 4096);
    const int16_t ts[4] = {-1, 0, 0, 0};
    std::memcpy(req.data(), ts, 8);
    HTLDS h = nullptr;
    TLDS_Open(nullptr, &h, 4096, req.data() + 8, TLDS_WRITE);
    TLDS_Append(nullptr, h, TSD_REQ, 2, &function);
    for (const auto& [type, data] : elements)
      TLDS_Append(nullptr, h, type, static_cast<uint16_t>(data.size()), data.data());
    uint16_t slen = 0;
    TLDS_Close(nullptr, h, &slen, nullptr);
    std::vector<uint8_t> out(8192);
    uint16_t len = 0;
    int16_t server_rc = 0;
    Reply r;
    r.rc = SrqRrsGSP(s_, "PHSERVER", comp, req.data(), static_cast<uint16_t>(8 + slen), out.data(),
                     static_cast<uint16_t>(out.size()), &len, &server_rc, nullptr);
    if (r.rc != 0 || len < 8) return r;
    HTLDS rh = nullptr;
    if (TLDS_Open(nullptr, &rh, static_cast<uint16_t>(len - 8), out.data() + 8, TLDS_READ) != 0)
      return r;
    uint16_t mode = TLDS_FIRST;
    for (;;) {
      uint16_t type = 0, elen = 0;
      void* p = nullptr;
      if (TLDS_Find(nullptr, rh, 0, mode, &type, &elen, &p) != TLDS_OK) break;
      const auto* b = static_cast<const uint8_t*>(p);
      if (mode == TLDS_FIRST && type == TSD_RET && elen >= sizeof r.ret)
        std::memcpy(&r.ret, b, sizeof r.ret);
      else
        r.elements.emplace_back(type, Bytes(b, b + elen));
      mode = TLDS_NEXT;
    }
    TLDS_Close(nullptr, rh, nullptr, nullptr);
    return r;
  }
  Reply attach(int16_t device) {
    const CSD_ATCHCMD_DATA cmd{device, 1, 1, 1};
    return ask(COMP_CS, CSF_ATTACH, {{CSD_ATCHCMD, bytes_of(cmd)}});
  }
  // The attachment table: rows of 17 instances per session.
  std::vector<std::vector<int16_t>> table() {
    std::vector<std::vector<int16_t>> rows;
    const Reply r = ask(COMP_CS, CSF_SYSINFO, {{CSD_ATREQ, {}}});
    const Bytes* t = r.find(CSD_ATREP);
    if (t == nullptr || t->size() < 4) return rows;
    int16_t n = 0, k = 0;
    std::memcpy(&n, t->data(), 2);
    std::memcpy(&k, t->data() + 2, 2);
    for (int s = 0; s < n && 4u + (s + 1) * 34u <= t->size(); ++s) {
      std::vector<int16_t> row(17);
      std::memcpy(row.data(), t->data() + 4 + s * 34, 34);
      rows.push_back(row);
    }
    return rows;
  }
  // The number of device instances (components 4 to 16) attached anywhere.
  int attached() {
    int n = 0;
    for (const auto& row : table())
      for (int k = 4; k < 17; ++k) n += row[k] >= 0 ? 1 : 0;
    return n;
  }

 private:
  int16_t s_ = 0;
  int16_t open_ = -1;
};

}  // namespace samplenode
