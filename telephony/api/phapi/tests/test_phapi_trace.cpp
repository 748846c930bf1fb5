// The API trace of a process running a fixed set of calls, for each value
// of TSAPI_TRACE: the file, its first record, the line formats, the exit
// lines and the dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "testenv.h"

namespace phapi_trace_test {

namespace {

struct Traced {
  int exit = -1;
  bool exists = false;
  std::string text;
  std::vector<std::string> lines;
};

// Runs the probe in a directory of its own with the setting given (null:
// not set) and reads its trace file.
Traced run_probe(const std::string& dir, const char* setting) {
  ::mkdir(dir.c_str(), 0755);
  vstest::Options o;
  o.dir(dir);
  o.env({setting != nullptr ? std::string("TSAPI_TRACE=") + setting : std::string("TSAPI_TRACE")});
  vstest::Child c({vstest::bin("phapi_probe")}, o);
  Traced t;
  EXPECT_EQ(c.line(), "done");
  t.exit = c.wait().code;
  unsigned pid = static_cast<unsigned>(c.pid());
  if (pid > 9999) pid %= 10000;
  char name[16];
  std::snprintf(name, sizeof name, "TSAP%04u.OUT", pid);
  struct stat st;
  t.exists = ::stat((dir + "/" + name).c_str(), &st) == 0;
  t.text = vstest::read_file(dir + "/" + name);
  std::istringstream in(t.text);
  for (std::string l; std::getline(in, l);) t.lines.push_back(l);
  return t;
}

bool has(const Traced& t, const std::string& pattern) {
  const std::regex re(pattern);
  for (const std::string& l : t.lines)
    if (std::regex_match(l, re)) return true;
  return false;
}

const std::string kStamp = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d)";

TEST(PhapiTrace, LinesOfEveryKind) {
  const Traced t = run_probe("yes", "YES");
  ASSERT_EQ(t.exit, 0);
  ASSERT_TRUE(t.exists);
  EXPECT_TRUE(std::regex_search(t.text, std::regex("^\nTS API trace started - " + kStamp + "\n")))
      << t.text.substr(0, 60);
  const std::vector<std::string> patterns = {
      kStamp + R"( \[0000\] VAopenE client=CLIENT, gsi=TSNODE1, line=3, buf=0x[0-9a-f]+)",
      kStamp + R"( \[0000\] VAopenE adapt=0, to=20, cnt=1 type=64 io=\(nil\), iolen=0)",
      kStamp + R"( \[0001\] VAopenE session allocated=1, rc=0)",
      kStamp + R"( \[0000\] Expanding table chunks by adding range 0 to 127)",
      kStamp + R"( \[0001\] VAopenE exit result=0 srverr=0 \(neterr=0\))",
      R"(                 \[0001\] \[api er=0 rc=0 sec=00 00 00 00\] \[ts funresp=0, funaux=0\])",
      kStamp + R"( \[0001\]     NIF line=3, buf data len=7)",
      R"(                  \[0001\]  VAopenE line data addr 0x[0-9a-f]+-)",
      R"(0000 35353531 323334 +\*5551234 +\* \*\.{7} +\*)",
      // %X: the low 16 bits, sign-extended
      kStamp + R"( \[0001\] VAsetparm res=5, parm=00005678, usedef=0, val=00000007)",
      kStamp + R"( \[0001\] VAsetparm res=5, parm=FFFF8000, usedef=0, val=00000007)",
      kStamp + R"( \[0001\] setlinestate, state=00000004)",
      kStamp + R"( \[0001\] Request err 33 at set state)",
      kStamp + R"( \[0001\] setlinestate exit result=-1 srverr=44 \(neterr=0\))",
      R"(                 \[0001\] \[api er=204 rc=33 sec=00 00 00 00\] \[ts funresp=0, funaux=0\])",
      kStamp + R"( \[0001\] VAhang exit result=-1 srverr=44 \(neterr=0\))",
      kStamp + R"( \[1234\] VAgetS)",
      kStamp + R"( \[1234\] VAgetS exit rc=9999)",
      kStamp + R"( \[0007\] VAgetS)",
      kStamp + R"( \[0001\] VAclose)",
      kStamp + R"( \[0001\] VAclose exit result=0 srverr=44 \(neterr=0\))",
  };
  for (const std::string& p : patterns) EXPECT_TRUE(has(t, p)) << p;
  EXPECT_FALSE(has(t, ".*ZOZ.*"));
  // Every line but the dumps and the exit lines' second halves has the prefix.
  for (const std::string& l : t.lines) {
    if (l.empty() || l.rfind("TS API trace started", 0) == 0 ||
        l.rfind("                 ", 0) == 0 || std::regex_match(l, std::regex("[0-9A-F]{4} .*")))
      continue;
    EXPECT_TRUE(std::regex_match(l, std::regex(kStamp + R"( \[\d{4}\] .*)"))) << l;
  }
}

TEST(PhapiTrace, DumpsWithMsgInAnyCase) {
  for (const char* setting : {"MSG", "msg"}) {
    SCOPED_TRACE(setting);
    const Traced t = run_probe(setting, setting);
    ASSERT_EQ(t.exit, 0);
    EXPECT_TRUE(has(t, R"(                  \[-001\]  ZOZ request addr 0x[0-9a-f]+-)"));
    EXPECT_TRUE(has(t, R"(                  \[-001\]  ZOZ response addr 0x[0-9a-f]+-)"));
    // The first dump line of a request: the header, then the TS header FFFF.
    EXPECT_TRUE(has(t, R"(0010 FFFF0000 00000000 0100.*)"));
    EXPECT_TRUE(has(t, kStamp + R"( \[0001\] VAhang exit result=-1 srverr=44 \(neterr=0\))"));
  }
}

TEST(PhapiTrace, OffWithAnyOtherValue) {
  for (const char* setting : {"no", "", "YESS", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(setting != nullptr ? setting : "(unset)");
    const Traced t =
        run_probe(std::string("off") + (setting != nullptr ? setting : "_unset"), setting);
    EXPECT_EQ(t.exit, 0);
    EXPECT_FALSE(t.exists);
  }
}

}  // namespace

}  // namespace phapi_trace_test
