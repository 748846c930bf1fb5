// The codings and the WAVE header parser, on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../codec.h"
#include "../wave.h"

namespace {

using voxsim::Coding;
using voxsim::Format;
using voxsim::WaveError;
using voxsim::WaveInfo;

TEST(Codec, G711CodesSurviveDecodeAndEncode) {
  for (int law : {voxsim::kLawMu, voxsim::kLawA}) {
    for (int b = 0; b < 256; ++b) {
      if (law == voxsim::kLawMu && b == 0x7F) continue;  // minus zero encodes as plus zero
      const std::int16_t s = voxsim::law_decode(law, static_cast<std::uint8_t>(b));
      EXPECT_EQ(voxsim::law_encode(law, s), b) << "law " << law << " code " << b;
    }
    EXPECT_EQ(voxsim::law_decode(law, voxsim::law_idle(law)) / 16, 0);
  }
  // The largest values saturate rather than wrap.
  EXPECT_EQ(voxsim::law_encode(voxsim::kLawMu, 32767), 0x80);
  EXPECT_EQ(voxsim::law_encode(voxsim::kLawMu, -32768), 0x00);
  EXPECT_GT(voxsim::law_decode(voxsim::kLawA, voxsim::law_encode(voxsim::kLawA, 32767)), 30000);
  EXPECT_LT(voxsim::law_decode(voxsim::kLawA, voxsim::law_encode(voxsim::kLawA, -32768)), -30000);
}

// A play in one law on a bus of the other goes byte for byte: each code as
// the other law's code of its linear value.
TEST(Codec, G711TranscodesAsThroughItsLinearValue) {
  for (int from : {voxsim::kLawMu, voxsim::kLawA})
    for (int to : {voxsim::kLawMu, voxsim::kLawA})
      for (int b = 0; b < 256; ++b) {
        const auto code = static_cast<std::uint8_t>(b);
        EXPECT_EQ(voxsim::law_transcode(from, to, code),
                  from == to ? code : voxsim::law_encode(to, voxsim::law_decode(from, code)))
            << "law " << from << " to " << to << " code " << b;
      }
}

TEST(Codec, AdpcmFollowsASineAndPacksTwoSamplesABytes) {
  Coding c{Format::adpcm, 6000};
  voxsim::Encoder enc(c);
  voxsim::Decoder dec(c);
  std::vector<std::int16_t> in;
  for (int i = 0; i < 6000; ++i)
    in.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 6000)));
  std::vector<std::uint8_t> bytes;
  enc.encode(in.data(), 1, bytes);  // an odd sample waits for its partner
  EXPECT_TRUE(bytes.empty());
  enc.encode(in.data() + 1, in.size() - 1, bytes);
  ASSERT_EQ(bytes.size(), in.size() / 2);
  std::vector<std::int16_t> out;
  dec.decode(bytes.data(), bytes.size(), out);
  ASSERT_EQ(out.size(), in.size());
  double err = 0, sig = 0;
  for (std::size_t i = 600; i < in.size(); ++i) {  // after the step size has adapted
    err += std::pow(out[i] - in[i], 2);
    sig += std::pow(in[i], 2);
  }
  EXPECT_GT(10 * std::log10(sig / err), 15.0) << "signal to noise in dB";
}

TEST(Codec, LinearCodings) {
  Coding c8{Format::lin8, 8000}, c16{Format::lin16, 11025};
  EXPECT_EQ(c8.bytes_per_sec(), 8000);
  EXPECT_EQ(c16.bytes_per_sec(), 22050);
  EXPECT_EQ((Coding{Format::adpcm, 6000}.bytes_per_sec()), 3000);
  voxsim::Decoder d8(c8), d16(c16);
  const std::uint8_t b8[] = {0, 128, 255};
  const std::uint8_t b16[] = {0x34, 0x12, 0xFF, 0xFF, 0x99};  // the odd byte is no sample
  std::vector<std::int16_t> o8, o16;
  d8.decode(b8, 3, o8);
  d16.decode(b16, 5, o16);
  EXPECT_EQ(o8, (std::vector<std::int16_t>{-32768, 0, 32512}));
  EXPECT_EQ(o16, (std::vector<std::int16_t>{0x1234, -1}));
  voxsim::Encoder e16(c16);
  std::vector<std::uint8_t> back;
  e16.encode(o16.data(), o16.size(), back);
  EXPECT_EQ(back, (std::vector<std::uint8_t>{0x34, 0x12, 0xFF, 0xFF}));
}

// ---- WAVE ------------------------------------------------------------------

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Fmt {
  unsigned tag = 1, channels = 1;
  std::uint32_t rate = 8000, avg = 16000;
  unsigned align = 2, bits = 16;
};

std::string fmt_chunk(const Fmt& f, unsigned extra = 0) {
  std::string s = "fmt ";
  put32(s, 16 + extra);
  put16(s, f.tag);
  put16(s, f.channels);
  put32(s, f.rate);
  put32(s, f.avg);
  put16(s, f.align);
  put16(s, f.bits);
  s.append(extra, '\0');
  return s;
}

std::string chunk(const std::string& id, const std::string& body) {
  std::string s = id;
  put32(s, static_cast<std::uint32_t>(body.size()));
  s += body;
  if (body.size() & 1) s += '\0';
  return s;
}

std::string riff(const std::string& chunks) {
  std::string s = "RIFF";
  put32(s, static_cast<std::uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}

WaveError parse(const std::string& s, WaveInfo* info) {
  return voxsim::parse_wave(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), info);
}

TEST(Wave, AcceptsTheCodingsItPlays) {
  struct Case {
    Fmt f;
    Format want;
  } cases[] = {
      {{1, 1, 8000, 16000, 2, 16}, Format::lin16},  {{1, 1, 11025, 11025, 1, 8}, Format::lin8},
      {{6, 1, 8000, 8000, 1, 8}, Format::alaw},     {{7, 1, 8000, 8000, 1, 8}, Format::mulaw},
      {{0x17, 1, 6000, 3000, 1, 4}, Format::adpcm}, {{0x10, 1, 8000, 4000, 1, 4}, Format::adpcm},
  };
  for (const Case& c : cases) {
    // A LIST chunk of odd length before the data is skipped with its pad byte.
    const std::string file =
        riff(fmt_chunk(c.f) + chunk("LIST", "abc") + chunk("data", std::string(100, 'x')));
    WaveInfo info;
    ASSERT_EQ(parse(file, &info), WaveError::ok) << c.f.tag;
    EXPECT_EQ(info.coding.fmt, c.want);
    EXPECT_EQ(info.coding.rate, static_cast<int>(c.f.rate));
    EXPECT_EQ(info.data_size, 100u);
    EXPECT_EQ(file.substr(info.data_offset, 100), std::string(100, 'x'));
  }
  // A longer fmt chunk (cbSize and more) is fine.
  WaveInfo info;
  EXPECT_EQ(parse(riff(fmt_chunk(Fmt{}, 2) + chunk("data", "")), &info), WaveError::ok);
  EXPECT_EQ(info.data_size, 0u);
}

TEST(Wave, AWrittenG711FileReadsBackWhole) {
  for (const int law : {voxsim::kLawA, voxsim::kLawMu})
    for (const std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{8}}) {
      std::vector<std::uint8_t> data(n);
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(0x31 * (i + 1));
      const std::vector<std::uint8_t> file = voxsim::g711_wave(law, 8000, data);
      WaveInfo info;
      ASSERT_EQ(voxsim::parse_wave(file.data(), file.size(), &info), WaveError::ok) << law << n;
      EXPECT_EQ(info.coding.fmt, law == voxsim::kLawA ? Format::alaw : Format::mulaw);
      EXPECT_EQ(info.coding.rate, 8000);
      ASSERT_EQ(info.data_size, n);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + info.data_offset));
      EXPECT_EQ(file.size() % 2, 0u);  // a RIFF chunk ends on an even offset
    }
}

TEST(Wave, RefusesMalformedFiles) {
  const std::string data = chunk("data", std::string(64, 'x'));
  std::string huge_data = "data";
  put32(huge_data, 1000000);
  huge_data += "xx";
  std::string short_riff = riff(fmt_chunk(Fmt{}) + data);
  short_riff[4] = 10;  // the RIFF chunk ends before the fmt chunk
  short_riff[5] = short_riff[6] = short_riff[7] = 0;
  struct Case {
    const char* what;
    std::string file;
    WaveError want;
  } cases[] = {
      {"empty", "", WaveError::short_file},
      {"not RIFF", "RIFX" + riff(fmt_chunk(Fmt{}) + data).substr(4), WaveError::not_riff},
      {"not WAVE", riff(fmt_chunk(Fmt{}) + data).replace(8, 4, "AVI "), WaveError::not_wave},
      {"no fmt", riff(data), WaveError::no_fmt},
      {"no data", riff(fmt_chunk(Fmt{})), WaveError::no_data},
      {"data beyond the file", riff(fmt_chunk(Fmt{}) + huge_data), WaveError::bad_chunk},
      {"RIFF shorter than its chunks", short_riff, WaveError::no_fmt},
      {"stereo", riff(fmt_chunk({1, 2, 8000, 32000, 4, 16}) + data), WaveError::unsupported},
      {"24 bits", riff(fmt_chunk({1, 1, 8000, 24000, 3, 24}) + data), WaveError::unsupported},
      {"unknown tag", riff(fmt_chunk({0x55, 1, 8000, 1000, 1, 0}) + data), WaveError::unsupported},
      {"block align", riff(fmt_chunk({1, 1, 8000, 16000, 4, 16}) + data), WaveError::bad_fmt},
      {"byte rate", riff(fmt_chunk({1, 1, 8000, 8000, 2, 16}) + data), WaveError::bad_fmt},
      {"rate 0", riff(fmt_chunk({1, 1, 0, 0, 2, 16}) + data), WaveError::bad_fmt},
      {"A-law 16 bits", riff(fmt_chunk({6, 1, 8000, 16000, 2, 16}) + data), WaveError::bad_fmt},
      {"fmt too short", riff(chunk("fmt ", "1234") + data), WaveError::bad_fmt},
      {"two fmt", riff(fmt_chunk(Fmt{}) + fmt_chunk(Fmt{}) + data), WaveError::bad_fmt},
      {"truncated chunk header", riff(fmt_chunk(Fmt{}) + "da"), WaveError::no_data},
  };
  for (const Case& c : cases) {
    WaveInfo info;
    EXPECT_EQ(parse(c.file, &info), c.want) << c.what;
  }
}

}  // namespace
