// The calls that move more than one request holds, or read more of a reply
// than its return code: recordings in pieces, statement batches, lists of
// one request, text, REXX lines through local files, temporary segment
// names; with the replies a hostile server could send.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "backend.h"
#include "testenv.h"
#include "vadreq.h"

namespace {
namespace apscl_transfers_test {

using apscltest::Backend;
using apscltest::i32;
using apscltest::raw;
using apscltest::reply;
using apscltest::Session;

const VADSEGProperties kSeg = vadreq::seg_props("recorded", 8000, 1, 8);
const VADObjKey kKey = vadreq::obj("APPL", "EN", "HELLO");

std::string pattern(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + seed + i / 4096);
  return s;
}

// ---- Recording upload -----------------------------------------------------------

// The recording as a list of chunks of at most `chunk` bytes.
struct Chunks {
  Chunks(const std::string& data, std::size_t chunk) {
    for (std::size_t at = 0; at < data.size(); at += chunk)
      nodes.push_back({nullptr, nullptr, static_cast<int32_t>(std::min(chunk, data.size() - at)),
                       data.data() + at});
    if (nodes.empty()) nodes.push_back({nullptr, nullptr, 0, nullptr});
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
      nodes[i].next = &nodes[i + 1];
      nodes[i + 1].prev = &nodes[i];
    }
  }
  const VADSEGRecording* list() const { return nodes.data(); }
  std::vector<VADSEGRecording> nodes;
};

TEST(ApsclRecording, UploadsGoInPiecesOfThreeRecordsUpToTheLimit) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  struct Case {
    std::size_t size;
    int16_t rc;
    std::size_t pieces;
    int32_t last_first, last_n;  // of the last piece
  } cases[] = {{0, 0, 0, 0, 0},
               {12288, 0, 1, 0, 12288},
               {12289, 0, 2, 3, 1},
               {VAD_MAX_RECORDING, 0, 334, 999, 4096},
               {VAD_MAX_RECORDING + 1, VAD_RC_TOO_MUCH, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = pattern(c.size);
    const Chunks chunks(data, 5000);
    const std::size_t before = b.sent();
    EXPECT_EQ(VADSetSEGRecording(s.h, "APPL", "EN", "HELLO", chunks.list(), &kSeg), c.rc);
    const std::vector<gsfake::Request> sent = b.requests();
    ASSERT_EQ(sent.size() - before, c.pieces);
    if (c.pieces == 0) continue;
    const std::vector<std::string> want = vadreq::pieces(kKey, kSeg, data);
    for (std::size_t i = 0; i < c.pieces; ++i) {
      EXPECT_EQ(sent[before + i].hdr.sFunc, VAD_RQ_SET_SEG_REC);
      EXPECT_TRUE(sent[before + i].text() == want[i]) << "piece " << i;
    }
    int32_t first = -1, n = -1;
    std::memcpy(&first, sent.back().data.data() + offsetof(VADRqSEGPiece, first), 4);
    std::memcpy(&n, sent.back().data.data() + offsetof(VADRqSEGPiece, n), 4);
    EXPECT_EQ(first, c.last_first);
    EXPECT_EQ(n, c.last_n);
  }
}

TEST(ApsclRecording, UploadStopsAtTheFirstRefusedPieceAndChecksItsArguments) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  b.script([](const gsfake::Request& r) {
    int32_t first;
    std::memcpy(&first, r.data.data() + offsetof(VADRqSEGPiece, first), 4);
    return reply(first == 3 ? VAD_RC_NEED_EXCLUSIVE : 0);
  });
  const std::string data = pattern(40000);
  const Chunks chunks(data, 40000);
  EXPECT_EQ(VADSetSEGRecording(s.h, "APPL", "EN", "HELLO", chunks.list(), &kSeg),
            VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(b.sent(), 2u);

  VADSEGProperties bad = kSeg;
  bad.sample_size = 16;
  VADSEGRecording negative{nullptr, nullptr, -1, data.data()};
  EXPECT_EQ(VADSetSEGRecording(s.h, "APPL", "EN", "HELLO", nullptr, &kSeg), 495);
  EXPECT_EQ(VADSetSEGRecording(s.h, "APPL", "EN", "HELLO", chunks.list(), &bad), 496);
  EXPECT_EQ(VADSetSEGRecording(s.h, "APPL", "EN", "HELLO", &negative, &kSeg), 495);
  EXPECT_EQ(b.sent(), 2u);
}

// ---- Recording download -----------------------------------------------------------

// A server holding a recording; `tamper` may change a reply (index asked,
// next, n, piece).
struct Recording {
  std::string data;
  std::function<void(int32_t index, int32_t& next, int32_t& n)> tamper;

  gsfake::Reply operator()(const gsfake::Request& r) const {
    int32_t index;
    std::memcpy(&index, r.data.data() + offsetof(VADRqSEGRec, index), 4);
    const std::size_t at = static_cast<std::size_t>(index) * VAD_REC_SIZE;
    const std::string piece = at < data.size() ? data.substr(at, VAD_PIECE_MAX) : std::string();
    int32_t next = at + piece.size() < data.size() ? index + 3 : -1;
    auto n = static_cast<int32_t>(piece.size());
    if (tamper) tamper(index, next, n);
    std::string body = i32(next) + i32(n) + piece;
    body.resize(8 + static_cast<std::size_t>(std::max(n, 0)), 'Z');
    return reply(0, body);
  }
};

constexpr char kGuard = '\xEE';

TEST(ApsclRecording, DownloadsFitTheCallersBufferOrStopWith445) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  const std::string rec = pattern(30000, 3);
  struct Case {
    const char* what;
    int32_t length;  // the buffer length given
    std::function<void(int32_t, int32_t&, int32_t&)> tamper;
    int16_t rc;
    std::size_t copied;  // bytes equal to the recording from the start
  } cases[] = {
      {"fits", 30000, nullptr, 0, 30000},
      {"one byte short", 29999, nullptr, VAD_RC_BUFFER_SMALL, 24576},
      {"a jumping index", 30000,
       [](int32_t index, int32_t& next, int32_t&) {
         if (index == 0) next = 999;
       },
       VAD_RC_BUFFER_SMALL, 12288},
      {"a piece of 12289", 100000,
       [](int32_t index, int32_t&, int32_t& n) {
         if (index == 3) n = 12289;
       },
       VAD_RC_BUFFER_SMALL, 12288},
      {"an index that does not move on", 100000,
       [](int32_t index, int32_t& next, int32_t&) { next = index; }, VAD_RC_BUFFER_SMALL, 12288},
      {"a length beyond the reply", 100000,
       [](int32_t index, int32_t&, int32_t& n) {
         if (index == 0) n = -5;
       },
       VAD_RC_BUFFER_SMALL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.script(Recording{rec, c.tamper});
    std::string buffer(static_cast<std::size_t>(c.length) + 64, kGuard);
    EXPECT_EQ(VADQuerySEGRecording(s.h, "APPL", "EN", "HELLO", buffer.data(), c.length), c.rc);
    EXPECT_EQ(buffer.substr(0, c.copied), rec.substr(0, c.copied));
    EXPECT_EQ(buffer.substr(static_cast<std::size_t>(c.length)), std::string(64, kGuard));
  }
}

TEST(ApsclRecording, DownloadChecksLetTheNameAndBufferOverrideEarlierCodes) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  char buf[16];
  EXPECT_EQ(VADQuerySEGRecording(s.h, "", "EN", "BAD NAME TOO LONG", buf, 16), 494);
  EXPECT_EQ(VADQuerySEGRecording(s.h, "", "E", "OK", buf, 16), 493);
  EXPECT_EQ(VADQuerySEGRecording(s.h, "", "EN", "OK", buf, 16), 492);
  EXPECT_EQ(VADQuerySEGRecording(s.h, "", "EN", "OK", nullptr, 16), 495);
  EXPECT_EQ(b.sent(), 0u);
  b.script([](const gsfake::Request&) { return reply(VAD_RC_NOT_FOUND); });
  EXPECT_EQ(VADQuerySEGRecording(s.h, "APPL", "EN", "OK", buf, 16), VAD_RC_NOT_FOUND);
}

// ---- Temporary segments -------------------------------------------------------------

TEST(ApsclTempSegments, NamesArePrefixAndCounterAndALiveNameIsPassedOver) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  char name[VAD_TEMP_NAME_SIZE];
  const std::regex form("TMP9[0-9]{8}-([0-9]{1,2})");
  std::smatch m;

  // A failed check still writes a fresh name and moves the counter on.
  EXPECT_EQ(VADCreateTempSEGProperties(s.h, "", "EN", name, &kSeg), 492);
  std::string first = name;
  ASSERT_TRUE(std::regex_match(first, m, form)) << first;
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08d", static_cast<int>(getpid() % 100000000));
  EXPECT_EQ(first.substr(4, 8), pid);
  const int counter = std::stoi(m[1]);
  EXPECT_EQ(VADCreateTempSEGProperties(s.h, "APPL", "EN", name, nullptr), 495);
  EXPECT_EQ(std::string(name), first.substr(0, 13) + std::to_string((counter + 1) % 100));
  EXPECT_EQ(b.sent(), 0u);

  // The next name is live (1025 answers 0): it is passed over.
  const std::string live = first.substr(0, 13) + std::to_string((counter + 2) % 100);
  b.script([live](const gsfake::Request& r) {
    const std::string key = r.text();
    const std::string n(key.c_str() + 9, ::strnlen(key.c_str() + 9, 16));
    return reply(r.hdr.sFunc == VAD_RQ_QUERY_SEG_PROPS && n != live ? VAD_RC_NOT_FOUND : 0);
  });
  ASSERT_EQ(VADCreateTempSEGProperties(s.h, "APPL", "EN", name, &kSeg), 0);
  const std::string taken = first.substr(0, 13) + std::to_string((counter + 3) % 100);
  EXPECT_EQ(std::string(name), taken);
  const std::vector<gsfake::Request> sent = b.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].text(), vadreq::with_i32(vadreq::obj("APPL", "EN", live), 2));
  EXPECT_EQ(sent[1].text(), vadreq::with_i32(vadreq::obj("APPL", "EN", taken), 2));
  EXPECT_EQ(sent[2].hdr.sFunc, VAD_RQ_CREATE_SEG_PROPS);
  EXPECT_EQ(sent[2].text(), vadreq::seg_props_rq(vadreq::obj("APPL", "EN", taken), kSeg));

  // The counter runs to 99 and starts again.
  for (int i = 0; i < 99; ++i) VADCreateTempSEGProperties(s.h, "", "EN", name, &kSeg);
  EXPECT_EQ(std::string(name), first.substr(0, 13) + std::to_string((counter + 2) % 100));
}

// ---- Statement batches ----------------------------------------------------------------

struct Statements {
  explicit Statements(const std::vector<std::size_t>& value_lengths) {
    for (std::size_t i = 0; i < value_lengths.size(); ++i)
      values.push_back(std::string(value_lengths[i], static_cast<char>('a' + i % 26)));
    nodes.resize(values.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string n = "name" + std::to_string(i);
      std::memcpy(nodes[i].name, n.c_str(), n.size() + 1);
      nodes[i].value = values[i].c_str();
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
      nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
    }
  }
  // The wire entries of statements [from, to).
  std::string entries(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      char name[17] = {};
      std::memcpy(name, nodes[i].name, sizeof name);
      out += std::string(name, 17) + i32(static_cast<int32_t>(values[i].size())) + values[i] +
             std::string(1, '\0');
    }
    return out;
  }
  std::vector<std::string> values;
  std::vector<VADCTLStmtNode> nodes;
};

TEST(ApsclStatements, BatchesKeepTheirEntriesWithinTheLimit) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  const std::string ctl = std::string("APPL\0\0", 6) + std::string("MAIN\0\0\0\0\0", 9);
  // Entry sizes: 22 + value length.
  struct Case {
    const char* what;
    std::vector<std::size_t> values;
    int16_t rc;
    std::vector<std::size_t> batches;  // statements of each request
  } cases[] = {
      {"one statement", {5}, 0, {1}},
      {"16,322 bytes in one", {16000, 278}, 0, {2}},
      {"16,323 bytes in two", {16000, 279}, 0, {1, 1}},
      {"a value of 17,000", {10, 17000}, VAD_RC_TOO_MUCH, {}},
      {"many small", std::vector<std::size_t>(2000, 30), 0, {313, 313, 313, 313, 313, 313, 122}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Statements st(c.values);
    const std::size_t before = b.sent();
    EXPECT_EQ(VADSetCTL(s.h, "APPL", "MAIN", st.nodes.data()), c.rc);
    const std::vector<gsfake::Request> sent = b.requests();
    ASSERT_EQ(sent.size() - before, c.batches.size());
    std::size_t first = 0;
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      const std::size_t count = c.batches[i];
      EXPECT_EQ(sent[before + i].hdr.sFunc, VAD_RQ_SET_CTL);
      EXPECT_TRUE(sent[before + i].text() == ctl + i32(static_cast<int32_t>(first)) +
                                                 i32(static_cast<int32_t>(count)) +
                                                 st.entries(first, first + count))
          << "batch " << i;
      first += count;
    }
  }
}

TEST(ApsclStatements, SetupFilesTakeTheirOwnLimitAndStopAtARefusal) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  const Statements fits({16000, 284});  // 16,328 bytes
  ASSERT_EQ(VADSetSU(s.h, "SETUP", fits.nodes.data()), 0);
  ASSERT_EQ(b.sent(), 1u);
  EXPECT_EQ(b.requests()[0].text(),
            std::string("SETUP\0\0\0\0", 9) + i32(0) + i32(2) + fits.entries(0, 2));

  b.script([](const gsfake::Request&) { return reply(VAD_RC_NEED_EXCLUSIVE); });
  const Statements two({16000, 285});
  EXPECT_EQ(VADSetSU(s.h, "SETUP", two.nodes.data()), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(b.sent(), 2u);  // the second batch is not sent
}

// ---- Lists sent in one request ------------------------------------------------------------

template <typename Node>
std::vector<Node> chain(std::size_t n) {
  std::vector<Node> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::memset(&nodes[i], static_cast<int>(i % 250 + 1), sizeof nodes[i]);
    nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
    nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
  }
  return nodes;
}

TEST(ApsclLists, ContextsAndStatementsGoInOneRequestUpToTheirLimit) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  const VADVLMProperties vlm{1, 2, 3, "c"};
  struct Case {
    const char* what;
    std::function<int16_t(int32_t h)> call;
    int16_t rc;
    int16_t code;
    std::size_t length;  // data length when sent
  } cases[] = {
      {"79 contexts",
       [](int32_t h) { return VADSetCPContexts(h, "P", chain<VADCPContextNode>(79).data()); }, 0,
       VAD_RQ_SET_CP_CONTEXTS, 155 + 202 * 79},
      {"80 contexts",
       [](int32_t h) { return VADSetCPContexts(h, "P", chain<VADCPContextNode>(80).data()); },
       VAD_RC_TOO_MUCH, 0, 0},
      {"70 second-form contexts",
       [](int32_t h) { return VADSetCPContexts2(h, "P", chain<VADCPContext2Node>(70).data()); }, 0,
       VAD_RQ_SET_CP_CONTEXTS2, 155 + 226 * 70},
      {"71 second-form contexts",
       [](int32_t h) { return VADSetCPContexts2(h, "P", chain<VADCPContext2Node>(71).data()); },
       VAD_RC_TOO_MUCH, 0, 0},
      {"248 statements",
       [&vlm](int32_t h) {
         return VADSetVLMStatements(h, "A", "EN", "V", chain<VADVLMStmtNode>(248).data(), &vlm);
       },
       0, VAD_RQ_SET_VLM_STMTS, 122 + 65 * 248},
      {"249 statements",
       [&vlm](int32_t h) {
         return VADSetVLMStatements(h, "A", "EN", "V", chain<VADVLMStmtNode>(249).data(), &vlm);
       },
       VAD_RC_TOO_MUCH, 0, 0},
      {"text of 16,283",
       [](int32_t h) {
         const std::string t(16283, 't');
         const VADTXSProperties p{0, "a"};
         return VADSetTXSData(h, "A", "EN", "T", t.data(), 16283, &p);
       },
       0, VAD_RQ_SET_TXS_DATA, VAD_MAX_REPLY},
      {"text of 16,284",
       [](int32_t h) {
         const std::string t(16284, 't');
         const VADTXSProperties p{0, "a"};
         return VADSetTXSData(h, "A", "EN", "T", t.data(), 16284, &p);
       },
       496, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = b.sent();
    EXPECT_EQ(c.call(s.h), c.rc);
    const std::vector<gsfake::Request> sent = b.requests();
    if (c.code == 0) {
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().hdr.sFunc, c.code);
    EXPECT_EQ(sent.back().data.size(), c.length);
  }
  // The records travel in list order behind the count.
  const std::vector<VADCPContextNode> three = chain<VADCPContextNode>(3);
  ASSERT_EQ(VADSetCPContexts(s.h, "P", three.data()), 0);
  std::string want = std::string("P") + std::string(150, '\0') + i32(3);
  for (const VADCPContextNode& n : three) want += raw(n.ctx);
  EXPECT_EQ(b.requests().back().text(), want);
}

// ---- Replies read by the library ----------------------------------------------------------

TEST(ApsclReplies, TextAndAnswersAreCutToTheReplyAndTheBuffers) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  VADReply r = nullptr;
  b.script([](const gsfake::Request&) { return reply(0, i32(5) + "helloXYZ"); });
  ASSERT_EQ(VADQueryTXSData(s.h, "A", "EN", "T", &r), 0);
  EXPECT_STREQ(static_cast<const char*>(r) + 8, "hello");

  b.script([](const gsfake::Request&) { return reply(0, i32(0)); });
  ASSERT_EQ(VADQueryTXSData(s.h, "A", "EN", "T", &r), 0);
  EXPECT_STREQ(static_cast<const char*>(r) + 8, "");

  // Lengths beyond the reply or the session buffer write nothing there.
  for (const int32_t n : {16360, 100000, -9}) {
    b.script([n](const gsfake::Request&) { return reply(0, i32(n) + std::string(16360, 'q')); });
    EXPECT_EQ(VADQueryTXSData(s.h, "A", "EN", "T", &r), 0) << n;
  }

  // At most 128 characters of a configuration answer and a NUL.
  b.script([](const gsfake::Request&) { return reply(0, std::string(300, 'Y')); });
  auto answer = std::make_unique<char[]>(VAD_CONFIG_ANSWER_SIZE);
  ASSERT_EQ(VADQueryConfigInfo(s.h, "A B", answer.get()), 0);
  EXPECT_EQ(std::string(answer.get()), std::string(128, 'Y'));
  b.script([](const gsfake::Request&) { return reply(0, "YN"); });
  ASSERT_EQ(VADQueryConfigInfo(s.h, "A B", answer.get()), 0);
  EXPECT_STREQ(answer.get(), "YN");
}

// ---- REXX sources through local files ------------------------------------------------------

// A line entry as the server sends and the library uploads it.
std::string line_entry(const std::string& text) {
  return i32(static_cast<int32_t>(text.size())) + text + std::string(1, '\0');
}

TEST(ApsclRexx, UploadsLinesInBatchesAndDeletesOnlyItsOwnWorkFile) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  ::mkdir("TEMP", 0755);
  namespace fs = std::filesystem;
  const std::string name = std::string("PROG") + std::string(5, '\0');

  vstest::write_file("TEMP/EMPTY.trx", "");
  EXPECT_EQ(VADSetTRX(s.h, "PROG", "TEMP/EMPTY.trx"), 0);
  EXPECT_EQ(b.sent(), 0u);
  EXPECT_FALSE(fs::exists("TEMP/EMPTY.trx"));

  // A line of 1,500 characters travels as two entries.
  const std::string long_line = std::string(1500, 'L') + "\n";
  vstest::write_file("TEMP/LONG.trx", "say hi\n" + long_line);
  ASSERT_EQ(VADSetTRX(s.h, "PROG", "TEMP/LONG.trx"), 0);
  ASSERT_EQ(b.sent(), 1u);
  EXPECT_EQ(b.requests()[0].text(), name + i32(0) + i32(3) + line_entry("say hi\n") +
                                        line_entry(long_line.substr(0, 1023)) +
                                        line_entry(long_line.substr(1023)) + std::string(5, '\0'));
  EXPECT_FALSE(fs::exists("TEMP/LONG.trx"));

  // Lines beyond one batch: the next starts at the lines sent.
  std::string big;
  for (int i = 0; i < 40; ++i) big += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
  vstest::write_file("OUTSIDE.trx", big);
  ASSERT_EQ(VADSetTRX(s.h, "PROG", "OUTSIDE.trx"), 0);
  const std::vector<gsfake::Request> sent = b.requests();
  ASSERT_EQ(sent.size(), 4u);
  // 16 entries of 1,005 bytes: a 17th line's 1,000 + 27 would pass 16,368.
  const int32_t batches[][2] = {{0, 16}, {16, 16}, {32, 8}};
  for (std::size_t i = 0; i < 3; ++i) {
    int32_t first = 0, count = 0;
    std::memcpy(&first, sent[1 + i].data.data() + offsetof(VADRqFileSet, first), 4);
    std::memcpy(&count, sent[1 + i].data.data() + offsetof(VADRqFileSet, count), 4);
    EXPECT_EQ(first, batches[i][0]);
    EXPECT_EQ(count, batches[i][1]);
  }
  EXPECT_TRUE(fs::exists("OUTSIDE.trx"));  // not in TEMP: kept

  b.script([](const gsfake::Request&) { return reply(VAD_RC_MALFORMED); });
  vstest::write_file("TEMP/BAD.trx", "x\n");
  EXPECT_EQ(VADSetTRX(s.h, "PROG", "TEMP/BAD.trx"), VAD_RC_MALFORMED);
  EXPECT_TRUE(fs::exists("TEMP/BAD.trx"));
  EXPECT_EQ(b.sent(), 5u);

  // Missing files and links are not read.
  fs::create_symlink("TEMP/BAD.trx", "LINK.trx");
  EXPECT_EQ(VADSetTRX(s.h, "PROG", "LINK.trx"), VAD_RC_INPUT_OPEN);
  EXPECT_EQ(VADSetTRX(s.h, "PROG", "MISSING.trx"), VAD_RC_INPUT_OPEN);
  EXPECT_EQ(VADSetTRX(s.h, "PROG", ""), 493);
  EXPECT_EQ(b.sent(), 5u);
}

// A server holding a source of `lines`, `per` lines a reply.
struct Source {
  std::vector<std::string> lines;
  int32_t per;
  gsfake::Reply operator()(const gsfake::Request& r) const {
    int32_t first;
    std::memcpy(&first, r.data.data() + offsetof(VADRqFileValue, value), 4);
    std::string body;
    int32_t count = 0;
    for (int32_t i = first; i < static_cast<int32_t>(lines.size()) && count < per; ++i, ++count)
      body += line_entry(lines[static_cast<std::size_t>(i)]);
    const int32_t more = first + count < static_cast<int32_t>(lines.size()) ? 1 : 0;
    return reply(0, i32(more) + i32(count) + body);
  }
};

TEST(ApsclRexx, DownloadsPagesIntoTheWorkFileOrLeavesAnEmptyPath) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  const std::vector<std::string> lines = {"/* a */\n", "say 1\n", "say 2\n", "\n", "exit\n"};
  b.script(Source{lines, 2});
  char path[VAD_TRX_PATH_SIZE];
  ASSERT_EQ(VADQueryTRX(s.h, "X", path), 0);
  EXPECT_STREQ(path, "TEMP/X.trx");
  EXPECT_EQ(vstest::read_file("TEMP/X.trx"), "/* a */\nsay 1\nsay 2\n\nexit\n");
  const std::vector<gsfake::Request> sent = b.requests();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(sent[i].text(), std::string("X") + std::string(8, '\0') + i32(2 * int32_t(i)));

  b.script([](const gsfake::Request&) { return reply(VAD_RC_NOT_FOUND); });
  std::strcpy(path, "old");
  EXPECT_EQ(VADQueryTRX(s.h, "X", path), VAD_RC_NOT_FOUND);
  EXPECT_STREQ(path, "");
  EXPECT_TRUE(std::filesystem::exists("TEMP/X.trx"));

  // A line running past the reply, or more promised with nothing sent.
  b.script([](const gsfake::Request&) { return reply(0, i32(0) + i32(1) + i32(500) + "abc"); });
  EXPECT_EQ(VADQueryTRX(s.h, "X", path), VAD_RC_BUFFER_SMALL);
  b.script([](const gsfake::Request&) { return reply(0, i32(1) + i32(0)); });
  EXPECT_EQ(VADQueryTRX(s.h, "X", path), VAD_RC_BUFFER_SMALL);
  EXPECT_STREQ(path, "");

  std::strcpy(path, "old");
  EXPECT_EQ(VADQueryTRX(0, "X", path), VAD_RC_BAD_HANDLE);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(VADQueryTRX(s.h, "../X", path), 492);
}

}  // namespace apscl_transfers_test
}  // namespace
