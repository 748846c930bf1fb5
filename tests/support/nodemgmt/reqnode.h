// A scripted node for the tests of the node-management requests: it answers
// the password-state query, every query with a well-formed response record
// of its type, commands with 0, and file transfers from an in-memory file
// store. A test may put its own handler in front for any function.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gsfakenode.h"
#include "gsrec.h"
#include "hubrfix.h"
#include "nmresp.h"
#include "nodap.h"
#include "nodetoken.h"
#include "testenv.h"

namespace reqtest {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::size_t off, std::int32_t v) {
  if (b.size() < off + 4) b.resize(off + 4);
  std::memcpy(b.data() + off, &v, 4);
}
inline std::int32_t get32(const std::uint8_t* p, std::size_t off) {
  std::int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
inline std::int32_t get32(const Bytes& b, std::size_t off) { return get32(b.data(), off); }

}  // namespace reqtest

namespace nodap {
bool token_exempt(std::int16_t function);  // libnodap's internal list
}  // namespace nodap

namespace reqtest {

// Functions sent without a token (the client's own list; the tests write
// a few of them out by hand).
inline bool exempt(std::int16_t f) { return nodap::token_exempt(f); }

// The response record type that answers a query function (0: a command).
inline std::int32_t answer_type(std::int16_t f) {
  switch (f) {
    case -4300:
      return NMR_NODE_INFO;
    case -4301:
      return NMR_NODE_DETAIL;
    case -4302:
      return NMR_SERVER_UI;
    case -4303:
      return NMR_UI_TABLE;
    case -4304:
      return NMR_UI_TABLE;
    case -4314:
      return NMR_PATH_TRACE;
    case -4320:
    case -4321:
      return NMR_NODE_TIME;
    case -4325:
      return NMR_LOG_LINES;
    case -4329:
      return NMR_SUSP_RESUME;
    case -4338:
      return NMR_CMD_OUTPUT;
    case -4340:
      return NMR_SRV_GROUPS;
    case -4341:
      return NMR_CLI_GROUPS;
    case -4342:
      return NMR_SRV_DETAIL;
    case -4343:
      return NMR_CLI_DETAIL;
    case -4345:
      return NMR_PWD_VERIFY;
    default:
      return 0;
  }
}

// A sealed record of `type` without rows, with `fill` setting fixed fields
// before sealing; padded with zeros to `min_len`.
inline Bytes sealed(std::int32_t type, std::size_t min_len,
                    const std::function<void(std::uint8_t*)>& fill = nullptr) {
  Bytes rec(NMR_AREA_SIZE, 0);
  std::memcpy(rec.data(), &type, 4);
  if (type == NMR_UI_TABLE) {
    PutUIBegin(rec.data(), 0, 1000);
  } else {
    PrepStrBld(rec.data(), NODAP_MAX_REPLY);
  }
  if (fill) fill(rec.data());
  std::int32_t len = 0;
  PrepStrResp(rec.data(), &len);
  rec.resize(std::max<std::size_t>(static_cast<std::size_t>(len), min_len));
  return rec;
}

inline gsfake::Reply reply(std::int16_t code, Bytes data = {}) {
  gsfake::Reply r;
  r.code = code;
  r.data = std::move(data);
  return r;
}

// A file transfer operation of the node.
struct FileOp {
  std::int32_t function = 0;  // -1038 get, -1036/-1037 put
  std::string name;
  std::size_t pos = 0;
  Bytes put;
  std::int32_t seq = 0;
};

struct NodeState {
  std::mutex lock;
  std::string name;
  std::int32_t pw_state = 0;
  std::int32_t level = 300;
  std::int32_t start = 1700000000;
  std::int32_t tm[9] = {};
  std::int64_t clock_skew_us = 0;      // the node's clock less the test's
  std::map<std::string, Bytes> files;  // the node's files
  std::optional<FileOp> op;
  std::int32_t next_seq = 14000;
  // Tried first; nullopt falls through to the default answers.
  std::function<std::optional<gsfake::Reply>(const gsfake::Request&)> handler;
  std::vector<gsfake::Request> seen;  // every request, in order
  Bytes kx_public;                    // answered with the password state when set
};

inline gsfake::Reply password_state(NodeState& s) {
  Bytes d(NODETOKEN_STATE_SIZE, 0);
  const std::int64_t now = nodetoken_clock_us() + s.clock_skew_us;
  std::memcpy(d.data() + NODETOKEN_STATE_CLOCK, &now, sizeof now);
  put32(d, 0, s.start);
  std::memcpy(d.data() + 4, s.tm, sizeof s.tm);
  put32(d, 40, 210);
  put32(d, 44, s.pw_state);
  std::string n = s.name;
  n.resize(8, ' ');
  std::memcpy(d.data() + 48, n.data(), 8);
  if (s.kx_public.size() == NODETOKEN_KX_SIZE) {
    d.resize(NODETOKEN_STATE_KEYED_SIZE, 0);
    std::memcpy(d.data() + NODETOKEN_STATE_KEY, s.kx_public.data(), NODETOKEN_KX_SIZE);
  }
  return reply(0, d);
}

inline gsfake::Reply file_request(NodeState& s, const gsfake::Request& r, const Bytes& payload) {
  const std::int16_t f = r.hdr.sFunc;
  if (f == -1042) {
    FileOp op;
    op.function = get32(payload, 20);
    op.name = reinterpret_cast<const char*>(payload.data() + 60);
    if (op.function == -1038 && s.files.count(op.name) == 0) return reply(858);
    op.seq = s.next_seq++;
    s.op = op;
    Bytes d(8, 0);
    put32(d, 0, op.seq);
    put32(d, 4, 1);
    return reply(0, d);
  }
  if (!s.op) return reply(813);
  FileOp& op = *s.op;
  const std::int32_t seq = get32(payload, f == -1043 ? 16 : 4);
  const std::int32_t handle = get32(payload, f == -1043 ? 20 : 0);
  if (handle != 1) return reply(813);
  if (seq != op.seq + 1) return reply(806);
  op.seq = seq;
  switch (f) {
    case -1040: {
      Bytes d(8, 0);
      put32(d, 0, 1600000000);
      put32(d, 4, static_cast<std::int32_t>(s.files[op.name].size()));
      return reply(0, d);
    }
    case -1038: {
      const Bytes& file = s.files[op.name];
      const std::size_t n = std::min<std::size_t>(4096, file.size() - op.pos);
      Bytes d(file.begin() + static_cast<std::ptrdiff_t>(op.pos),
              file.begin() + static_cast<std::ptrdiff_t>(op.pos + n));
      op.pos += n;
      return reply(0, d);
    }
    case -1039:
      return reply(0);
    case -1036:
      op.put.insert(op.put.end(), payload.begin() + 24, payload.end());
      return reply(0);
    case -1043:
      if (op.function != -1038) s.files[op.name] = op.put;
      s.op.reset();
      return reply(0);
    default:
      return reply(864);
  }
}

// The node's default answers.
inline gsfake::Reply answer(NodeState& s, const gsfake::Request& r) {
  const std::int16_t f = r.hdr.sFunc;
  const Bytes payload =
      exempt(f) || r.data.size() < 9 ? r.data : Bytes(r.data.begin() + 9, r.data.end());
  if (f == -262) return password_state(s);
  if (f <= -1036 && f >= -1043) return file_request(s, r, payload);
  if (f == -4300) {
    return reply(0, sealed(NMR_NODE_INFO, 124, [&](std::uint8_t* rec) {
                   nmr_put32(rec, NMR_NI_COUNT, 1);
                   PrepStrBld(rec, NODAP_MAX_REPLY);
                   std::uint8_t* e = rec + NMR_NI_ENTRY0;
                   AddString(nmr_block(rec), s.name.c_str(), e + NMR_NE_NAME);
                   nmr_put32(e, NMR_NE_STATE, NMR_STATE_AVAILABLE);
                   nmr_put32(e, NMR_NE_LEVEL, s.level);
                 }));
  }
  if (f == -4345) {
    return reply(
        0, sealed(NMR_PWD_VERIFY, 44, [](std::uint8_t* rec) { nmr_put32(rec, NMR_PV_RESULT, 3); }));
  }
  if (const std::int32_t type = answer_type(f); type != 0) return reply(0, sealed(type, 400));
  return reply(0);
}

// The message catalogue beside the test (without it every message text
// waits for the catalogue).
inline void copy_catalogue() {
  std::ifstream in(vstest::bin("EMSG.MFL"), std::ios::binary);
  std::ofstream out("EMSG.MFL", std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// The scripted node, published in the current directory.
class ScriptNode {
 public:
  explicit ScriptNode(const std::string& name = "NODE1")
      : state_(std::make_shared<NodeState>()), node_(name, [st = state_](const gsfake::Request& r) {
          std::lock_guard<std::mutex> l(st->lock);
          st->seen.push_back(r);
          if (st->handler) {
            if (auto a = st->handler(r)) return *a;
          }
          return answer(*st, r);
        }) {
    state_->name = name;
    const std::time_t t = state_->start;
    std::tm lt{};
    localtime_r(&t, &lt);
    const std::int32_t tm[9] = {lt.tm_sec,  lt.tm_min,  lt.tm_hour, lt.tm_mday, lt.tm_mon,
                                lt.tm_year, lt.tm_wday, lt.tm_yday, lt.tm_isdst};
    std::memcpy(state_->tm, tm, sizeof tm);
    node_.publish();
    copy_catalogue();
  }

  NodeState& state() { return *state_; }
  void set_handler(std::function<std::optional<gsfake::Reply>(const gsfake::Request&)> h) {
    std::lock_guard<std::mutex> l(state_->lock);
    state_->handler = std::move(h);
  }
  std::int32_t pw_state() {
    std::lock_guard<std::mutex> l(state_->lock);
    return state_->pw_state;
  }
  void set_pw_state(std::int32_t s) {
    std::lock_guard<std::mutex> l(state_->lock);
    state_->pw_state = s;
  }
  std::vector<gsfake::Request> seen() {
    std::lock_guard<std::mutex> l(state_->lock);
    return state_->seen;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> l(state_->lock);
    return state_->seen.size();
  }
  // Requests other than the password-state query.
  std::vector<gsfake::Request> requests() {
    std::vector<gsfake::Request> out;
    for (auto& r : seen())
      if (r.hdr.sFunc != -262) out.push_back(r);
    return out;
  }
  uint32_t time_param() { return nodetoken_time_param(state_->tm); }
  // The node's clock.
  std::int64_t now_us() {
    std::lock_guard<std::mutex> l(state_->lock);
    return nodetoken_clock_us() + state_->clock_skew_us;
  }
  void set_clock_skew(std::int64_t us) {
    std::lock_guard<std::mutex> l(state_->lock);
    state_->clock_skew_us = us;
  }

 private:
  std::shared_ptr<NodeState> state_;
  gsfake::FakeNode node_;
};

// The request data behind the token (as the node would see them).
inline Bytes payload(const gsfake::Request& r) {
  if (exempt(r.hdr.sFunc) || r.data.size() < 9) return r.data;
  return Bytes(r.data.begin() + 9, r.data.end());
}

// The record as the node received it: header and data.
inline Bytes record_of(const gsfake::Request& r) {
  Bytes rec(sizeof r.hdr + r.data.size());
  std::memcpy(rec.data(), &r.hdr, sizeof r.hdr);
  if (!r.data.empty()) std::memcpy(rec.data() + sizeof r.hdr, r.data.data(), r.data.size());
  return rec;
}

// An eight-byte password, blank-padded.
inline std::string padded(const char* password) {
  std::string pw(password);
  pw.resize(8, ' ');
  return pw;
}

// 0 when the request's token was made with `password` and is fresh at
// `now_us` on the node's clock.
inline std::int32_t verify_token(const gsfake::Request& r, std::uint32_t time_param,
                                 const char* password, std::int64_t now_us = nodetoken_clock_us()) {
  return nodetoken_verify(time_param, padded(password).data(), record_of(r).data(), now_us);
}

// Opens a session of operator "OPER" to the node.
inline std::int16_t open(const char* node = "NODE1", const char* password = nullptr) {
  std::int16_t h = 0;
  EXPECT_EQ(OpnSesNM(&h, "OPER", node, password, 1, 64, 20), 0);
  return h;
}

// The 17-byte operator field of the requests.
inline Bytes oper_field() {
  Bytes b(17, 0);
  std::memcpy(b.data(), "OPER", 4);
  return b;
}

// The node a test case runs against: the scripted node, or a real `hubr`
// started in its place on an installation of the test's own (TCP/IP
// requester paths, node name "NODE1").
enum class NodeKind { scripted, hubr };

inline std::string kind_name(const ::testing::TestParamInfo<NodeKind>& info) {
  return info.param == NodeKind::scripted ? "Scripted" : "Hubr";
}

class TestNode {
 public:
  explicit TestNode(NodeKind kind) {
    if (kind == NodeKind::scripted) {
      script_ = std::make_unique<ScriptNode>();
      return;
    }
    real_ = std::make_unique<hubrfix::Node>("NODE1", "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n");
    started_ = real_->started();
  }
  ~TestNode() {
    if (real_ == nullptr) return;
    real_->child().kill(SIGTERM);
    real_->child().wait();
  }
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  // The scripted node, or null for a real one.
  ScriptNode* script() const { return script_.get(); }
  bool up() const { return script_ != nullptr || started_; }
  std::string output() const { return real_ != nullptr ? real_->output() : std::string(); }

 private:
  std::unique_ptr<ScriptNode> script_;
  std::unique_ptr<hubrfix::Node> real_;
  bool started_ = false;
};

}  // namespace reqtest
