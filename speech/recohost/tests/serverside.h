// The test as the speech server of a support process: the slot memory,
// the three events of session 000, a helper process as the server's
// process, and requests served through the slot.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "casedir.h"
#include "child.h"
#include "kqslot.h"
#include "sysk_guard.h"
#include "sysk_pevent.h"
#include "testenv.h"

namespace serverside {

// What the speech server gives session 000: its slot and events, and a
// process of its own whose end the support process watches.
class ServerSide : public ::testing::Test {
 protected:
  // Each case in a directory of its own: the support process writes files
  // of fixed names there.
  vstest::CaseDir dir_;
  void SetUp() override {
    ::mkdir("kqt", 0700);
    ::mkdir("kqt/cfg", 0700);
    vstest::write_file("kqt/cfg/kqtdefaults", "x\n");
    ASSERT_EQ(cs_shmem_create_plain(mem_.out(), kq::kSlotMemory, 2 * kq::kSlotSize), CS_RC_OK);
    slot_ = mem_.as<std::uint8_t>();
    ASSERT_EQ(cs_pevent_create(&end_, "vskqprocend000"), CS_RC_OK);
    ASSERT_EQ(cs_pevent_create(&ans_, "vskqservevent000"), CS_RC_OK);
    ASSERT_EQ(cs_pevent_create(&req_, "vskqprocevent000"), CS_RC_OK);
    server_.emplace(vstest::Child::fork([] {
      char c;
      while (::read(0, &c, 1) > 0) {
      }
      return 0;
    }));
    kq::put_i32(slot_, kq::slot::serverprocid, server_->pid());
  }
  // The case ends once its slot memory is gone: the hold of an ended
  // support process can outlast its reaping by some milliseconds, so the
  // test's own release may leave the name, which the next case's create
  // then found still held.
  void TearDown() override {
    if (proc_) proc_->kill(SIGKILL);
    proc_.reset();
    for (CS_PEVENT e : {end_, ans_, req_})
      if (e >= 0) cs_pevent_close(e);
    server_.reset();
    mem_.close();
    slot_ = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    CS_RC rc = CS_RC_OK;
    while ((rc = cs_shmem_attach_plain(mem_.out(), kq::kSlotMemory)) == CS_RC_OK &&
           std::chrono::steady_clock::now() < end) {
      mem_.close();  // the last hold here removes the name
      std::this_thread::yield();
    }
    EXPECT_EQ(rc, CS_RC_NOT_FOUND) << "the slot memory is still held";
  }
  void start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), vstest::bin("recohost"));
    env.push_back("KQT_HOME=" + dir_.path().string() + "/kqt");
    proc_.emplace(args, vstest::Options().env(env));
    ASSERT_TRUE(proc_->started());
  }
  // Serves one request as the server does; the return code, or -999 when
  // no answer came.
  int ask(std::int16_t code, const std::vector<std::uint8_t>& rec,
          std::uint32_t length = 0xFFFFFFFF) {
    put(code, rec, length);
    return answered();
  }
  // Puts a request into the slot and signals it, as the server does.
  void put(std::int16_t code, const std::vector<std::uint8_t>& rec,
           std::uint32_t length = 0xFFFFFFFF) {
    kq::put_i32(slot_, kq::slot::cmdprocessed, 0);
    kq::put_i16(slot_, kq::slot::function, code);
    kq::put_i16(slot_, kq::slot::retcode, -1);
    kq::put_u32(slot_, kq::slot::requestlength,
                length == 0xFFFFFFFF ? static_cast<std::uint32_t>(rec.size()) : length);
    std::memcpy(slot_ + kq::slot::request, rec.data(), rec.size());
    kq::put_u32(slot_, kq::slot::responselength, 16384);
    kq::put_i32(slot_, kq::slot::numlogmsg, 0);
    cs_pevent_set(req_);
  }
  // The return code of the request put, or -999 when no answer came.
  int answered() {
    if (cs_pevent_wait(ans_, 60000) != CS_RC_OK) return -999;
    return kq::get_i16(slot_, kq::slot::retcode);
  }
  int result() { return kq::get_i32(slot_ + kq::slot::response, 0); }

  vstest::ShmGuard mem_;
  std::uint8_t* slot_ = nullptr;
  CS_PEVENT end_ = -1, ans_ = -1, req_ = -1;
  std::optional<vstest::Child> server_;
  std::optional<vstest::Child> proc_;
};

inline std::vector<std::uint8_t> init_record(const std::string& name) {
  std::vector<std::uint8_t> r(kq::kInitSessionReq.size);
  kq::RecordWriter w(r.data(), kq::kInitSessionReq);
  w.text(kq::kInitSessionReq["applic"], std::string_view(name));
  return r;
}

}  // namespace serverside
