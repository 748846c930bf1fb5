// Text segments and voice logic modules through the plug-in: texts kept in
// records and read back whole, the stored statement lists byte by byte,
// their properties, copies, and requests that ask for more than arrived.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assetreq.h"
#include "casedir.h"
#include "dbifc.h"
#include "harness.h"
#include "testenv.h"

namespace {
namespace textvlm_test {

using apptest::Harness;
using assetreq::stmt;
using vadreq::raw;
using vadreq::with_i32;

const VADDbKey kDb = vadreq::db("APPL", "EN");
constexpr const char* kTxs = "APPL_EN.txs";
constexpr const char* kVlm = "APPL_EN.vlm";

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

std::string key19(const std::string& name) {
  std::string k = name;
  k.resize(19, ' ');
  return k;
}

int32_t i32(const uint8_t* p, std::size_t at) {
  int32_t v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::install();
    ASSERT_TRUE(h.up());
    ASSERT_EQ(OpnFPSDA(&db_, "TEST", 1, nullptr, nullptr), 0);
  }
  void TearDown() override {
    CloSesDA(db_);
    if (trace_ != nullptr) std::fclose(trace_);
  }

  int32_t rc(int client, int16_t code, const std::string& data) {
    return h.send(client, code, data).rc();
  }
  // A database of the kind made under client 0's lock, which it gives back.
  void make_db(int16_t query, int16_t create, const char* file) {
    ASSERT_EQ(rc(0, query, with_i32(kDb, 2)), VAD_RC_NO_DB);
    ASSERT_EQ(rc(0, create, raw(kDb)), 0);
    ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release(file)), 0);
  }
  // An object's exclusive lock for client 0 (the object does not exist).
  void lock_new(int16_t query, const VADObjKey& k) {
    ASSERT_EQ(rc(0, query, with_i32(k, 2)), VAD_RC_NOT_FOUND);
  }
  struct Header {
    int16_t rc = -1;
    std::array<uint8_t, 256> one{};
    std::array<uint8_t, 2080> two{};
  };
  Header header(const char* file, const std::string& name, int type) {
    Header s;
    s.rc =
        GetDBHdrDA(db_, file, key19(name).c_str(), type, 0, s.one.data(), 256, s.two.data(), 2080);
    return s;
  }
  // A record as DBIFC keeps it ("" when missing).
  std::string record(const char* file, const std::string& key) {
    std::vector<char> buf(4096);
    int16_t len = 0;
    if (GetRecDA(db_, file, "==", key.c_str(), 19, 0, 4096, &len, buf.data()) != 0) return "-";
    return std::string(buf.data(), static_cast<std::size_t>(len));
  }
  std::vector<std::size_t> text_records(const std::string& name) {
    std::vector<std::size_t> out;
    for (int n = 0; n < 10; ++n) {
      char d[4];
      std::snprintf(d, sizeof d, "%03d", n);
      std::string k = name;
      k.resize(16, ' ');
      const std::string r = record(kTxs, k + d);
      if (r == "-") break;
      out.push_back(r.size());
    }
    return out;
  }
  // Client 0's path traces into a file.
  void trace_on() {
    trace_ = std::fopen("TRACE0.OUT", "w+");
    ASSERT_NE(trace_, nullptr);
    PATH_ENTRY* p = h.path(0);
    p->trace_file = trace_;
    for (auto& l : p->trace_levels) l = 1;
  }
  std::string traced() {
    std::fflush(trace_);
    return vstest::read_file("TRACE0.OUT");
  }

  vstest::CaseDir dir_;  // its own installation and databases
  Harness h;
  int16_t db_ = 0;
  FILE* trace_ = nullptr;
};

TEST_F(Assets, ATextIsKeptInRecordsAndReadBackWhole) {
  make_db(VAD_RQ_QUERY_TXSDB_PROPS, VAD_RQ_CREATE_TXSDB, kTxs);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_TXSDB_PROPS, with_i32(kDb, 2)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_TXSDB, raw(kDb)), VAD_RC_DB_EXISTS);
  ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release(kTxs)), 0);
  const VADObjKey k = vadreq::obj("APPL", "EN", "GREETING");
  lock_new(VAD_RQ_QUERY_TXS_PROPS, k);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_TXS_PROPS, assetreq::txs_props(k, "said first", 12)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_TXS_PROPS, assetreq::txs_props(k, "again")), VAD_RC_EXISTS);

  // Created with a length and no text: the length is the client's, the text empty.
  vadreq::Reply q = h.send(1, VAD_RQ_QUERY_TXS_PROPS, with_i32(k, 0));
  ASSERT_EQ(q.rc(), 0);
  EXPECT_EQ(q.data.size(), 71u);
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpTXS, props)), 12);
  EXPECT_STREQ(q.data.c_str() + offsetof(VADRpTXS, props) + 4, "said first");
  vadreq::Reply d = h.send(1, VAD_RQ_QUERY_TXS_DATA, raw(k));
  ASSERT_EQ(d.rc(), 0);
  EXPECT_EQ(d.at<int32_t>(offsetof(VADRpText, n)), 0);
  EXPECT_EQ(d.data.size(), 9u);

  const std::string body = pattern(5000);
  ASSERT_EQ(rc(0, VAD_RQ_SET_TXS_DATA, assetreq::txs_data(k, "five thousand", body)), 0);
  EXPECT_EQ(text_records("GREETING"), (std::vector<std::size_t>{4096, 904}));
  Header s = header(kTxs, "GREETING", 84);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(i32(s.one.data(), 8), 2) << "text segment";
  EXPECT_EQ(i32(s.one.data(), 16), 116);
  std::array<uint8_t, 2080> two{};
  auto put = [&](std::size_t at, int32_t v) { std::memcpy(two.data() + at, &v, 4); };
  put(0, 1), put(4, 1), put(8, 5000), put(12, 4096), put(16, 2), put(60, 1);
  std::memcpy(two.data() + 64, "five thousand", 13);
  EXPECT_EQ(s.two, two);
  d = h.send(1, VAD_RQ_QUERY_TXS_DATA, raw(k));
  ASSERT_EQ(d.rc(), 0);
  EXPECT_EQ(d.data.size(), 5009u);
  EXPECT_EQ(d.data.substr(sizeof(VADRpText), 5000), body);

  ASSERT_EQ(rc(0, VAD_RQ_SET_TXS_DATA, assetreq::txs_data(k, "short", pattern(100))), 0);
  EXPECT_EQ(text_records("GREETING"), std::vector<std::size_t>{100});
  q = h.send(1, VAD_RQ_QUERY_TXS_PROPS, with_i32(k, 0));
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpTXS, props)), 100);

  // A property set changes the abstract and keeps the text.
  ASSERT_EQ(rc(0, VAD_RQ_SET_TXS_PROPS, assetreq::txs_props(k, "renamed", 7)), 0);
  q = h.send(1, VAD_RQ_QUERY_TXS_PROPS, with_i32(k, 0));
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpTXS, props)), 100);
  EXPECT_STREQ(q.data.c_str() + offsetof(VADRpTXS, props) + 4, "renamed");

  ASSERT_EQ(rc(0, VAD_RQ_DELETE_TXS, raw(k)), 0);
  EXPECT_TRUE(text_records("GREETING").empty());
  EXPECT_EQ(header(kTxs, "GREETING", 84).rc, DBIFC_RC_NOT_FOUND);
}

TEST_F(Assets, TextListingsAnswerAMissingDatabaseAsDBIFCDoes) {
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_TXS_INFO, with_i32(kDb, 0)), DBIFC_RC_NO_FILE);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEG_INFO, with_i32(kDb, 0)), VAD_RC_NO_DB);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_VLM_INFO, with_i32(kDb, 0)), VAD_RC_NO_DB);
  make_db(VAD_RQ_QUERY_TXSDB_PROPS, VAD_RQ_CREATE_TXSDB, kTxs);
  // No text segment is temporary: a name of that form is listed.
  for (const char* name : {"ZED", "TMP900001234-1", "ALPHA"}) {
    const VADObjKey k = vadreq::obj("APPL", "EN", name);
    lock_new(VAD_RQ_QUERY_TXS_PROPS, k);
    ASSERT_EQ(rc(0, VAD_RQ_CREATE_TXS_PROPS, assetreq::txs_props(k, name)), 0);
  }
  const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_TXS_INFO, with_i32(kDb, 1));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 3);
  EXPECT_EQ(r.names(VAD_MEMBER_NAME_W), (std::vector<std::string>{"TMP900001234-1", "ZED"}));
}

TEST_F(Assets, TextRequestsBeyondWhatArrivedAreRefused) {
  make_db(VAD_RQ_QUERY_TXSDB_PROPS, VAD_RQ_CREATE_TXSDB, kTxs);
  const VADObjKey k = vadreq::obj("APPL", "EN", "SAFE");
  lock_new(VAD_RQ_QUERY_TXS_PROPS, k);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_TXS_PROPS, assetreq::txs_props(k, "safe")), 0);
  ASSERT_EQ(rc(0, VAD_RQ_SET_TXS_DATA, assetreq::txs_data(k, "safe", pattern(300))), 0);
  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
  } cases[] = {
      {"a length above what arrived", assetreq::txs_data(k, "x", pattern(100), 102),
       VAD_RC_TOO_MUCH},
      {"a length beyond any request", assetreq::txs_data(k, "x", pattern(100), 16285),
       VAD_RC_TOO_MUCH},
      {"a negative length",
       assetreq::txs_data(k, "x", pattern(100), 0).substr(0, 80) + raw(int32_t{-1}) + pattern(10),
       VAD_RC_MALFORMED},
      {"an abstract without its end",
       raw(k) + raw(int32_t{0}) + std::string(51, 'a') + raw(int32_t{0}), VAD_RC_MALFORMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rc(0, VAD_RQ_SET_TXS_DATA, c.data), c.rc);
    EXPECT_EQ(text_records("SAFE"), std::vector<std::size_t>{300});
  }
  // The longest text a request carries fits the reply that reads it.
  const std::string longest = pattern(VAD_MAX_REPLY - sizeof(VADRqTXSData));
  ASSERT_EQ(rc(0, VAD_RQ_SET_TXS_DATA, assetreq::txs_data(k, "long", longest).substr(0, 16368)), 0);
  vadreq::Reply d = h.send(1, VAD_RQ_QUERY_TXS_DATA, raw(k));
  ASSERT_EQ(d.rc(), 0);
  EXPECT_EQ(d.data.substr(sizeof(VADRpText)), longest + std::string(1, '\0'));

  // A database that says it holds more: the reply holds what fits.
  std::string rec(4096, 'z');
  for (int n = 4; n < 6; ++n) {
    std::string key = "SAFE";
    key.resize(16, ' ');
    key += "00" + std::to_string(n);
    ASSERT_EQ(PutRecDA(db_, kTxs, key.c_str(), 19, DBIFC_PUT_REPLACE, 4096, rec.data()), 0);
  }
  Header s = header(kTxs, "SAFE", 84);
  std::memcpy(s.two.data() + 16, "\x06\0\0\0", 4);
  ASSERT_EQ(AddUpdDBHdrDA(db_, kTxs, key19("SAFE").c_str(), 84, 0x4000001F, s.one.data(),
                          s.two.data(), 116),
            0);
  d = h.send(1, VAD_RQ_QUERY_TXS_DATA, raw(k));
  ASSERT_EQ(d.rc(), 0);
  EXPECT_EQ(d.at<int32_t>(offsetof(VADRpText, n)), 16359);
  EXPECT_EQ(d.data.size(), 16368u);
}

TEST_F(Assets, StatementListsAreStoredByteForByte) {
  make_db(VAD_RQ_QUERY_VLMDB_PROPS, VAD_RQ_CREATE_VLMDB, kVlm);
  const std::string twenty(20, 'T');
  struct Case {
    const char* what;
    std::vector<VADVLMStatement> stmts;
    std::string bytes;
    int32_t state;  // 0 every statement passed the checks
  } cases[] = {
      {"none", {}, std::string(2, '\0'), 0},
      {"one without a condition",
       {stmt(13, 'C', "1")},
       std::string("\x06\x0d\x04"
                   "C1\0\0\0",
                   8),
       0},
      {"a condition and its operation",
       {stmt(20, 'X', "abcd", 1, 'C', "a", 'C', "bc")},
       std::string("\x0b\x01\x04"
                   "Ca\0\x05"
                   "Cbc\0\x09\x14\x07"
                   "Xabcd\0\0\0",
                   22),
       0},
      {"an operation code beyond 26",
       {stmt(30, 'V', "var")},
       std::string("\x08\x1e\x06"
                   "Vvar\0\0\0",
                   10),
       1},
      {"a parameter of 20 characters",
       {stmt(13, 'C', twenty)},
       std::string("\x19\x0d\x17"
                   "C",
                   4) +
           twenty + std::string(3, '\0'),
       1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "VLM" + std::to_string(n++);
    const VADObjKey k = vadreq::obj("APPL", "EN", name);
    lock_new(VAD_RQ_QUERY_VLM_PROPS, k);
    ASSERT_EQ(rc(0, VAD_RQ_CREATE_VLM_PROPS, raw(k) + raw(assetreq::vlm_props(2, 30, "created"))),
              0);
    vadreq::Reply q = h.send(1, VAD_RQ_QUERY_VLM_PROPS, with_i32(k, 0));
    EXPECT_EQ(q.at<int32_t>(offsetof(VADRpVLM, state)), 1) << "no list yet";
    ASSERT_EQ(rc(0, VAD_RQ_SET_VLM_STMTS,
                 assetreq::vlm_stmts(k, assetreq::vlm_props(3, 40, "set"), c.stmts)),
              0);
    EXPECT_EQ(record(kVlm, key19(name)), c.bytes);
    q = h.send(1, VAD_RQ_QUERY_VLM_PROPS, with_i32(k, 0));
    ASSERT_EQ(q.rc(), 0);
    ASSERT_EQ(q.data.size(), sizeof(VADRpVLM));
    EXPECT_EQ(q.at<int32_t>(offsetof(VADRpVLM, state)), c.state);
    EXPECT_EQ(q.at<int32_t>(offsetof(VADRpVLM, length)), static_cast<int32_t>(c.bytes.size()));
    const auto props = q.at<VADVLMProperties>(offsetof(VADRpVLM, props));
    EXPECT_EQ(props.repeats, 3);
    EXPECT_EQ(props.timeout, 40);
    EXPECT_EQ(props.user_value, static_cast<int32_t>(c.stmts.size()));
    EXPECT_STREQ(props.comments, "set");

    const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_VLM_STMTS, raw(k));
    ASSERT_EQ(r.rc(), 0);
    ASSERT_EQ(r.at<int32_t>(offsetof(VADRpList, count)), static_cast<int32_t>(c.stmts.size()));
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpList, max)), static_cast<int32_t>(c.stmts.size()));
    for (std::size_t i = 0; i < c.stmts.size(); ++i) {
      VADVLMStatement want = c.stmts[i];
      want.opparm[19] = '\0';  // texts come back cut to 19 characters
      EXPECT_EQ(r.data.substr(sizeof(VADRpList) + i * 65, 65), raw(want));
    }
  }
}

TEST_F(Assets, ModulePropertiesAndStatementsChangeApart) {
  make_db(VAD_RQ_QUERY_VLMDB_PROPS, VAD_RQ_CREATE_VLMDB, kVlm);
  const VADObjKey k = vadreq::obj("APPL", "EN", "MENU");
  lock_new(VAD_RQ_QUERY_VLM_PROPS, k);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_VLM_PROPS, raw(k) + raw(assetreq::vlm_props(1, 5, "menu"))), 0);
  EXPECT_EQ(rc(0, VAD_RQ_QUERY_VLM_STMTS, raw(k)), VAD_RC_NOT_FOUND) << "no statement record";
  const std::vector<VADVLMStatement> list = {stmt(13, 'C', "1"), stmt(14, 'V', "SysDate")};
  ASSERT_EQ(
      rc(0, VAD_RQ_SET_VLM_STMTS, assetreq::vlm_stmts(k, assetreq::vlm_props(1, 5, "menu"), list)),
      0);
  ASSERT_EQ(rc(0, VAD_RQ_SET_VLM_PROPS, raw(k) + raw(assetreq::vlm_props(9, 99, "renamed"))), 0);
  vadreq::Reply q = h.send(1, VAD_RQ_QUERY_VLM_PROPS, with_i32(k, 0));
  auto props = q.at<VADVLMProperties>(offsetof(VADRpVLM, props));
  EXPECT_EQ(props.repeats, 9);
  EXPECT_EQ(props.user_value, 2) << "the statements stay";
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpVLM, state)), 0);

  // A reply room too small for the statements answers 456, not an empty list.
  EXPECT_EQ(h.send(1, VAD_RQ_QUERY_VLM_STMTS, raw(k), 20).rc(), VAD_RC_TOO_MUCH);
  EXPECT_EQ(h.send(1, VAD_RQ_QUERY_VLM_STMTS, raw(k), 12 + 65).rc(), VAD_RC_TOO_MUCH);
  EXPECT_EQ(h.send(1, VAD_RQ_QUERY_VLM_STMTS, raw(k), 12 + 130).rc(), 0);

  ASSERT_EQ(rc(0, VAD_RQ_DELETE_VLM_STMTS, raw(k)), 0);
  EXPECT_EQ(record(kVlm, key19("MENU")), "-");
  q = h.send(1, VAD_RQ_QUERY_VLM_PROPS, with_i32(k, 0));
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpVLM, length)), 0);
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpVLM, state)), 1);
  EXPECT_STREQ(q.data.c_str() + offsetof(VADRpVLM, props) + 12, "renamed");

  EXPECT_EQ(rc(1, VAD_RQ_DELETE_VLM, raw(k)), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_VLM, raw(k)), 0);
  EXPECT_EQ(header(kVlm, "MENU", 76).rc, DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_VLM_PROPS, with_i32(k, 2)), VAD_RC_NOT_FOUND) << "the lock went";
}

TEST_F(Assets, ACopyTakesTheStatementsWhenTheSourceHasThem) {
  make_db(VAD_RQ_QUERY_VLMDB_PROPS, VAD_RQ_CREATE_VLMDB, kVlm);
  trace_on();
  const VADObjKey bare = vadreq::obj("APPL", "EN", "BARE"),
                  full = vadreq::obj("APPL", "EN", "FULL");
  const VADObjKey to = vadreq::obj("APPL", "EN", "COPY");
  lock_new(VAD_RQ_QUERY_VLM_PROPS, bare);
  lock_new(VAD_RQ_QUERY_VLM_PROPS, full);
  lock_new(VAD_RQ_QUERY_VLM_PROPS, to);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_VLM_PROPS, raw(bare) + raw(assetreq::vlm_props(1, 1, "bare"))), 0);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_VLM_PROPS, raw(full) + raw(assetreq::vlm_props(2, 2, "full"))), 0);
  ASSERT_EQ(rc(0, VAD_RQ_SET_VLM_STMTS,
               assetreq::vlm_stmts(full, assetreq::vlm_props(2, 2, "full"), {stmt(15, 'C', "42")})),
            0);

  ASSERT_EQ(rc(0, VAD_RQ_COPY_VLM, vadreq::obj_copy(bare, to, 0)), 0);
  EXPECT_NE(traced().find("Source Statements Record Not Found"), std::string::npos);
  EXPECT_EQ(record(kVlm, key19("COPY")), "-");
  EXPECT_EQ(header(kVlm, "COPY", 76).two, header(kVlm, "BARE", 76).two);

  EXPECT_EQ(rc(0, VAD_RQ_COPY_VLM, vadreq::obj_copy(full, to, 0)), VAD_RC_EXISTS);
  EXPECT_EQ(rc(1, VAD_RQ_COPY_VLM, vadreq::obj_copy(full, to, 1)), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_VLM, vadreq::obj_copy(full, to, 1)), 0);
  EXPECT_EQ(record(kVlm, key19("COPY")), record(kVlm, key19("FULL")));
  EXPECT_EQ(header(kVlm, "COPY", 76).two, header(kVlm, "FULL", 76).two);
}

TEST_F(Assets, StatementListsThatDoNotFitWriteNothing) {
  make_db(VAD_RQ_QUERY_VLMDB_PROPS, VAD_RQ_CREATE_VLMDB, kVlm);
  const VADObjKey k = vadreq::obj("APPL", "EN", "KEEP");
  lock_new(VAD_RQ_QUERY_VLM_PROPS, k);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_VLM_PROPS, raw(k) + raw(assetreq::vlm_props(1, 1, "keep"))), 0);
  const VADVLMProperties p = assetreq::vlm_props(7, 7, "changed");
  ASSERT_EQ(rc(0, VAD_RQ_SET_VLM_STMTS, assetreq::vlm_stmts(k, p, {stmt(13, 'C', "1")})), 0);
  const Header before = header(kVlm, "KEEP", 76);
  const std::string s19(19, 's');
  const std::vector<VADVLMStatement> many(60, stmt(13, 'C', s19, 1, 'V', s19, 'V', s19));
  const std::vector<VADVLMStatement> two(2, stmt(13, 'C', "1"));
  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
  } cases[] = {
      {"a list past 4,096 bytes", assetreq::vlm_stmts(k, p, many), VAD_RC_TOO_MUCH},
      {"300 statements with data for 2", assetreq::vlm_stmts(k, p, two, 300), VAD_RC_TOO_MUCH},
      {"3 statements with data for 2", assetreq::vlm_stmts(k, p, two, 3), VAD_RC_TOO_MUCH},
      {"a negative count", assetreq::vlm_stmts(k, p, two).substr(0, 118) + raw(int32_t{-2}),
       VAD_RC_MALFORMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rc(0, VAD_RQ_SET_VLM_STMTS, c.data), c.rc);
    EXPECT_EQ(record(kVlm, key19("KEEP")), std::string("\x06\x0d\x04"
                                                       "C1\0\0\0",
                                                       8));
    EXPECT_EQ(header(kVlm, "KEEP", 76).two, before.two);
  }
}

}  // namespace textvlm_test
}  // namespace
