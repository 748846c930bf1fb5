// Files that other processes write and these read back: the system data
// file SYSDATA.SYS (a scrambled line file), the variable file VSGBL.CFG and
// a wrap log whose data area holds anything. Every value read must end
// inside its output; a wrap log's messages stay within the caller's buffer.
// Input: kind (1 byte; 0 system data, 1 variables, 2 wrap log), then for
// the files a key length (1 byte), the key and the file's bytes; for the
// wrap log the message count (1 byte), where the bytes go (2 bytes), the
// number of messages put after them (1 byte) and the bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "gparm.h"
#include "scramble.h"
#include "wraplog.h"

namespace {

using fuzzseeds::Bytes;

constexpr char kLog[] = "FUZZ.WRP";
constexpr uint32_t kLogSize = WRAP_SHORT_MIN;

void write_file(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) std::abort();
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

Bytes read_file(const char* path) {
  Bytes out;
  if (FILE* f = std::fopen(path, "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return out;
}

// A seed of a file kind: kind, key, then the file as its writer makes it.
Bytes file_seed(uint8_t kind, const std::string& key, const Bytes& file) {
  Bytes b{kind, static_cast<uint8_t>(key.size())};
  b.insert(b.end(), key.begin(), key.end());
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

Bytes sysdata(const char* const* lines, size_t n) {
  FILE* f = slf_open("seed.sys", "w");
  for (size_t i = 0; i < n; ++i) slf_putline(f, lines[i]);
  slf_close(f);
  Bytes b = read_file("seed.sys");
  std::remove("seed.sys");
  return b;
}

void check_text(const char* out, size_t room) {
  if (strnlen(out, room) == room) __builtin_trap();
}

void system_data(const std::string& key, const uint8_t* file, size_t size) {
  write_file(SYSDATA_FILE, file, size);
  char out[SYSDATA_OUT_SIZE + 1];
  std::memset(out, 'x', sizeof out);
  out[SYSDATA_OUT_SIZE] = '\0';
  GetSysData(key.c_str(), out);
  check_text(out, SYSDATA_OUT_SIZE);
}

void variables(const std::string& key, const uint8_t* file, size_t size, uint8_t room) {
  write_file(GPARM_GLOBAL_FILE, file, size);
  std::string out(static_cast<size_t>(room) + 1, 'x');
  getgparm(GPARM_GLOBAL_FILE, key.c_str(), out.data(), room);
  check_text(out.data(), out.size());
}

// The log opened once; each input rewrites part of its data area.
void wrap_log(const uint8_t* data, size_t size) {
  static int32_t handle = [] {
    std::remove(kLog);
    int32_t h = 0;
    if (OpnWrapSess(&h, WRAP_TYPE_SHORT, kLogSize, kLog) != WRAP_RC_OK) std::abort();
    return h;
  }();
  if (size < 4) return;
  const int32_t count = 1 + data[0] % WRAP_TOP_MAX_COUNT;
  const uint32_t at = (data[1] | data[2] << 8) % kLogSize;
  const int puts = data[3] % 4;
  data += 4;
  size -= 4;
  const size_t n = std::min<size_t>(size, kLogSize - at);
  const int fd = ::open(kLog, O_WRONLY);
  if (fd < 0 || ::pwrite(fd, data, n, at) != static_cast<ssize_t>(n)) std::abort();
  ::close(fd);
  for (int i = 0; i < puts; ++i) PutWrapSess(handle, "put after the damage");
  std::string buffer(static_cast<size_t>(count) * WRAP_SHORT_MSG_MAX, '\0');
  int32_t length = -1, number = -1;
  if (GetWrapSessTop(handle, count, buffer.data(), &length, &number) != WRAP_RC_OK) return;
  if (length < 0 || static_cast<size_t>(length) > buffer.size() || number < 0 || number > count)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const char* const sys[] = {".* system data", "ProdName[Voice Server]", "CurrentVersion[3.0]",
                               "BuildLevel[42]", "BuildText[]"};
    add(file_seed(0, "CurrentVersion", sysdata(sys, 5)));
    add(file_seed(0, "buildtext", sysdata(sys + 3, 2)));
    const std::string gbl =
        "* global settings\nVS_DRIVE \"/opt/vs\"\nNODE_NAME  \"VSNODE\"\r\nEMPTY\nLONG \"" +
        std::string(100, 'v') + "\"\n";
    add(file_seed(1, "node_name", fuzzseeds::bytes(gbl)));
    add(file_seed(1, "LONG", fuzzseeds::bytes(gbl)));
    Bytes wrap{7, 0, 0, 3};
    const std::string msgs = "first message\nsecond message\n";
    wrap.insert(wrap.end(), msgs.begin(), msgs.end());
    add(Bytes{2, 63, 0, 0, 0});
    add([&] {
      Bytes b{2};
      b.insert(b.end(), wrap.begin(), wrap.end());
      return b;
    }());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t kind = data[0] % 3;
  if (kind == 2) {
    wrap_log(data + 1, size - 1);
    return 0;
  }
  const size_t key_len = std::min<size_t>(data[1], size - 2);
  const std::string key(reinterpret_cast<const char*>(data + 2), key_len);
  const uint8_t* file = data + 2 + key_len;
  const size_t file_size = size - 2 - key_len;
  if (kind == 0)
    system_data(key, file, file_size);
  else
    variables(key, file, file_size, data[1]);
  return 0;
}
