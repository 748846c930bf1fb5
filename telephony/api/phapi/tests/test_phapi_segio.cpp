// Segment import and export and the segment properties through the static
// copy of the API (its free-space query replaceable) and a scripted
// Telephony Server: the local or remote choice by the node's name, the
// local requests, the remote streams with their data blocks and the file
// they write, the memory import over several calls, and the properties
// record byte for byte. The process traces (TSAPI_TRACE=YES).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fakets.h"
#include "phapi.h"
#include "phline.h"
#include "segio.h"
#include "testenv.h"
#include "tracefile.h"
#include "vsbase/oscall.h"

namespace phapi_segio_test {

namespace {

using namespace phline::names;
using fakets::Bytes;

constexpr int16_t kIV = 4;
constexpr int16_t kStream = 3;

Element seg(uint16_t type) { return phline::segment("NODE1", "VOICE.DB", "K1", type); }
Step iv(int function, std::vector<Element> elements, fakets::Answer answer) {
  return fakets::step(kIV, function, std::move(elements), std::move(answer));
}
Step open_stream(int16_t direction, uint16_t type) {
  return iv(1, {el(100, B().i16(direction)), seg(type)},
            fakets::reply({ret(0), el(102, B().i16(kStream))}));
}
Step close_stream(int16_t funrc = 0) {
  return iv(8, {el(220, B().i16(kStream))}, fakets::reply({ret(funrc)}));
}
Element file_defn(const std::string& path) {
  return el(261, B().i16(0).i16(1).u16(static_cast<uint16_t>(path.size())).text(path));
}
std::string cwd_path(const std::string& name) {
  char cwd[4096];
  EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
  return std::string(cwd) + "/" + name;
}

// "zoz_name" of VSGBL.CFG; empty: no file.
void configure(const std::string& zoz) {
  std::remove("VSGBL.CFG");
  if (!zoz.empty()) vstest::write_file("VSGBL.CFG", "* global\nzoz_name \"" + zoz + "\"\n");
}

// A session whose play list holds NODE1/VOICE.DB/K1.
struct Line : phline::Line {
  explicit Line(std::vector<Step> steps, bool closes = true)
      : phline::Line(std::move(steps), closes) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(VAinitFL(s), 0);
    EXPECT_EQ(VAaddFL(s, "NODE1", "VOICE.DB", "K1"), 0);
  }
};

// The script of a remote transfer begins with the node name query.
std::vector<Step> remote(std::vector<Step> steps) {
  configure("OTHER");
  steps.insert(steps.begin(), fakets::node_name("NODEA   "));
  return steps;
}
std::vector<Step> local(std::vector<Step> steps) {
  configure("nodea");
  steps.insert(steps.begin(), fakets::node_name("NODEA   "));
  return steps;
}

int count_work_files() {
  int n = 0;
  DIR* d = opendir(".");
  while (dirent* e = d != nullptr ? readdir(d) : nullptr)
    if (std::strncmp(e->d_name, "PHX_", 4) == 0) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

using phtrace::trace_file;

// ---- Local or remote -----------------------------------------------------------

TEST(Transfer, LocalOrRemoteByTheNodeName) {
  struct Row {
    const char* name;
    std::string zoz;  // empty: no VSGBL.CFG
    Step query;
    bool local;
  };
  const std::vector<Row> rows = {
      {"same name, other case", "nodea", fakets::node_name("NODEA   "), true},
      {"blank-padded reply", "NODEA", fakets::node_name("NODEA  X"), true},
      {"no zoz_name", "", fakets::node_name("NODEA"), true},
      {"other name", "NODEB", fakets::node_name("NODEA"), false},
      {"a prefix of the node name is another name", "NODE", fakets::node_name("NODEA"), false},
      {"the node name query fails", "", fakets::node_name_refused(7), false},
  };
  const std::string path = cwd_path("out.seg");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    configure(row.zoz);
    Step next =
        row.local
            ? iv(11, {el(260, B().i16(-1).i16(1).i16(1).i16(1).i32(0)), seg(4), file_defn(path)},
                 fakets::reply({ret(0), el(262, B().u16(2).i32(0))}))
            : iv(1, {el(100, B().i16(1)), seg(4)}, fakets::reply({ret(7)}));
    Line l({row.query, next});
    EXPECT_EQ(VAexport(l.s, "out.seg", 1, VA_OBJ_V2_TEXT, nullptr), row.local ? 0 : -1);
    if (!row.local) {
      EXPECT_EQ(va_srverrF(), 49);
    }
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

TEST(Transfer, RefusalsBeforeAnyRequest) {
  configure("");
  Line l({});
  for (uint16_t objtype : {2, 3, 4, 8}) {
    SCOPED_TRACE(objtype);
    EXPECT_EQ(VAexport(l.s, "x.seg", 1, objtype, nullptr), -1);
    EXPECT_EQ(va_srverrF(), 12);
    EXPECT_EQ(va_apierrF(), VA_APIERR_ARG);
    EXPECT_EQ(VAimport(l.s, "x.seg", 1, objtype, nullptr), -1);
    EXPECT_EQ(va_srverrF(), 12);
    VA_MEMBLOCK b{"x", 1};
    EXPECT_EQ(VAimportMem(l.s, &b, 1, 0x6, objtype, nullptr), -1);
    EXPECT_EQ(va_srverrF(), 12);
  }
  vstest::write_file("there.seg", "old");
  EXPECT_EQ(VAexport(l.s, "there.seg", 0, VA_OBJ_V2_TEXT, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 24);
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose - 1);
  EXPECT_NE(trace_file().find("Invalid objtype parameter 8\n"), std::string::npos);
  l.close();
}

// ---- Local export and import ------------------------------------------------------

TEST(LocalExport, ReplyMapping) {
  struct Row {
    int16_t funrc;
    uint16_t reason;
    int16_t result, srverr, apierr;
  };
  const Row rows[] = {
      {0, 2, 0, 0, 0},     {0, 1, -1, 4, 0},     {0, 9, -1, 18, 0},  {0, 10, -1, 23, 0},
      {0, 5, -1, 49, 205}, {70, 0, -1, 24, 0},   {71, 0, -1, 23, 0}, {72, 0, -1, 26, 0},
      {73, 0, -1, 4, 0},   {-6, 0, -1, 49, 200},
  };
  const std::string path = cwd_path("map.seg");
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.funrc << "/" << r.reason);
    Line l(
        local({iv(11, {el(260, B().i16(-1).i16(1).i16(1).i16(1).i32(0)), seg(3), file_defn(path)},
                  fakets::reply({ret(r.funrc), el(262, B().u16(r.reason).i32(0))}))}));
    EXPECT_EQ(VAexport(l.s, "map.seg", 1, VA_OBJ_V2_VOICE, nullptr), r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    EXPECT_EQ(va_apierrF(), r.apierr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

// Little-endian fields of an expected record.
void at16(Bytes& r, std::size_t at, int16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}
void at32(Bytes& r, std::size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
void atext(Bytes& r, std::size_t at, const std::string& t) {
  std::memcpy(r.data() + at, t.data(), t.size());
}
Bytes time_bytes(int16_t base) {
  B b;
  for (int16_t i = 0; i < 6; ++i) b.i16(static_cast<int16_t>(base + i));
  return b;
}

// The record an export fills, at the offsets of the record's layout.
TEST(SegmentProperties, ExportFillsTheRecordByteForByte) {
  Bytes adsi;
  for (int i = 0; i < 35; ++i) adsi.push_back(static_cast<uint8_t>(0xA0 + i));
  const std::string long_abstract(60, 'b');  // no NUL within the element
  struct Row {
    uint16_t objtype;
    uint16_t segment_type;
    std::vector<Element> type_elements;
    bool version;
  };
  const std::vector<Row> rows = {
      {VA_OBJ_V3_VOICE,
       3,
       {el(269, B().i32(7).i32(2).i32(8000).i32(8)), el(264, B().text("voice comments"))},
       true},
      {VA_OBJ_V3_TEXT, 4, {el(270, B().i32(3).text(long_abstract))}, false},
      {VA_OBJ_V3_ADSI, 7, {el(271, adsi)}, true},
  };
  const std::string path = cwd_path("props.seg");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.objtype);
    std::vector<Element> rep{ret(0), el(262, B().u16(2).i32(12345)),
                             el(267, B().text("a description")), el(265, time_bytes(10)),
                             el(266, time_bytes(20))};
    if (row.version) rep.push_back(el(268, B().i32(3).i32(4)));
    rep.insert(rep.end(), row.type_elements.begin(), row.type_elements.end());
    Line l(local({iv(
        11,
        {el(260, B().i16(-1).i16(1).i16(1).i16(1).i32(0)), seg(row.segment_type), file_defn(path)},
        fakets::reply(rep))}));
    Bytes record(2258, 0xEE);  // cleared before the request
    EXPECT_EQ(VAexport(l.s, "props.seg", 1, row.objtype, record.data()), 0);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");

    Bytes want(2258, 0);
    for (int i = 0; i < 6; ++i) {
      at16(want, 4 + 2 * i, static_cast<int16_t>(10 + i));
      at16(want, 16 + 2 * i, static_cast<int16_t>(20 + i));
    }
    if (row.version) {
      at32(want, 28, 3);
      at32(want, 32, 4);
    }
    atext(want, 36, "a description");
    at32(want, 237, 12345);
    if (row.objtype == VA_OBJ_V3_VOICE) {
      at32(want, 241, 7);
      at32(want, 245, 2);
      at32(want, 249, 8000);
      at32(want, 253, 8);
      atext(want, 257, "voice comments");
    } else if (row.objtype == VA_OBJ_V3_TEXT) {
      at32(want, 241, 3);
      atext(want, 245, long_abstract.substr(0, 50));  // the abstract's 51 bytes, terminated
    } else {
      std::memcpy(want.data() + 241, adsi.data(), 35);
    }
    EXPECT_EQ(record, want);
  }
}

TEST(SegmentProperties, ExportCommentOfALegacyVoiceSegmentIsBounded) {
  const std::string comment(2000, 'c');
  Line l(local({iv(
      11, {el(260, B().i16(-1).i16(1).i16(1).i16(1).i32(0)), seg(3), file_defn(cwd_path("c.seg"))},
      fakets::reply({ret(0), el(262, B().u16(2).i32(5)), el(264, B().text(comment))}))}));
  std::vector<char> out(VA_VSEG_EXPORT_SIZE + 16, 'X');
  EXPECT_EQ(VAexport(l.s, "c.seg", 1, VA_OBJ_V2_VOICE, out.data()), 0);
  EXPECT_EQ(std::string(out.data()), comment.substr(0, 1024));
  EXPECT_EQ(out[VA_VSEG_EXPORT_SIZE], 'X');
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

VA_SEGPROPS props(uint16_t objtype) {
  VA_SEGPROPS p;
  std::memset(&p, 0, sizeof p);
  p.update = 0xF;
  p.created = VA_SEGTIME{1, 2, 3, 4, 5, 2001};
  p.modified = VA_SEGTIME{6, 7, 8, 9, 10, 2002};
  p.ver_major = 5;
  p.ver_minor = 6;
  std::strcpy(p.description, "desc");
  if (objtype == VA_OBJ_V3_VOICE) {
    p.type.voice.first = 99;  // sent as 0
    p.type.voice.encoding = 2;
    p.type.voice.rate = 8000;
    p.type.voice.size = 8;
    std::strcpy(p.type.voice.comments, "notes");
  } else if (objtype == VA_OBJ_V3_TEXT) {
    p.type.text.vendor = 1;
    std::memset(p.type.text.abstract, 'a', 50);  // exactly 50 is accepted
  } else {
    for (int i = 0; i < 32; ++i) p.type.adsi.props[i] = static_cast<uint8_t>(i);
    p.type.adsi.word = 0x1234;
    p.type.adsi.byte = 0x56;
  }
  return p;
}

TEST(SegmentProperties, ImportSendsThePropertyElements) {
  const Element version = el(268, B().i32(5).i32(6));
  const Element created = el(265, B().i16(1).i16(2).i16(3).i16(4).i16(5).i16(2001));
  const Element modified = el(266, B().i16(6).i16(7).i16(8).i16(9).i16(10).i16(2002));
  const Element description = el(267, B().text("desc"));
  Bytes adsi;
  for (int i = 0; i < 32; ++i) adsi.push_back(static_cast<uint8_t>(i));
  adsi.insert(adsi.end(), {0x34, 0x12, 0x56});
  struct Row {
    uint16_t objtype;
    uint16_t segment_type;
    const char* comment;  // objtype 0
    std::vector<Element> props;
  };
  const std::vector<Row> rows = {
      {VA_OBJ_V2_VOICE, 3, nullptr, {el(269, B().i32(0).i32(3).i32(6000).i32(4))}},
      {VA_OBJ_V2_VOICE,
       3,
       "hello",
       {el(264, B().text("hello")), el(269, B().i32(0).i32(3).i32(6000).i32(4))}},
      {VA_OBJ_V2_TEXT, 4, nullptr, {}},
      {VA_OBJ_V3_VOICE,
       3,
       nullptr,
       {el(269, B().i32(0).i32(2).i32(8000).i32(8)), el(264, B().text("notes")), version, created,
        modified, description}},
      {VA_OBJ_V3_TEXT,
       4,
       nullptr,
       {el(270, B().i32(1).text(std::string(50, 'a')).u8(0)), version, created, modified,
        description}},
      {VA_OBJ_V3_ADSI, 7, nullptr, {el(271, adsi), version, created, modified, description}},
  };
  const std::string path = cwd_path("in.seg");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.objtype);
    std::vector<Element> req{el(280, B().i16(-1).i16(0)), seg(row.segment_type), file_defn(path)};
    req.insert(req.end(), row.props.begin(), row.props.end());
    Line l(local({iv(10, req, fakets::reply({ret(0), el(281, B().u16(2))}))}));
    VA_SEGPROPS p = props(row.objtype);
    const void* extras = row.objtype == VA_OBJ_V2_VOICE  ? static_cast<const void*>(row.comment)
                         : row.objtype == VA_OBJ_V2_TEXT ? nullptr
                                                         : &p;
    EXPECT_EQ(VAimport(l.s, "in.seg", 0, row.objtype, extras), 0);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

TEST(SegmentProperties, ImportChecksRefuseBeforeAnyRequest) {
  configure("");
  Line l({});
  const std::string long_comment(1024, 'c');
  EXPECT_EQ(VAimport(l.s, "x", 1, VA_OBJ_V2_VOICE, long_comment.c_str()), -1);
  EXPECT_EQ(VAimport(l.s, "x", 1, VA_OBJ_V3_VOICE, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 12);
  VA_SEGPROPS p = props(VA_OBJ_V3_VOICE);
  p.update = 0x11;
  p.type.voice.encoding = 4;
  EXPECT_EQ(VAimport(l.s, "x", 1, VA_OBJ_V3_VOICE, &p), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(va_apierrF(), VA_APIERR_ARG);
  const std::string t = trace_file();
  EXPECT_NE(t.find("Fields to update flag invalid - 00000011\n"), std::string::npos);
  EXPECT_NE(t.find("Voice encoding invalid - 4\n"), std::string::npos);
  VA_SEGPROPS text = props(VA_OBJ_V3_TEXT);
  std::memset(text.type.text.abstract, 'a', 51);  // no NUL within the field: too long
  VA_MEMBLOCK b{"x", 1};
  EXPECT_EQ(VAimportMem(l.s, &b, 1, 0x6, VA_OBJ_V3_TEXT, &text), -1);
  EXPECT_EQ(va_srverrF(), 12);
  text.type.text.vendor = 4;
  text.type.text.abstract[10] = '\0';
  EXPECT_EQ(VAimport(l.s, "x", 1, VA_OBJ_V3_TEXT, &text), -1);
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose - 1);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

// ---- Remote export ------------------------------------------------------------------

Element getsetup_rep(int32_t size) { return el(305, B().u16(4096).i32(size)); }
Step getdata(const std::string& data, bool last, int16_t funrc = 0) {
  std::vector<Element> rep{ret(funrc), el(301, B().u16(0).i16(last ? 1 : 0))};
  if (!data.empty()) rep.push_back(el(310, B().text(data)));
  return iv(12, {el(300, B().i16(kStream))}, fakets::reply(rep));
}
Step getsetup(int32_t size, std::vector<Element> props = {}, int16_t funrc = 0) {
  std::vector<Element> rep{ret(funrc), getsetup_rep(size)};
  rep.insert(rep.end(), props.begin(), props.end());
  return iv(14, {el(304, B().i16(kStream))}, fakets::reply(rep));
}

TEST(RemoteExport, WritesTheFileFromTheDataBlocks) {
  const std::string data = pattern(10000);
  vstest::write_file("dest.seg", "OLD");
  Line l(remote({open_stream(1, 3), getsetup(10000, {el(267, B().text("exported"))}),
                 getdata(data.substr(0, 4096), false), getdata(data.substr(4096, 4096), false),
                 getdata(data.substr(8192), false), getdata("", true), close_stream()}));
  VA_SEGPROPS p;
  EXPECT_EQ(VAexport(l.s, "dest.seg", 1, VA_OBJ_V3_VOICE, &p), 0);
  EXPECT_EQ(vstest::read_file("dest.seg"), data);
  const int32_t size = p.size;
  EXPECT_EQ(size, 10000);
  EXPECT_STREQ(p.description, "exported");
  EXPECT_EQ(count_work_files(), 0);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(RemoteExport, AFailureMidwayLeavesTheOldFileIntact) {
  const std::string data = pattern(8192, 7);
  struct Row {
    const char* name;
    int32_t size;
    Step second;  // the second data reply
    bool fail_write;
    int16_t srverr;
  };
  const std::vector<Row> rows = {
      {"data not found", 8192, getdata("", false, 90), false, 4},
      {"another refusal", 8192, getdata("", false, 5), false, 49},
      {"the disk is full", 8192, getdata(data.substr(4096), true), true, 18},
      {"more data than announced", 5000, getdata(data.substr(4096), true), false, 18},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vstest::write_file("keep.seg", "OLD CONTENT");
    Line l(remote({open_stream(1, 4), getsetup(row.size), getdata(data.substr(0, 4096), false),
                   row.second, close_stream()}));
    // The first block goes through, the second write fails.
    if (row.fail_write) {
      ASSERT_EQ(vs_syscall_fail("pwrite", ENOSPC, 1, 1), 0);
    }
    EXPECT_EQ(VAexport(l.s, "keep.seg", 1, VA_OBJ_V2_TEXT, nullptr), -1);
    const int16_t srverr = va_srverrF();
    vs_syscall_restore();
    EXPECT_EQ(srverr, row.srverr);
    EXPECT_EQ(vstest::read_file("keep.seg"), "OLD CONTENT");
    EXPECT_EQ(count_work_files(), 0);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

TEST(RemoteExport, WithoutOverwriteAFileThatAppearedMeanwhileStays) {
  std::remove("race.seg");
  Step last = getdata("new data", true);
  last.answer.before = [] { vstest::write_file("race.seg", "came meanwhile"); };
  Line l(remote({open_stream(1, 4), getsetup(8), last, close_stream()}));
  EXPECT_EQ(VAexport(l.s, "race.seg", 0, VA_OBJ_V2_TEXT, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 24);
  EXPECT_EQ(vstest::read_file("race.seg"), "came meanwhile");
  EXPECT_EQ(count_work_files(), 0);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(RemoteExport, NeedsTheDataSizeAndAMarginFree) {
  phapi::set_free_space([](const char*) { return 10050000.0; });
  std::remove("big.seg");
  Line l(remote({open_stream(1, 4), getsetup(10000000), close_stream()}));
  EXPECT_EQ(VAexport(l.s, "big.seg", 0, VA_OBJ_V2_TEXT, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 18);
  phapi::set_free_space(nullptr);
  EXPECT_EQ(vstest::read_file("big.seg"), "");
  EXPECT_EQ(access("big.seg", F_OK), -1);
  EXPECT_EQ(count_work_files(), 0);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(RemoteExport, SetUpAndCloseMapping) {
  struct Row {
    int16_t setup_funrc;
    int16_t close_funrc;
    int16_t srverr;
  };
  for (const Row& r :
       {Row{72, 0, 26}, Row{73, 0, 4}, Row{-6, 0, 44}, Row{9, 0, 101}, Row{72, -6, 26}}) {
    SCOPED_TRACE(testing::Message() << r.setup_funrc << "/" << r.close_funrc);
    Line l(
        remote({open_stream(1, 4), getsetup(0, {}, r.setup_funrc), close_stream(r.close_funrc)}));
    EXPECT_EQ(VAexport(l.s, "none.seg", 1, VA_OBJ_V2_TEXT, nullptr), -1);
    EXPECT_EQ(va_srverrF(), r.srverr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
  {  // a complete export whose close is answered -6
    Line l(remote({open_stream(1, 4), getsetup(1), getdata("z", true), close_stream(-6)}));
    EXPECT_EQ(VAexport(l.s, "closed.seg", 1, VA_OBJ_V2_TEXT, nullptr), -1);
    EXPECT_EQ(va_srverrF(), 44);
    EXPECT_EQ(access("closed.seg", F_OK), -1);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

// ---- Remote import ------------------------------------------------------------------

Step putsetup(int32_t total, int16_t overwrite, int16_t funrc = 0, uint16_t block = 4096) {
  return iv(15, {el(306, B().i16(kStream).i32(total).i16(overwrite))},
            fakets::reply({ret(funrc), el(307, B().u16(block).u32(0))}));
}
Step putdata(const std::string& data, bool last, std::vector<Element> props = {},
             int16_t funrc = 0) {
  std::vector<Element> req{el(302, B().i16(kStream).i16(last ? 1 : 0))};
  if (!data.empty()) req.push_back(el(310, B().text(data)));
  req.insert(req.end(), props.begin(), props.end());
  return iv(13, req, fakets::reply({ret(funrc), el(303, B().i16(0))}));
}

TEST(RemoteImport, AnEmptyOrMissingFileSendsNothing) {
  vstest::write_file("empty.seg", "");
  std::remove("missing.seg");
  Line l(remote({fakets::node_name("NODEA")}));
  EXPECT_EQ(VAimport(l.s, "empty.seg", 1, VA_OBJ_V2_TEXT, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 23);
  EXPECT_EQ(VAimport(l.s, "missing.seg", 1, VA_OBJ_V2_TEXT, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 23);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(RemoteImport, AFileOfWholeBlocksEndsWithAnEmptyLastBlock) {
  const std::string data = pattern(8192, 3);
  vstest::write_file("whole.seg", data);
  const Element voice = el(269, B().i32(0).i32(3).i32(6000).i32(4));
  Line l(remote({open_stream(2, 3), putsetup(8192, 1), putdata(data.substr(0, 4096), false),
                 putdata(data.substr(4096), false), putdata("", true, {voice}), close_stream()}));
  EXPECT_EQ(VAimport(l.s, "whole.seg", 1, VA_OBJ_V2_VOICE, nullptr), 0);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(RemoteImport, RefusalsCloseTheStream) {
  vstest::write_file("some.seg", "0123456789");
  struct Row {
    std::vector<Step> steps;
    int16_t srverr;
  };
  const std::vector<Row> rows = {
      {{putsetup(10, 0, 60)}, 24},
      {{putsetup(10, 0, 81)}, 18},
      {{putsetup(10, 0, 82)}, 4},
      {{putsetup(10, 0, 5)}, 49},
      {{putsetup(10, 0), putdata("0123456789", true, {}, 82)}, 4},
      {{putsetup(10, 0, 0, 4), putdata("0123", false, {}, -6), putdata("4567", false),
        putdata("89", true)},
       44},  // -6: the blocks go on
  };
  for (const Row& row : rows) {
    std::vector<Step> steps{open_stream(2, 4)};
    steps.insert(steps.end(), row.steps.begin(), row.steps.end());
    steps.push_back(close_stream());
    Line l(remote(steps));
    EXPECT_EQ(VAimport(l.s, "some.seg", 0, VA_OBJ_V2_TEXT, nullptr), -1);
    EXPECT_EQ(va_srverrF(), row.srverr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

// ---- Memory import ------------------------------------------------------------------

TEST(ImportMem, TenThousandBytesInTheSetUpBlockSizeWithThePropertiesThenClose) {
  const std::string data = pattern(10000, 9);
  VA_SEGPROPS p = props(VA_OBJ_V3_VOICE);
  p.update = 0;
  const std::vector<Element> voice{el(269, B().i32(0).i32(2).i32(8000).i32(8)),
                                   el(264, B().text("notes"))};
  configure("");
  Line l({open_stream(2, 3), putsetup(-1, 1), putdata(data.substr(0, 4096), false),
          putdata(data.substr(4096, 4096), false), putdata(data.substr(8192), true, voice),
          close_stream()});
  VA_MEMBLOCK b{data.data(), static_cast<uint32_t>(data.size())};
  EXPECT_EQ(VAimportMem(l.s, &b, 1, 0x7, VA_OBJ_V3_VOICE, &p), 0);
  // The stream is gone: a call that continues it is refused.
  EXPECT_EQ(VAimportMem(l.s, &b, 1, 0x4, VA_OBJ_V3_VOICE, &p), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(va_apierrF(), VA_APIERR_FUNRC);
  EXPECT_NE(trace_file().find("VAimportMem - no active stream\n"), std::string::npos);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(ImportMem, OneStreamOverSeveralCalls) {
  const std::string data = pattern(8192, 5);
  const Element text_voice = el(269, B().i32(0).i32(3).i32(6000).i32(4));
  configure("");
  Line l({open_stream(2, 3), putsetup(-1, 0, 0, 8192), putdata(data, false),
          putdata(data.substr(0, 4096), false), putdata(data.substr(4096, 100), true, {text_voice}),
          close_stream(),
          // a first call while the stream is open: refused; with the last
          // flag the open stream is closed
          open_stream(2, 3), putsetup(-1, 0), putdata(data.substr(0, 4096), false),
          close_stream()});
  VA_MEMBLOCK odd{data.data(), 5000};
  EXPECT_EQ(VAimportMem(l.s, &odd, 1, 0x2, VA_OBJ_V2_VOICE, nullptr), -1);  // not whole records
  EXPECT_EQ(va_srverrF(), 12);
  VA_MEMBLOCK whole{data.data(), 8192};
  EXPECT_EQ(VAimportMem(l.s, &whole, 1, 0x2, VA_OBJ_V2_VOICE, nullptr), 0);  // one block of 8192
  VA_MEMBLOCK empty{nullptr, 0};
  EXPECT_EQ(VAimportMem(l.s, &empty, 1, 0x0, VA_OBJ_V2_VOICE, nullptr), -1);  // 0 in the middle
  EXPECT_EQ(VAimportMem(l.s, &whole, 2, 0x0, VA_OBJ_V2_VOICE, nullptr), -1);  // two blocks
  VA_MEMBLOCK big{data.data(), VA_IMPMEM_MAX + 4096};
  EXPECT_EQ(VAimportMem(l.s, &big, 1, 0x0, VA_OBJ_V2_VOICE, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 12);
  VA_MEMBLOCK more{data.data(), 4096};
  EXPECT_EQ(VAimportMem(l.s, &more, 1, 0x0, VA_OBJ_V2_VOICE, nullptr), 0);  // pieces of 4096
  VA_MEMBLOCK tail{data.data() + 4096, 100};
  EXPECT_EQ(VAimportMem(l.s, &tail, 1, 0x4, VA_OBJ_V2_VOICE, nullptr), 0);

  EXPECT_EQ(VAimportMem(l.s, &more, 1, 0x2, VA_OBJ_V2_VOICE, nullptr), 0);
  EXPECT_EQ(VAimportMem(l.s, &more, 1, 0x2, VA_OBJ_V2_VOICE, nullptr), -1);
  EXPECT_NE(trace_file().find("VAimportMem - already have active stream\n"), std::string::npos);
  EXPECT_EQ(VAimportMem(l.s, &more, 1, 0x6, VA_OBJ_V2_VOICE, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(VAimportMem(l.s, &more, 1, 0x4, VA_OBJ_V2_VOICE, nullptr), -1);  // closed
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(ImportMem, AnEmptyLastCallSendsOneLastBlockWithTheProperties) {
  const std::string data = pattern(4096, 2);
  const Element text_voice = el(269, B().i32(0).i32(3).i32(6000).i32(4));
  configure("");
  Line l({open_stream(2, 3), putsetup(-1, 0), putdata(data, false),
          putdata("", true, {el(264, B().text("c")), text_voice}), close_stream()});
  VA_MEMBLOCK first{data.data(), 4096};
  EXPECT_EQ(VAimportMem(l.s, &first, 1, 0x2, VA_OBJ_V2_VOICE, nullptr), 0);
  VA_MEMBLOCK none{nullptr, 0};
  EXPECT_EQ(VAimportMem(l.s, &none, 1, 0x4, VA_OBJ_V2_VOICE, "c"), 0);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

}  // namespace

}  // namespace phapi_segio_test
