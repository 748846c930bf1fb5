#include "wave.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace voxsim {
namespace {

constexpr int kFormatPcm = 0x0001;
constexpr int kFormatAlaw = 0x0006;
constexpr int kFormatMulaw = 0x0007;
constexpr int kFormatOkiAdpcm = 0x0010;
constexpr int kFormatDialogicAdpcm = 0x0017;
constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 48000;
constexpr int kMaxChunks = 1024;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

WaveError parse_wave(const WaveSource& src, std::uint64_t file_size, WaveInfo* out) {
  std::uint8_t head[12];
  if (file_size < sizeof(head) || !src(0, head, sizeof(head))) return WaveError::short_file;
  if (std::memcmp(head, "RIFF", 4) != 0) return WaveError::not_riff;
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return WaveError::not_wave;
  const std::uint64_t riff_end =
      std::min<std::uint64_t>(8 + std::uint64_t{le32(head + 4)}, file_size);
  std::uint64_t at = 12;
  bool have_fmt = false;
  WaveInfo info;
  for (int n = 0; n < kMaxChunks; ++n) {
    std::uint8_t ch[8];
    if (at + 8 > riff_end || !src(at, ch, 8))
      return have_fmt ? WaveError::no_data : WaveError::no_fmt;
    const std::uint64_t size = le32(ch + 4);
    const std::uint64_t body = at + 8;
    if (body + size > riff_end) return WaveError::bad_chunk;
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (have_fmt || size < 16) return WaveError::bad_fmt;
      std::uint8_t f[16];
      if (!src(body, f, sizeof(f))) return WaveError::short_file;
      const int tag = le16(f);
      const int channels = le16(f + 2);
      const std::uint32_t rate = le32(f + 4);
      const std::uint32_t avg = le32(f + 8);
      const int align = le16(f + 12);
      const int bits = le16(f + 14);
      if (channels != 1) return WaveError::unsupported;
      if (rate < kMinRate || rate > kMaxRate) return WaveError::bad_fmt;
      Coding c;
      c.rate = static_cast<int>(rate);
      switch (tag) {
        case kFormatPcm:
          if (bits == 8) {
            c.fmt = Format::lin8;
          } else if (bits == 16) {
            c.fmt = Format::lin16;
          } else {
            return WaveError::unsupported;
          }
          if (align != bits / 8) return WaveError::bad_fmt;
          break;
        case kFormatAlaw:
        case kFormatMulaw:
          if (bits != 8 || align != 1) return WaveError::bad_fmt;
          c.fmt = tag == kFormatAlaw ? Format::alaw : Format::mulaw;
          break;
        case kFormatOkiAdpcm:
        case kFormatDialogicAdpcm:
          if (bits != 4 || align != 1) return WaveError::bad_fmt;
          c.fmt = Format::adpcm;
          break;
        default:
          return WaveError::unsupported;
      }
      if (avg != static_cast<std::uint32_t>(c.bytes_per_sec())) return WaveError::bad_fmt;
      info.coding = c;
      have_fmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (!have_fmt) return WaveError::no_fmt;
      info.data_offset = body;
      info.data_size = size;
      *out = info;
      return WaveError::ok;
    }
    at = body + size + (size & 1);
  }
  return WaveError::bad_chunk;
}

WaveError parse_wave(const std::uint8_t* data, std::size_t size, WaveInfo* out) {
  return parse_wave(
      [&](std::uint64_t off, void* buf, std::size_t n) {
        if (off > size || n > size - off) return false;
        std::memcpy(buf, data + off, n);
        return true;
      },
      size, out);
}

std::vector<std::uint8_t> g711_wave(int law, int rate, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> w = {'R', 'I', 'F', 'F'};
  put_le(w, static_cast<std::uint32_t>(4 + 26 + 8 + data.size() + (data.size() & 1)), 4);
  for (char c : std::string_view("WAVEfmt ")) w.push_back(static_cast<std::uint8_t>(c));
  put_le(w, 18, 4);
  put_le(w, law == kLawA ? kFormatAlaw : kFormatMulaw, 2);
  put_le(w, 1, 2);  // mono
  put_le(w, static_cast<std::uint32_t>(rate), 4);
  put_le(w, static_cast<std::uint32_t>(rate), 4);  // bytes a second
  put_le(w, 1, 2);                                 // block align
  put_le(w, 8, 2);                                 // bits a sample
  put_le(w, 0, 2);                                 // no extra format bytes
  for (char c : std::string_view("data")) w.push_back(static_cast<std::uint8_t>(c));
  put_le(w, static_cast<std::uint32_t>(data.size()), 4);
  w.insert(w.end(), data.begin(), data.end());
  if (data.size() & 1) w.push_back(0);
  return w;
}

}  // namespace voxsim
