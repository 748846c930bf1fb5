// The compiled catalogue reader: any file in place of a catalogue, every
// message of it read and formatted as the message writer does.
// Input: the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_seeds.h"
#include "msgcat.h"
#include "msgfmt.h"
#include "msgread.h"

namespace {

void put32(fuzzseeds::Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A catalogue of (number, type, text), as the compiler writes one.
fuzzseeds::Bytes catalogue(const std::vector<std::tuple<uint32_t, char, std::string>>& msgs) {
  fuzzseeds::Bytes out(MSG_FILE_RECORDS, 0);
  put32(out, 0, MSG_FILE_MAGIC);
  for (const auto& [n, type, text] : msgs) {
    put32(out, 4 + 4 * n, static_cast<uint32_t>(out.size()));
    out.push_back(static_cast<uint8_t>(type == '#' ? '7' : type));
    out.push_back(type == '#' ? MSG_NUMBER_FLAG : '0');
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(catalogue({{2, '1', "One [%s]"}, {MSG_COMPLETE, '0', "complete"}}));
    add(catalogue({{MSG_DAY_FIRST, '0', "Sun"},
                   {MSG_MONTH_FIRST, '0', "Jan"},
                   {12, 'B', "%u of %ld"},
                   {13, '#', "message %d"},
                   {MSG_COMPLETE, '0', "complete"}}));
    fuzzseeds::Bytes cut = catalogue({{5, '2', "%s and %s"}, {MSG_COMPLETE, '0', "x"}});
    cut.resize(cut.size() - 3);
    add(cut);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("catalogue", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  // Every slot the file names a record for, and numbers outside the table.
  std::vector<int32_t> numbers = {-1, 0, static_cast<int32_t>(MSG_FILE_SLOTS), MSG_COMPLETE};
  for (uint32_t n = 0; n < MSG_FILE_SLOTS && 4 + 4 * n + 4 <= size; ++n) {
    const uint8_t* p = data + 4 + 4 * n;
    if ((p[0] | p[1] | p[2] | p[3]) != 0) numbers.push_back(static_cast<int32_t>(n));
  }
  for (int32_t n : numbers) {
    msgread::Record r;
    bool too_long = false;
    if (!msgread::get(fd, n, r, &too_long)) continue;
    if (r.text.size() > MSG_TEXT_MAX) __builtin_trap();
    std::vector<msgfmt::Kind> kinds;
    if (r.number_flag) {
      kinds = {msgfmt::Kind::I32};
    } else if (!msgfmt::kinds_of(r.type, kinds)) {
      continue;
    }
    std::vector<msgfmt::Insert> ins;
    for (msgfmt::Kind k : kinds) ins.push_back({k, "insert", 0xFFFFFFFFu});
    msgfmt::format(r.text, ins, MSG_FORMATTED_MAX);
  }
  return 0;
}
