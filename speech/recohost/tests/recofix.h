// The support process in-process on the engine stand-in: a process data
// on a slot of its own, requests served as the server puts them, and the
// request records of the recognition tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kqslot.h"
#include "recohost.h"
#include "testenv.h"

namespace recofix {

using rh::Proc;

// A Connect Reco Engine record.
inline std::vector<std::uint8_t> connect_rec(const std::string& engine, int def,
                                             const std::string& profile, int flags = 2,
                                             int mode = 1) {
  std::vector<std::uint8_t> r(kq::kConnectRecoReq.size);
  kq::RecordWriter w(r.data(), kq::kConnectRecoReq);
  w.text(kq::kConnectRecoReq["engine"], engine);
  w.i32(kq::kConnectRecoReq["default"], def);
  w.text(kq::kConnectRecoReq["profile"], profile);
  w.i32(kq::kConnectRecoReq["flags"], flags);
  w.i32(kq::kConnectRecoReq["mode"], mode);
  return r;
}

// A record of a connection id alone.
inline std::vector<std::uint8_t> conid_rec(int conid) {
  std::vector<std::uint8_t> r(4);
  kq::put_i32(r.data(), 0, conid);
  return r;
}

// A process data on a slot of its own, the engine on a data root in the
// test's directory.
class RecoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = vstest::work_dir() + "/kqt";
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/cfg").c_str(), 0700);
    vstest::write_file(root + "/cfg/kqtdefaults", "defaults\n");
    vstest::write_file(root + "/cfg/kqtcontrol", "log\n");
    ::setenv("KQT_HOME", root.c_str(), 1);
    ::unlink((root + "/kqtcalls.log").c_str());
    ASSERT_EQ(uniKqtInitialize(u"rcho", 1, 0, 0), 0);
    p.slot = slot.data();
    p.index = 1;
    rh::session_init(p);
  }
  void TearDown() override {
    rh::session_free(p);
    kqtFinalize();
  }
  std::string calls() { return vstest::read_file(vstest::work_dir() + "/kqt/kqtcalls.log"); }
  void control(const std::string& text) {
    vstest::write_file(vstest::work_dir() + "/kqt/cfg/kqtcontrol", "log\n" + text);
  }
  int logmsg(int i) {
    return kq::get_i32(slot.data() + kq::slot::logmsgs + i * kq::kLogMsgSize, 0);
  }
  int nlog() { return kq::get_i32(slot.data(), kq::slot::numlogmsg); }
  // Puts a request into the slot as the server does and serves it.
  void serve(std::int16_t code, const std::vector<std::uint8_t>& rec) {
    kq::put_i16(slot.data(), kq::slot::function, code);
    kq::put_i16(slot.data(), kq::slot::retcode, -1);
    kq::put_i32(slot.data(), kq::slot::cmdprocessed, 0);
    kq::put_i32(slot.data(), kq::slot::numlogmsg, 0);
    kq::put_u32(slot.data(), kq::slot::requestlength, static_cast<std::uint32_t>(rec.size()));
    kq::put_u32(slot.data(), kq::slot::responselength, 16384);
    std::copy(rec.begin(), rec.end(), slot.begin() + kq::slot::request);
    p.responseready = 0;
    rh::handle_request(p);
  }
  int rc() { return kq::get_i16(slot.data(), kq::slot::retcode); }
  int result(int at = 0) { return kq::get_i32(slot.data() + kq::slot::response, at); }
  std::vector<std::uint8_t> connect(const std::string& engine, int def, const std::string& profile,
                                    int flags = 2, int mode = 1) {
    return connect_rec(engine, def, profile, flags, mode);
  }
  std::vector<std::uint8_t> configure(int conid, const std::string& reco, const std::string& conn) {
    std::vector<std::uint8_t> r(kq::kConfigureRecoReq.size);
    kq::RecordWriter w(r.data(), kq::kConfigureRecoReq);
    w.i32(kq::kConfigureRecoReq["connection"], conid);
    w.text(kq::kConfigureRecoReq["reco_params"], reco);
    w.text(kq::kConfigureRecoReq["conn_params"], conn);
    return r;
  }

  std::vector<std::uint8_t> slot = std::vector<std::uint8_t>(kq::kSlotSize);
  Proc p;
};

inline std::vector<std::uint8_t> define_rec(int conid, const std::string& name,
                                            const std::string& data) {
  std::vector<std::uint8_t> r(kq::kDefineContextReq.size);
  kq::RecordWriter w(r.data(), kq::kDefineContextReq);
  w.i32(kq::kDefineContextReq["connection"], conid);
  w.text(kq::kDefineContextReq["name"], name);
  w.text(kq::kDefineContextReq["type"], "text");
  w.text(kq::kDefineContextReq["data"], data);
  return r;
}

struct Begin {
  Begin(std::vector<std::string> c, int m = 1, int b = 0, std::string pr = "")
      : contexts(std::move(c)), mode(m), bargein(b), params(std::move(pr)) {}
  std::vector<std::string> contexts;
  int mode;
  int bargein;
  std::string params;
  std::vector<std::uint8_t> ticket{};  // of the stream-out session
  int record = 0;
};

inline std::vector<std::uint8_t> begin_rec(int conid, const Begin& b) {
  std::vector<std::uint8_t> r(kq::kBeginRecoReq.size);
  kq::RecordWriter w(r.data(), kq::kBeginRecoReq);
  const auto& l = kq::kBeginRecoReq;
  w.i32(l["connection"], conid);
  for (std::uint32_t i = 0; i < b.contexts.size(); ++i) w.text(l["contexts"], b.contexts[i], i);
  w.i32(l["max_matches"], 3);
  w.i32(l["bargein"], b.bargein);
  w.text(l["params"], b.params);
  w.i32(l["begin_mode"], b.mode);
  w.i32(l["record"], b.record);
  std::copy(b.ticket.begin(), b.ticket.end(), r.begin() + l.off("stream"));
  return r;
}

// Connect TTS Engine (flags 4: attached per utterance).
inline std::vector<std::uint8_t> ttsconnect_rec(const std::string& engine, int def, int flags = 4,
                                                int mode = 1) {
  const auto& l = kq::kConnectTtsReq;
  std::vector<std::uint8_t> r(l.size);
  kq::RecordWriter w(r.data(), l);
  w.text(l["engine"], engine);
  w.i32(l["default"], def);
  w.i32(l["flags"], flags);
  w.i32(l["mode"], mode);
  return r;
}

template <std::size_t N>
std::vector<std::uint8_t> synth_record(const kq::Layout<N>& l, const char* field, int conid,
                                       const std::string& text, const std::string& attributes,
                                       const std::vector<std::uint8_t>& ticket) {
  std::vector<std::uint8_t> r(l.size);
  kq::RecordWriter w(r.data(), l);
  w.i32(l["connection"], conid);
  w.text(l[field], text);
  w.text(l["attributes"], attributes);
  std::copy(ticket.begin(), ticket.end(), r.begin() + l.off("stream"));
  return r;
}

// Synthesise Text (ANSI) or, with `file`, Synthesise File of the file `text`.
inline std::vector<std::uint8_t> synth_rec(int conid, const std::string& text,
                                           const std::string& attributes, bool file = false,
                                           const std::vector<std::uint8_t>& ticket = {}) {
  return file ? synth_record(kq::kSynthFileReq, "file", conid, text, attributes, ticket)
              : synth_record(kq::kSynthTextReq, "text", conid, text, attributes, ticket);
}

// The stand-in's audio of a text (its UTF-16 units).
inline std::string tts_audio(std::u16string_view text) {
  std::string a;
  for (char16_t u : text)
    for (int k = 0; k < KQT_TTS_UNIT_BYTES; ++k) a += static_cast<char>(kqtTtsByte(u, k));
  return a;
}

}  // namespace recofix
