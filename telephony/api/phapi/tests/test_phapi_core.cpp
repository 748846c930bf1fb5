// Inner parts of the API through its static copy: the trace formatter, the
// session tables, GSLIB numbers beyond the tables, implicit attach and
// detach, and what VAclose frees. Runs with TSAPI_TRACE=YES.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "fakets.h"
#include "gsseam.h"
#include "phapi.h"
#include "phapi_int.h"
#include "testenv.h"
#include "tracefile.h"

namespace phapi_core_test {

namespace {

using fakets::B;
using fakets::el;
using fakets::ret;

std::string fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = phapi::format_text(format, args);
  va_end(args);
  return s;
}

TEST(TraceFormat, Conversions) {
  EXPECT_EQ(fmt("parm=%X\n", 0x40005678u), "parm=00005678\n");
  EXPECT_EQ(fmt("%X", 0x12345678u), "00005678");
  EXPECT_EQ(fmt("%x", 0x8000u), "FFFF8000");
  EXPECT_EQ(fmt("%X", 0xFFFFFFFFu), "FFFFFFFF");
  EXPECT_EQ(fmt("%d %d", -5, 1234567), "-5 1234567");
  EXPECT_EQ(fmt("aux %ld", static_cast<long>(-70000)), "aux -70000");
  EXPECT_EQ(fmt("aux %ld", 0x100000001L), "aux 1");  // 32 bits of a long count
  EXPECT_EQ(fmt("%u", 4000000000u), "4000000000");
  EXPECT_EQ(fmt("%s|%s", "x", static_cast<const char*>(nullptr)), "x|(null)");
  EXPECT_EQ(fmt("%c%c", 'O', 'K'), "OK");
  EXPECT_EQ(fmt("one\ntwo\n"), "one\n");  // text after the first newline is not written
  EXPECT_EQ(fmt("100%%"), "100%");
  char p[32];
  int local = 0;
  std::snprintf(p, sizeof p, "%p", static_cast<void*>(&local));
  EXPECT_EQ(fmt("%p", static_cast<void*>(&local)), p);
}

using phtrace::trace_file;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Tables, ChunksAreMadeOnceOnFirstUse) {
  ASSERT_TRUE(phapi::trace_on());
  EXPECT_EQ(phapi::session_entry(0), nullptr);
  EXPECT_EQ(phapi::session_entry(2048), nullptr);
  phapi::Session* a = phapi::session_entry(130);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(phapi::session_entry(255), a + 125);
  EXPECT_EQ(count(trace_file(), "Expanding table chunks by adding range 128 to 255\n"), 1);
  for (int16_t f : a->attached) EXPECT_EQ(f, -1);
  EXPECT_EQ(a->import_stream, -1);
  EXPECT_EQ(phapi::session_check(130), nullptr);  // not open
  EXPECT_EQ(va_neterrF(), 202);
}

// A GSLIB that hands out a chosen session number and answers nothing else.
struct Numbered {
  static inline int16_t number = 0;
  static inline std::vector<int16_t> closed;
  static inline int requests = 0;
  static int16_t open(int32_t, const char*, const char*, int32_t, int32_t, int32_t, void** buffer,
                      uint32_t, int16_t* session) {
    static uint8_t b[VA_DEFAULT_BUFFER];
    if (buffer != nullptr) *buffer = b;
    *session = number;
    return 0;
  }
  static int16_t request(int16_t, const char*, int16_t, const void*, uint16_t, void*, uint16_t,
                         uint16_t*, int16_t*, uint32_t*) {
    ++requests;
    return 324;
  }
  static int16_t close(int16_t session) {
    closed.push_back(session);
    return 0;
  }
};

TEST(Tables, SessionNumbersBeyondTheTablesAreRefused) {
  static const GSLIB_CALLS t{Numbered::open, nullptr, Numbered::request, Numbered::close};
  gslib_seam_set(&t);
  for (int16_t n : {int16_t{2048}, int16_t{4000}, int16_t{-4}}) {
    SCOPED_TRACE(n);
    Numbered::number = n;
    Numbered::closed.clear();
    Numbered::requests = 0;
    int16_t s = 0, line = 3;
    EXPECT_EQ(VAopenE(&s, "CLIENT", "NODE", &line, nullptr, 0, 20, 1, 64, nullptr, 0), -2);
    EXPECT_EQ(va_neterrF(), 309);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(Numbered::closed, std::vector<int16_t>{n});
    EXPECT_EQ(Numbered::requests, 0);  // no bind
  }
  gslib_seam_set(nullptr);
}

// A session of the scripted server opened through the static copy.
struct Opened {
  explicit Opened(std::vector<fakets::Step> steps) : ts(fakets::open_steps(3, 2, "1")) {
    ts.expect(std::move(steps));
    ts.expect(fakets::close_steps());
    int16_t line = 3;
    rc = VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1, 64, nullptr, 0);
    entry = phapi::session_check(s);
  }
  fakets::Server ts;
  int16_t s = -1;
  int16_t rc = -99;
  phapi::Session* entry = nullptr;
};

TEST(Attach, ImplicitAttachAndDetach) {
  Opened o({fakets::attach(8, 0), fakets::attach(8, 0, {}, "", true),
            fakets::step(1, 1, {el(100, B().u16(7).u16(1).u16(1).u16(1))}, fakets::refuse(32)),
            fakets::attach_refused(9, 11), fakets::detach(8), fakets::detach(8, 3),
            fakets::step(1, 2, {el(120, B().i16(9).i16(-1).u16(2))}, fakets::refuse(32))});
  ASSERT_EQ(o.rc, 0);
  ASSERT_NE(o.entry, nullptr);
  phapi::Session& s = *o.entry;
  const int tts = phapi::optional_index(phapi::kCompTTS);
  int16_t result = 0;
  EXPECT_TRUE(phapi::implicit_attach(s, o.s, phapi::kCompTTS, nullptr, result));
  EXPECT_EQ(s.attached[tts], 1);
  EXPECT_TRUE(phapi::implicit_attach(s, o.s, phapi::kCompTTS, nullptr, result));  // already
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(phapi::implicit_attach(s, o.s, phapi::kCompVR, nullptr, result));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(va_srverrF(), 35);
  result = 0;
  EXPECT_FALSE(phapi::implicit_attach(s, o.s, phapi::kCompTDD, nullptr, result));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(va_srverrF(), 14);
  EXPECT_TRUE(phapi::implicit_detach(s, o.s, phapi::kCompTTS));
  EXPECT_EQ(s.attached[tts], -1);
  EXPECT_FALSE(phapi::implicit_detach(s, o.s, phapi::kCompTTS));
  EXPECT_EQ(phapi::detach_server(s, o.s, phapi::kCompTDD), phapi::kAttachRefused32);
  EXPECT_EQ(VAclose(o.s), 0);
  EXPECT_EQ(o.ts.verify(), "");
  const std::string t = trace_file();
  EXPECT_GE(count(t, "apiattach type 8, result 1\n"), 2);
  EXPECT_GE(count(t, "apiattach type 7, result 0\n"), 1);
  EXPECT_GE(count(t, "apidetach type 8, result 1\n"), 1);
  EXPECT_GE(count(t, "Detach server err 3, aux 0, server type 8\n"), 1);
}

TEST(Attach, RequirementsAsDeviceElements) {
  Opened o({fakets::attach(7, 0, {fakets::device("vstop"), fakets::device("cutthru")}),
            fakets::attach(7, 0, {fakets::device(std::string(119, 'q'))})});
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(phapi::attach_server(*o.entry, o.s, phapi::kCompVR, " vstop +cutthru+ "),
            phapi::kAttached);
  EXPECT_EQ(phapi::attach_server(*o.entry, o.s, phapi::kCompVR, std::string(119, 'q').c_str()),
            phapi::kAttached);
  EXPECT_EQ(phapi::attach_server(*o.entry, o.s, phapi::kCompVR, " + vstop"), phapi::kAttachFailed);
  EXPECT_EQ(va_funrespF(), -5);
  EXPECT_EQ(va_funauxF(), 104);
  EXPECT_EQ(VAclose(o.s), 0);
  EXPECT_EQ(o.ts.verify(), "");
  const std::string t = trace_file();
  EXPECT_GE(count(t, "Attach req syntax err, server type 7\n"), 1);
}

TEST(Close, FreesAndClearsTheSessionLists) {
  Opened o({});
  ASSERT_EQ(o.rc, 0);
  o.entry->adsi_parms = phapi::new_adsi_parms();
  ASSERT_NE(o.entry->adsi_parms, nullptr);
  EXPECT_NE(o.entry->fax, nullptr);
  EXPECT_EQ(VAclose(o.s), 0);
  EXPECT_EQ(o.entry->adsi_parms, nullptr);
  EXPECT_EQ(o.entry->fax, nullptr);
  EXPECT_EQ(o.entry->buffer, nullptr);
  EXPECT_EQ(o.entry->length, 0);
  EXPECT_EQ(o.ts.verify(), "");
}

// The vocabulary record comes from the reply: its texts need not end and
// its count may exceed the record, yet the trace reads only the record.
TEST(PhapiTrace, VocabularyRecordTracedWithinItsFields) {
  B rec;
  rec.i32(4).i32(2).text(std::string(40, 'N')).text(std::string(20, 'V')).i32(1000).i32(0);
  for (int i = 0; i < VA_VOCINFO_SUBVOCABS; ++i) rec.i32(0x100 + i);
  const fakets::Element cmd = el(161, B().i32(1));
  Opened o(
      {fakets::attach(7, 0), fakets::step(7, 4, {cmd}, fakets::reply({ret(0), el(162, rec)}))});
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(VAattach(o.s, VA_RES_VR, nullptr), 0);
  VA_VOCINFO info;
  EXPECT_EQ(VArecgInf(o.s, 1, &info), 0);
  EXPECT_EQ(VAclose(o.s), 0);
  EXPECT_EQ(o.ts.verify(), "");
  const std::string t = trace_file();
  EXPECT_EQ(count(t, "    tech id=4 version=2 name=" + std::string(40, 'N') + "\n"), 1);
  EXPECT_EQ(count(t, "    vocab=" + std::string(20, 'V') + " num subvocab=1000\n"), 1);
  EXPECT_EQ(count(t, "subvocab 18 - 00000112\n"), 1);
  EXPECT_EQ(count(t, "subvocab 19 - "), 0);
}

}  // namespace

}  // namespace phapi_core_test
