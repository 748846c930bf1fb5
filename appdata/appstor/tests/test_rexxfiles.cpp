// REXX programs through the plug-in: sources read in pages of lines and
// written from line entries, tokenised programs made by the translator
// under both locks, and binary copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filereq.h"
#include "harness.h"
#include "rxtok.h"
#include "testenv.h"

namespace {
namespace rexxfiles_test {

using filereq::file;
using vadreq::raw;

class RexxFiles : public apptest::PluginTest {
 protected:
  int32_t lock(int client, const std::string& name, int16_t props = VAD_RQ_QUERY_TRX_PROPS) {
    return rc(client, props, file(name) + raw(int32_t{2}));
  }
  vadreq::Reply read(const std::string& name, int32_t skip) {
    return h.send(0, VAD_RQ_QUERY_TRX, file(name) + raw(skip));
  }
  std::string set_rq(const std::string& name, int32_t append, const std::vector<std::string>& l) {
    return file(name) + raw(append) + raw(static_cast<int32_t>(l.size())) + filereq::lines(l);
  }
};

TEST_F(RexxFiles, PagesContinueWithTheLineMoreNames) {
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    lines.push_back(std::to_string(i) + std::string(496, 'x').substr(std::to_string(i).size()) +
                    (i % 2 == 0 ? "\r\n" : "\n"));
    text += lines.back();
  }
  lines.push_back("no new-line at the end");
  text += lines.back();
  vstest::write_file("LONG.trx", text);
  std::vector<std::string> got;
  int32_t skip = 0, pages = 0;
  for (;; ++pages) {
    const vadreq::Reply r = read("LONG", skip);
    ASSERT_EQ(r.rc(), 0);
    const std::vector<std::string> page = filereq::read_lines(r);
    const auto more = r.at<int32_t>(offsetof(VADRpLines, more));
    got.insert(got.end(), page.begin(), page.end());
    if (more == 0) break;
    // "more" numbers from 1 the first line not sent: the next page starts there.
    EXPECT_EQ(more, skip + static_cast<int32_t>(page.size()) + 1);
    skip += static_cast<int32_t>(page.size());
    ASSERT_EQ(filereq::read_lines(read("LONG", skip)).front(),
              lines[static_cast<std::size_t>(more - 1)]);
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(got, lines);
  const vadreq::Reply r = read("LONG", 1000);
  EXPECT_EQ(r.rc(), 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpLines, more)), 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpLines, count)), 0);
  EXPECT_EQ(read("NONE", 0).rc(), VAD_RC_NO_DB);
}

TEST_F(RexxFiles, WritesLineEntriesAsTheyCome) {
  EXPECT_EQ(lock(0, "P"), VAD_RC_NO_DB);
  EXPECT_EQ(rc(0, VAD_RQ_SET_TRX, set_rq("P", 0, {"say 1\n"})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_TRX, file("P")), 0);
  ASSERT_EQ(rc(0, VAD_RQ_SET_TRX, set_rq("P", 0, {"say 1\r\n", "say 2\n"})), 0);
  ASSERT_EQ(rc(0, VAD_RQ_SET_TRX, set_rq("P", 1, {"exit"})), 0);
  EXPECT_EQ(vstest::read_file("P.trx"), "say 1\r\nsay 2\nexit");
  const std::string before = vstest::read_file("P.trx");
  std::string beyond = file("P") + raw(int32_t{0}) + raw(int32_t{2}) + filereq::lines({"x\n"});
  EXPECT_EQ(rc(0, VAD_RQ_SET_TRX, beyond), VAD_RC_TOO_MUCH);
  std::string negative = file("P") + raw(int32_t{0}) + raw(int32_t{1}) + raw(int32_t{-1}) + "x";
  EXPECT_EQ(rc(0, VAD_RQ_SET_TRX, negative), VAD_RC_MALFORMED);
  std::string long_claim = file("P") + raw(int32_t{0}) + raw(int32_t{1}) + raw(int32_t{100}) + "x";
  EXPECT_EQ(rc(0, VAD_RQ_SET_TRX, long_claim), VAD_RC_TOO_MUCH);
  EXPECT_EQ(vstest::read_file("P.trx"), before);
  EXPECT_EQ(rc(1, VAD_RQ_SET_TRX, set_rq("P", 0, {})), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(rc(0, VAD_RQ_SET_TRX, set_rq("P", 0, {})), 0);
  EXPECT_EQ(vstest::read_file("P.trx"), "");
  const vadreq::Reply r = h.send(0, VAD_RQ_QUERY_TRX_PROPS, file("P") + raw(int32_t{0}));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpFS, fileSize)), 0);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_TRX, file("P")), 0);
  EXPECT_FALSE(std::filesystem::exists("P.trx"));
}

TEST_F(RexxFiles, EncodeNeedsBothLocksAndMapsTheTranslatorsResults) {
  const std::string source = "/* x */\nsay 'hello'\n" + std::string(1200, ' ') + "\nexit 0\n";
  vstest::write_file("HELLO.trx", source);
  vstest::write_file("HELLO.tbt", "old");
  ASSERT_EQ(lock(0, "HELLO"), 0);
  EXPECT_EQ(rc(0, VAD_RQ_ENCODE_TBT, file("HELLO")), VAD_RC_TARGET_LOCK);
  EXPECT_EQ(vstest::read_file("HELLO.trx"), source);
  EXPECT_EQ(vstest::read_file("HELLO.tbt"), "old");
  ASSERT_EQ(lock(0, "HELLO", VAD_RQ_QUERY_TBT_PROPS), 0);
  ASSERT_EQ(rc(0, VAD_RQ_ENCODE_TBT, file("HELLO")), 0);
  std::vector<char> program(8192);
  auto length = static_cast<int32_t>(program.size());
  ASSERT_EQ(rxtok_load_file("HELLO.tbt", program.data(), &length), 1);
  EXPECT_EQ(std::string(program.data(), static_cast<std::size_t>(length)), RXTOK_PROLOGUE + source);
  EXPECT_EQ(std::filesystem::file_size("HELLO.tbt"), 4u * RXTOK_RECORD_SIZE);

  struct Case {
    const char* what;
    const char* name;
    int32_t rc;
  } cases[] = {{"source missing", "GONE", VAD_RC_NO_DB},
               {"target a directory", "DIR", VAD_RC_OUTPUT_WRITE},
               {"NUL in the source", "NUL", VAD_RC_MALFORMED}};
  vstest::write_file("DIR.trx", "say 1\n");
  std::filesystem::create_directories("DIR.tbt");
  vstest::write_file("NUL.trx", std::string("say 1\n\0x\n", 9));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int16_t props : {VAD_RQ_QUERY_TRX_PROPS, VAD_RQ_QUERY_TBT_PROPS}) {
      const int32_t got = lock(1, c.name, props);
      ASSERT_TRUE(got == 0 || got == VAD_RC_NO_DB) << got;
    }
    EXPECT_EQ(rc(1, VAD_RQ_ENCODE_TBT, file(c.name)), c.rc);
  }
  EXPECT_FALSE(std::filesystem::exists("NUL.tbt"));
}

TEST_F(RexxFiles, BinaryCopiesAreIdentical) {
  std::string data(2 * 8192, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  vstest::write_file("BIN.tbt", data);
  ASSERT_EQ(lock(0, "BIN", VAD_RQ_QUERY_TBT_PROPS), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_TBT, filereq::file_copy("BIN", "BIN2", 0)), VAD_RC_TARGET_LOCK);
  ASSERT_EQ(lock(0, "BIN2", VAD_RQ_QUERY_TBT_PROPS), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_TBT, filereq::file_copy("BIN", "BIN2", 0)), 0);
  EXPECT_EQ(vstest::read_file("BIN2.tbt"), data);
  const vadreq::Reply r = h.send(0, VAD_RQ_QUERY_TBT_PROPS, file("BIN2") + raw(int32_t{0}));
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpFS, fileSize)), 2 * 8192);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_TBT, filereq::file_copy("BIN", "BIN2", 0)), VAD_RC_DB_EXISTS);
  vstest::write_file("S.trx", "a\r\nb\n");
  ASSERT_EQ(lock(0, "S"), 0);
  ASSERT_EQ(lock(0, "T"), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_TRX, filereq::file_copy("S", "T", 0)), 0);
  EXPECT_EQ(vstest::read_file("T.trx"), "a\r\nb\n");
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_TBT, file("BIN2")), 0);
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_TBT, file("BIN2")), VAD_RC_NEED_EXCLUSIVE);
}

}  // namespace rexxfiles_test
}  // namespace
