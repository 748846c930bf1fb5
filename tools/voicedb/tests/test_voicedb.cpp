// saywave and voicedb as a user runs them: WAVE files said and written,
// imported into a voice database of the installation in the current
// directory, a segment replaced by a shorter one, and what is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "codec.h"
#include "testenv.h"
#include "voicesegs.h"
#include "wave.h"

namespace {

using Bytes = std::vector<unsigned char>;

void write_wave(const std::string& path, int law, const Bytes& data) {
  const std::vector<std::uint8_t> w = voxsim::g711_wave(law, 8000, data);
  vstest::write_file(path, std::string(w.begin(), w.end()));
}

Bytes samples(const std::string& path) {
  const std::string f = vstest::read_file(path);
  voxsim::WaveInfo info;
  const auto* b = reinterpret_cast<const std::uint8_t*>(f.data());
  if (voxsim::parse_wave(b, f.size(), &info) != voxsim::WaveError::ok) return {};
  return Bytes(b + info.data_offset, b + info.data_offset + info.data_size);
}

Bytes counting(std::size_t n, int step) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * step + i / 251);
  return b;
}

vstest::Run voicedb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {vstest::bin("voicedb")};
  argv.insert(argv.end(), args.begin(), args.end());
  return vstest::run(argv);
}

class VoiceDb : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all("data");
    std::filesystem::create_directories("data");
    vstest::write_file("VSGBL.CFG", "db_path \"data\"\n");
  }
};

TEST_F(VoiceDb, SaidTextsImportAndAShorterFileReplacesASegmentWhole) {
  // Speech-like audio of some length in either law.
  ASSERT_EQ(vstest::run({vstest::bin("saywave"), "hello.wav", "helo"}).exit.code, 0);
  ASSERT_EQ(vstest::run({vstest::bin("saywave"), "--mulaw", "two.wav", "tu"}).exit.code, 0);
  const Bytes hello = samples("hello.wav"), two = samples("two.wav");
  EXPECT_GT(hello.size(), 2000u);
  EXPECT_GT(two.size(), 2000u);
  // A segment longer than one store call (61,440 bytes) and many records.
  const Bytes long_one = counting(70001, 7), short_one = counting(5000, 3);
  write_wave("long.wav", voxsim::kLawA, long_one);
  write_wave("short.wav", voxsim::kLawA, short_one);

  vstest::Run r = voicedb(
      {"NODE1", "PROMPTS", "HELLO", "hello.wav", "TWO", "two.wav", "LONGKEY16CHARSXX", "long.wav"});
  ASSERT_EQ(r.exit.code, 0) << r.out;
  EXPECT_NE(r.out.find("LONGKEY16CHARSXX: 70001 bytes, 8750 ms"), std::string::npos) << r.out;
  EXPECT_EQ(voicesegs::stored("PROMPTS", "HELLO"), hello);
  EXPECT_EQ(voicesegs::stored("PROMPTS", "TWO"), two);
  EXPECT_EQ(voicesegs::stored("PROMPTS", "LONGKEY16CHARSXX"), long_one);

  // Imported again into the existing database: the shorter audio leaves
  // none of the longer one's records behind.
  r = voicedb({"NODE1", "PROMPTS", "LONGKEY16CHARSXX", "short.wav"});
  ASSERT_EQ(r.exit.code, 0) << r.out;
  EXPECT_EQ(voicesegs::stored("PROMPTS", "LONGKEY16CHARSXX"), short_one);
  EXPECT_EQ(voicesegs::stored("PROMPTS", "HELLO"), hello);
}

// A marked text is the same speech with the stand-in's marker after each
// of its sounds (so a recognition that hears any part of it reads the
// phrase), none after a pause; a phrase the marker cannot carry is refused.
TEST(SayWave, MarkedSpeechCarriesThePhraseAfterEachSound) {
  auto say = [](std::vector<std::string> args) {
    args.insert(args.begin(), vstest::bin("saywave"));
    return vstest::run(args).exit.code;
  };
  ASSERT_EQ(say({"plain.wav", "yes plis"}), 0);
  ASSERT_EQ(say({"--marked", "yes please", "marked.wav", "yes plis"}), 0);
  const Bytes plain = samples("plain.wav"), marked = samples("marked.wav");
  const std::string marker = "<<yes please>>";
  std::string rest(marked.begin(), marked.end());
  std::vector<std::size_t> at;
  for (std::size_t i = rest.find(marker); i != std::string::npos; i = rest.find(marker, i)) {
    at.push_back(i);
    rest.erase(i, marker.size());
  }
  EXPECT_EQ(Bytes(rest.begin(), rest.end()), plain);
  ASSERT_EQ(at.size(), 7u);            // "yes plis": seven sounds and a pause
  EXPECT_GT(at[0], 120u * 8);          // after the opening pause and the first sound
  EXPECT_GT(at[3] - at[2], 120u * 8);  // the pause between the words
  for (const char* bad : {"", "yes<please", "a;b", "score:9"})
    EXPECT_EQ(say({"--marked", bad, "bad.wav", "yes"}), 1) << bad;
  EXPECT_EQ(say({"--marked", "yes", "--mulaw", "bad.wav", "yes"}), 1);
}

// A segment exported is the WAVE file that was stored, in its law: a
// short one, one of many records and one longer than a store call.
TEST_F(VoiceDb, ExportWritesASegmentAsAWaveFile) {
  const Bytes a = counting(100, 1), mu = counting(9000, 5), many = counting(70001, 7);
  write_wave("a.wav", voxsim::kLawA, a);
  write_wave("mu.wav", voxsim::kLawMu, mu);
  write_wave("many.wav", voxsim::kLawA, many);
  ASSERT_EQ(
      voicedb({"NODE1", "PROMPTS", "A", "a.wav", "MU", "mu.wav", "MANY", "many.wav"}).exit.code, 0);
  struct Case {
    const char* key;
    const Bytes& data;
    voxsim::Format fmt;
  } cases[] = {{"A", a, voxsim::Format::alaw},
               {"MU", mu, voxsim::Format::mulaw},
               {"MANY", many, voxsim::Format::alaw}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const vstest::Run r = voicedb({"--export", "NODE1", "PROMPTS", c.key, "out.wav"});
    ASSERT_EQ(r.exit.code, 0) << r.out;
    EXPECT_EQ(samples("out.wav"), c.data);
    const std::string f = vstest::read_file("out.wav");
    voxsim::WaveInfo info;
    ASSERT_EQ(voxsim::parse_wave(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(), &info),
              voxsim::WaveError::ok);
    EXPECT_EQ(info.coding.fmt, c.fmt);
    EXPECT_EQ(info.coding.rate, 8000);
  }
  // What it cannot export, and its help.
  struct Refused {
    std::vector<std::string> args;
    int code;
  } refused[] = {
      {{"--export", "NODE1", "PROMPTS", "NONE", "out.wav"}, 4},    // no such segment
      {{"--export", "NODE1", "NODB", "A", "out.wav"}, 4},          // no such database
      {{"--export", "NODE1", "PROMPTS", "A"}, 1},                  // no file
      {{"--export", "NODE1", "PROMPTS", "A", "no/dir/x.wav"}, 3},  // cannot write
      {{"--help"}, 0},
  };
  for (const Refused& c : refused) {
    const vstest::Run r = voicedb(c.args);
    EXPECT_EQ(r.exit.code, c.code) << c.args.back() << ": " << r.out;
  }
  EXPECT_NE(voicedb({"--help"}).out.find("--export"), std::string::npos);
}

TEST_F(VoiceDb, RefusesWhatItCannotStore) {
  write_wave("ok.wav", voxsim::kLawA, counting(100, 1));
  // 16-bit PCM: a WAVE file, but not G.711.
  std::vector<std::uint8_t> pcm = voxsim::g711_wave(voxsim::kLawA, 8000, counting(200, 1));
  pcm[20] = 1;   // format tag PCM
  pcm[34] = 16;  // bits a sample
  pcm[32] = 2;   // block align
  vstest::write_file("pcm.wav", std::string(pcm.begin(), pcm.end()));
  vstest::write_file("text.wav", "not a wave file");
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"NODE1", "PROMPTS", "K"}, 1},                            // no file
      {{"NODE1", "PROMPTS", "K", "ok.wav", "K2"}, 1},            // a key without a file
      {{"NODE1", "PROMPTS", "KEYLONGERTHAN16XX", "ok.wav"}, 1},  // key over 16
      {{"NODE1", "DATABASENAME13", "K", "ok.wav"}, 1},           // database over 12
      {{"NODE1", "PROMPTS", "K", "missing.wav"}, 3},             // no such file
      {{"NODE1", "PROMPTS", "K", "text.wav"}, 3},                // not a WAVE file
      {{"NODE1", "PROMPTS", "K", "pcm.wav"}, 3},                 // not G.711
      {{"NODE1", "../PROMPTS", "K", "ok.wav"}, 2},               // outside the data
  };
  for (const Case& c : cases) {
    const vstest::Run r = voicedb(c.args);
    EXPECT_EQ(r.exit.code, c.code) << c.args[1] << " " << c.args[2] << ": " << r.out;
    EXPECT_TRUE(voicesegs::stored("PROMPTS", "K").empty()) << c.args[2];
  }
}

}  // namespace
