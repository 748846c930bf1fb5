// File play through the plug-in on the simulated board: raw and wave files
// from the media directory played byte for byte, names that would leave it
// refused as files not found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vpcall.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vpcall::played;
using vptest::in_child;
using vptest::Requester;

using Server = vpcall::Server;

Bytes filecmd(const std::string& name, uint16_t enc, uint16_t rate = 2, int16_t alaw = 0) {
  VPD_PLAYFILECMD_HDR h{};
  h.usRate = rate;
  h.usEncoding = enc;
  h.sALaw = alaw;
  Bytes b(sizeof h + name.size());
  std::memcpy(b.data(), &h, sizeof h);
  std::memcpy(b.data() + sizeof h, name.data(), name.size());
  return b;
}

Bytes file_pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3);
  return b;
}

template <typename T>
void put(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A one-channel 8000 Hz mu-law WAVE file holding `data`.
std::string wave_of(const Bytes& data) {
  std::string s = "RIFF";
  put<uint32_t>(s, static_cast<uint32_t>(4 + 8 + 16 + 8 + data.size()));
  s += "WAVEfmt ";
  put<uint32_t>(s, 16);
  put<uint16_t>(s, 7);  // mu-law
  put<uint16_t>(s, 1);
  put<uint32_t>(s, 8000);
  put<uint32_t>(s, 8000);
  put<uint16_t>(s, 1);
  put<uint16_t>(s, 8);
  s += "data";
  put<uint32_t>(s, static_cast<uint32_t>(data.size()));
  s.append(data.begin(), data.end());
  return s;
}

TEST(VoiceFile, RawAndWaveFilesPlayByteForByte) {
  in_child([] {
    ::mkdir("media", 0700);
    ::mkdir("media/sub", 0700);
    setenv("VS_VPMEDIA", "media", 1);
    const Bytes raw = file_pattern(4000, 11);
    const Bytes wav = file_pattern(3000, 77);
    vstest::write_file("media/sub/hello.vox", std::string(raw.begin(), raw.end()));
    vstest::write_file("media/bye.wav", wave_of(wav));
    Server sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call();
    struct Case {
      std::string name;
      uint16_t enc;
      const Bytes* want;
    };
    for (const Case& c : {Case{"sub\\hello.vox", 2, &raw}, Case{"sub/hello.vox", 2, &raw},
                          Case{"bye.wav", 5, &wav}}) {
      ASSERT_EQ(vsim_capture(sv.chan, 1 << 16), 0);
      const Reply r = sv.req.ask(sv.vp, VPF_PLAYFILE, {{VPD_PLAYFILECMD, filecmd(c.name, c.enc)}});
      EXPECT_EQ(r.ret.sFunRc, 0) << c.name;
      const auto p = r.get<VPD_PLAYREP_DATA>(VPD_PLAYREP);
      EXPECT_EQ(p.sReason, VP_REASON_EOD) << c.name;
      EXPECT_EQ(int32_t{p.lBytes}, static_cast<int32_t>(c.want->size())) << c.name;
      EXPECT_EQ(played(sv.chan), *c.want) << c.name;
      ASSERT_EQ(vsim_capture(sv.chan, 0), 0);
    }
  });
}

TEST(VoiceFile, NamesThatLeaveTheMediaDirectoryAreNotFound) {
  in_child([] {
    ::mkdir("media", 0700);
    setenv("VS_VPMEDIA", "media", 1);
    vstest::write_file("outside.vox", std::string(100, 'x'));
    vstest::write_file("media/in.vox", std::string(100, 'y'));
    Server sv;
    ASSERT_TRUE(sv.ok());
    sv.call();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const long calls = vsim_callbacks(sv.chan);
    for (const std::string& name :
         {std::string("../outside.vox"), std::string(cwd) + "/outside.vox", std::string("C:in.vox"),
          std::string("c:\\in.vox"), std::string("\\in.vox"), std::string("x/../../outside.vox"),
          std::string("..\\outside.vox"), std::string("in.vox\0../x", 11), std::string("none.vox"),
          std::string(""), std::string(300, 'a')}) {
      const Reply r = sv.req.ask(sv.vp, VPF_PLAYFILE, {{VPD_PLAYFILECMD, filecmd(name, 2)}});
      EXPECT_EQ(r.ret.sFunRc, VP_RC_NOFILE) << name;
      EXPECT_EQ(int32_t{r.ret.lAux}, 0) << name;
      EXPECT_EQ(r.find(VPD_PLAYREP), nullptr) << name;
    }
    EXPECT_EQ(vsim_callbacks(sv.chan), calls);
    // Invalid formats of a file that exists.
    EXPECT_EQ(
        int32_t{
            sv.req.ask(sv.vp, VPF_PLAYFILE, {{VPD_PLAYFILECMD, filecmd("in.vox", 2, 7)}}).ret.lAux},
        2);
    EXPECT_EQ(
        int32_t{
            sv.req.ask(sv.vp, VPF_PLAYFILE, {{VPD_PLAYFILECMD, filecmd("in.vox", 9)}}).ret.lAux},
        3);
    const Reply missing = sv.req.ask(sv.vp, VPF_PLAYFILE);
    EXPECT_EQ(missing.ret.sFunRc, VP_RC_MISSING);
    EXPECT_EQ(int32_t{missing.ret.lAux}, VPD_PLAYFILECMD);
  });
}

}  // namespace
