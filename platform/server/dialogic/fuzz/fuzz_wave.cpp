// WAVE files from outside: any bytes as a whole file, read from memory and
// through a source that reads at offsets like the file reader. What is
// accepted must lie within the file and have a coding the channels play.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../wave.h"
#include "fuzz_seeds.h"

namespace {

void put(fuzzseeds::Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A file with a fmt chunk {tag, rate, byte rate, align, bits}, an optional
// LIST chunk and n data bytes.
fuzzseeds::Bytes wave(unsigned tag, std::uint32_t rate, std::uint32_t avg, unsigned align,
                      unsigned bits, bool list, std::uint32_t n) {
  fuzzseeds::Bytes body = fuzzseeds::bytes("WAVEfmt ");
  put(body, 16, 4);
  put(body, tag, 2);
  put(body, 1, 2);
  put(body, rate, 4);
  put(body, avg, 4);
  put(body, align, 2);
  put(body, bits, 2);
  if (list) {  // an odd-sized chunk and its pad byte
    const fuzzseeds::Bytes l = fuzzseeds::bytes("LIST");
    body.insert(body.end(), l.begin(), l.end());
    put(body, 3, 4);
    put(body, 0x636261, 4);
  }
  const fuzzseeds::Bytes d = fuzzseeds::bytes("data");
  body.insert(body.end(), d.begin(), d.end());
  put(body, n, 4);
  body.insert(body.end(), n, 0x55);
  fuzzseeds::Bytes f = fuzzseeds::bytes("RIFF");
  put(f, static_cast<std::uint32_t>(body.size()), 4);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

void check(const voxsim::WaveInfo& info, std::size_t size) {
  if (info.data_offset > size || info.data_size > size - info.data_offset) std::abort();
  if (info.coding.rate < 1000 || info.coding.rate > 48000 || info.coding.bytes_per_sec() <= 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(wave(1, 8000, 16000, 2, 16, false, 64));
    add(wave(1, 11025, 11025, 1, 8, true, 33));
    add(wave(6, 8000, 8000, 1, 8, false, 16));
    add(wave(7, 8000, 8000, 1, 8, true, 0));
    add(wave(0x17, 6000, 3000, 1, 4, false, 20));
    add(wave(0x10, 8000, 4000, 1, 4, true, 7));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  voxsim::WaveInfo a, b;
  const voxsim::WaveError ea = voxsim::parse_wave(data, size, &a);
  if (ea == voxsim::WaveError::ok) check(a, size);
  // The file reader's way: reads at offsets, a file size of its own.
  const voxsim::WaveError eb = voxsim::parse_wave(
      [&](std::uint64_t off, void* buf, std::size_t n) {
        if (off > size || n > size - off) return false;
        std::memcpy(buf, data + off, n);
        return true;
      },
      size, &b);
  if (ea != eb) std::abort();
  if (eb == voxsim::WaveError::ok && (a.data_offset != b.data_offset ||
                                      a.data_size != b.data_size || a.coding.fmt != b.coding.fmt))
    std::abort();
  return 0;
}
