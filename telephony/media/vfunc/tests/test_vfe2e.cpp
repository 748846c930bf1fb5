// Voice segments end to end through real processes on the simulated
// boards: the node VSNODE with the Telephony Server host, its control
// sub-server, ACUTRNK, DLGVOICE and VFUNC over DBIFC files serves its trunk
// board to this process, which plays the caller on line 0 and is the
// application through the telephony client API.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "dbifc.h"
#include "freeport.h"
#include "hubrfix.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "segstore.h"
#include "voicesegs.h"

namespace vfe2e_test {

namespace {

namespace fs = std::filesystem;
using linee2e::Audio;
using linee2e::contains;
using linee2e::pattern;

constexpr int kTs = 1;  // line 0: port 0, timeslot 1
constexpr long kCall = ACUSIM_SLOT(0, kTs);
constexpr const char* kDb = "VOICE.DB";

vfunc::SegDesc desc(const std::string& key, const std::string& node = "VSNODE") {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.node, node.data(), node.size());
  std::memcpy(d.db, kDb, std::strlen(kDb));
  std::memcpy(d.key, key.data(), key.size());
  d.type = 3;
  d.encoding = 1;
  return d;
}

// The prompts, A-law at 8 kHz, stored as a recording stores them.
const Audio& first() {
  static const Audio a = pattern(3000, 1);
  return a;
}
const Audio& long_one() {
  static const Audio a = pattern(200000, 2);
  return a;
}
const Audio& last() {
  static const Audio a = pattern(5000, 3);
  return a;
}

// Into this installation's voice database, or into the one of `node` (a
// directory of the node table).
void store_prompts(const std::string& node = "VSNODE") {
  vfunc::Diag diag;
  vfunc::VfCache cache(4, 0, diag);
  vfunc::SegStore store(cache, diag);
  store.set_node("VSNODE", "VSNODE");
  store.size_local(1);
  vfunc::DbSess* own = nullptr;
  vfunc::Use use;
  if (node == "VSNODE") {
    ASSERT_EQ(store.open_local(0, nullptr), 0);
    own = store.local_entry(0);
    use.h = static_cast<int16_t>(own->handle);
  } else {
    ASSERT_EQ(store.get_db_sess(&use, desc("", node)), 0);
  }
  ASSERT_EQ(CreateDA(use.h, kDb, 19, 4096, 0), 0);
  std::vector<unsigned char> props(vfunc::kVoiceProps, 0);
  const int32_t v[4] = {0, 1, 8000, 8};  // A-law, 8,000 a second, 8 bits
  std::memcpy(props.data(), v, sizeof v);
  for (const auto& [key, data] :
       {std::pair{"FIRST", &first()}, std::pair{"LONG", &long_one()}, std::pair{"LAST", &last()}}) {
    int32_t stored = 0;
    const auto size = static_cast<int32_t>(data->size());
    while (stored < size) {
      const int32_t n = std::min<int32_t>(61440, size - stored);
      ASSERT_EQ(store.store_seg(own, desc(key, node), data->data() + stored, n, stored,
                                stored + n == size, 1, 0, nullptr, props.data()),
                0);
      stored += n;
    }
  }
  CloSesDA(use.h);
}

// The installation of the line end-to-end test with VFUNC as the voice
// function sub-server and a voice database in the installation directory.
void install() {
  linee2e::install_lines(linee2e::with_vfunc(lineconf::statements(8, true)));
  fs::remove_all("cachelist");
  for (const char* f : {"VOICE.DB", "evil.txt"}) fs::remove(f);
  store_prompts();
}

Audio stored(const std::string& key, const char* node = nullptr) {
  return voicesegs::stored(kDb, key, node);
}

// What the caller hears from bus index `from` on, `count` samples.
Audio heard(int64_t from, std::size_t count) { return linee2e::heard(0, kTs, from, count); }

// How `in` is made of pieces of `what`, for a failure's message: "at:from+run"
// for each piece, "at:?run" for bytes found nowhere in it.
std::string pieces(const Audio& in, const Audio& what) {
  std::string r;
  std::size_t i = 0;
  int shown = 0;
  while (i + 32 <= in.size() && shown++ < 40) {
    const auto j = std::search(what.begin(), what.end(), in.begin() + static_cast<long>(i),
                               in.begin() + static_cast<long>(i) + 32);
    std::size_t k = 0;
    if (j == what.end()) {
      while (i + k + 32 <= in.size() &&
             std::search(what.begin(), what.end(), in.begin() + static_cast<long>(i + k),
                         in.begin() + static_cast<long>(i + k) + 32) == what.end())
        ++k;
      r += " " + std::to_string(i) + ":?" + std::to_string(k);
    } else {
      const auto from = static_cast<std::size_t>(j - what.begin());
      while (i + k < in.size() && from + k < what.size() && in[i + k] == what[from + k]) ++k;
      r += " " + std::to_string(i) + ":" + std::to_string(from) + "+" + std::to_string(k);
    }
    i += std::max<std::size_t>(k, 1);
  }
  return r;
}

// Whether the caller heard `what` sample for sample in its place. The one
// allowance: the simulated board's bus carries idle (A-law 0xD5) for the
// samples of a transfer block whose play job ran late on a loaded machine;
// such a hole is shorter than one 10 ms frame and holes make up at most a
// thousandth of the samples. A chunk missing, repeated, out of order or
// wrong fails.
testing::AssertionResult heard_in_place(const Audio& in, const Audio& what) {
  if (what.size() < 2000) return testing::AssertionFailure() << "too short to place";
  const auto at = std::search(in.begin(), in.end(), what.begin() + 1000, what.begin() + 1064);
  if (at == in.end() || at - in.begin() < 1000)
    return testing::AssertionFailure() << "not heard:" << pieces(in, what);
  const std::size_t off = static_cast<std::size_t>(at - in.begin()) - 1000;
  if (off + what.size() > in.size()) return testing::AssertionFailure() << "heard cut short";
  std::size_t holes = 0, run = 0, longest = 0;
  for (std::size_t i = 0; i < what.size(); ++i) {
    if (in[off + i] == what[i]) {
      run = 0;
      continue;
    }
    if (in[off + i] != 0xD5)
      return testing::AssertionFailure() << "sample " << i << " wrong:" << pieces(in, what);
    ++holes;
    longest = std::max(longest, ++run);
  }
  if (longest >= 80 || holes * 1000 > what.size())
    return testing::AssertionFailure()
           << holes << " idle samples, longest hole " << longest << ":" << pieces(in, what);
  return testing::AssertionSuccess();
}

void play_list(int16_t s, const std::vector<const char*>& keys, const char* node = "VSNODE") {
  ASSERT_EQ(VAinitFL(s), 0);
  for (const char* k : keys) ASSERT_EQ(VAaddFL(s, node, kDb, k), 0);
}

// Plays the list: the play's code, and what the caller heard meanwhile
// (at least `expected` samples and a second more, and on to a tenth of a
// second past the bus index at the play's end, however late it began).
std::pair<int16_t, Audio> play_heard(int16_t s, std::size_t expected) {
  const int64_t from = acusim_bus_index();
  std::atomic<int64_t> ended{-1};
  auto ear = std::async(std::launch::async, [&] {
    Audio out;
    for (;;) {
      const int64_t at = from + static_cast<int64_t>(out.size());
      const int64_t end = ended.load();
      if (out.size() >= expected + 16000 && end >= 0 && at >= end + 800) return out;
      const Audio more = heard(at, 4000);
      if (more.empty()) return out;
      out.insert(out.end(), more.begin(), more.end());
    }
  });
  const int16_t rc = VAplayV(s, 0);
  ended = acusim_bus_index();
  return {rc, ear.get()};
}

// The node started, the application connected to the boards and a call
// answered on line 0 (session `s`).
void answered(samplenode::Node& node, int16_t* s) {
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(linee2e::open_line(s, "IVFAPP"), 0)
      << va_srverrF() << " " << va_neterrF() << node.output();
  ASSERT_TRUE(linee2e::answer(*s, kTs));
}

// Three segments of `node`'s database, the middle one of 200,000 bytes:
// the caller hears exactly their concatenation.
void plays_the_prompts(int16_t s, const char* node) {
  Audio all = first();
  all.insert(all.end(), long_one().begin(), long_one().end());
  all.insert(all.end(), last().begin(), last().end());
  play_list(s, {"FIRST", "LONG", "LAST"}, node);
  const auto [rc, got] = play_heard(s, all.size());
  EXPECT_EQ(rc, 0) << va_srverrF() << " " << va_neterrF() << " " << va_apierrF();
  EXPECT_TRUE(heard_in_place(got, all));
}

// The caller talks (a pattern over and over) while a new segment of
// `node` records for two seconds; it plays back as recorded. `files` names
// the node's database in the node table for this process to look into.
void records_the_caller(int16_t s, const char* node, const char* files) {
  const Audio talk = pattern(4001, 4);
  ASSERT_EQ(acusim_rx_bytes(0, kTs, talk.data(), talk.size(), 1), 0);
  play_list(s, {"CALLER"}, node);
  int16_t secs = 0;
  int32_t length = 0;
  EXPECT_EQ(VArecV(s, 2, 0, 0, &secs, &length), 3) << va_srverrF();  // the maximum time
  ASSERT_EQ(acusim_rx_silence(0, kTs), 0);
  EXPECT_EQ(secs, 2);
  const Audio rec = stored("CALLER", files);
  EXPECT_EQ(static_cast<int32_t>(rec.size()), length);
  ASSERT_GE(rec.size(), 15000u);
  // What was recorded is what the caller said, without a gap, after the
  // path's first moments of silence (A-law 0xD5).
  Audio said = talk;
  for (int i = 0; i < 6; ++i) said.insert(said.end(), talk.begin(), talk.end());
  const auto voice =
      std::find_if(rec.begin(), rec.end(), [](unsigned char b) { return b != 0xD5; });
  EXPECT_LT(voice - rec.begin(), 800);
  EXPECT_TRUE(contains(said, Audio(voice, rec.end()))) << pieces(Audio(voice, rec.end()), said);

  const auto [rc, got] = play_heard(s, rec.size());
  EXPECT_EQ(rc, 0) << va_srverrF() << " " << va_neterrF() << " " << va_apierrF();
  EXPECT_TRUE(heard_in_place(got, rec));
}

TEST(VoiceFunctionsEndToEnd, PlayRecordPlayBackHangUpAndListTheCache) {
  // The caller hears the plays without holes however slow the machine is:
  // the boards' clock waits for the play's data. It runs at real time: the
  // caller's ear may then fall four seconds behind the trunk (the trunk
  // keeps its last 4 s), which a loaded machine needs.
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VS_MEDIA_PACED=1"});
  int16_t s = 0;
  ASSERT_NO_FATAL_FAILURE(answered(node, &s));

  plays_the_prompts(s, "VSNODE");
  records_the_caller(s, "VSNODE", nullptr);

  // The cache listing goes into the listing directory; a name that would
  // leave it is refused and writes nothing.
  EXPECT_EQ(VAlistCache(s, "cache.txt", 0, 0), 0) << va_srverrF();
  const std::string listing = vstest::read_file("cachelist/cache.txt");
  EXPECT_NE(listing.find("LONG"), std::string::npos) << listing;
  EXPECT_EQ(VAlistCache(s, "../evil.txt", 0, 0), -1);
  EXPECT_EQ(va_srverrF(), 1);
  EXPECT_FALSE(fs::exists("evil.txt"));

  // The caller hangs up during the long segment: the play ends with the
  // hang-up.
  {
    play_list(s, {"LONG"});
    const int64_t from = acusim_bus_index();
    auto play = std::async(std::launch::async, [&] { return VAplayV(s, 0); });
    // Once the caller hears the segment's first half second, it clears.
    const Audio start(long_one().begin() + 4000, long_one().begin() + 4064);
    Audio ear;
    while (!contains(ear, start) && ear.size() < 16000u * 10) {
      const Audio more = heard(from + static_cast<int64_t>(ear.size()), 4000);
      if (more.empty()) break;
      ear.insert(ear.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(contains(ear, start));
    ASSERT_EQ(acusim_clear(kCall, LC_NORMAL, 0), 0);
    EXPECT_EQ(play.get(), 2) << va_srverrF();
  }
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace

namespace {

// NODEB: an installation of its own in "nodeb" whose database server
// serves its voice database.
std::unique_ptr<hubrfix::Node> start_nodeb(uint16_t port) {
  fs::create_directories("nodeb/DATA");
  hubrfix::Options o;
  o.dir = "nodeb";
  o.port = port;
  o.vsgbl = "zoz_name \"NODEB\"\ndb_path \"DATA\"\n";
  return std::make_unique<hubrfix::Node>(
      "NODEB",
      "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n"
      "TYPE=SERV_LOC SERVER_NAME=DBSERV PROGRAM=DBSERV EXTENDED_INTERFACE QUANTITY=4;\n",
      o);
}

// The installation of VSNODE without a voice database of its own: it
// reaches NODEB by its name over TCP/IP. This process fills NODEB's
// database and looks into it through "BFILES", its data directory.
void install_beside_nodeb(uint16_t port) {
  linee2e::install_lines(linee2e::with_vfunc(lineconf::statements(8, true)));
  fs::remove_all("cachelist");
  fs::remove(kDb);
  fs::remove("nodeb/DATA/" + std::string(kDb));
  vstest::write_file("DBNODES.CFG", "NODEB\nBFILES " + fs::absolute("nodeb/DATA").string() + "\n");
  vstest::write_file("GSPORTS.CFG", vstest::read_file("GSPORTS.CFG") + "vsi_NODEB " +
                                        std::to_string(port) + " 127.0.0.1\n");
  store_prompts("BFILES");
}

}  // namespace

// VFUNC of VSNODE plays segments of NODEB's voice database and records one
// into it; nothing goes into a database of its own. NODEB stopped while
// a long segment plays: the play ends when the rest of the segment cannot
// be read (the session is lost); once NODEB is back, the session opens
// again and the same play runs whole.
TEST(VoiceFunctionsEndToEnd, SegmentsInAnotherNodesVoiceDatabase) {
  const uint16_t port = vstest::free_port();
  auto nodeb = start_nodeb(port);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  samplenode::Node node([&] { install_beside_nodeb(port); },
                        {"VS_ACUSIM_SERVE=1", "VS_MEDIA_PACED=1"});
  int16_t s = 0;
  ASSERT_NO_FATAL_FAILURE(answered(node, &s));

  plays_the_prompts(s, "NODEB");
  records_the_caller(s, "NODEB", "BFILES");
  EXPECT_FALSE(fs::exists(kDb));

  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
  // The segment's first part is in the cache; the read of the rest finds
  // the session lost and ends the play.
  play_list(s, {"LONG"}, "NODEB");
  EXPECT_EQ(VAplayV(s, 0), -1);
  EXPECT_EQ(va_srverrF(), 49);
  EXPECT_EQ(va_apierrF(), VA_APIERR_FUNRC);

  nodeb = start_nodeb(port);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  {
    const auto [rc, got] = play_heard(s, long_one().size());
    EXPECT_EQ(rc, 0) << va_srverrF() << " " << va_neterrF() << " " << va_apierrF();
    EXPECT_TRUE(heard_in_place(got, long_one()));
  }
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
}

}  // namespace vfe2e_test
