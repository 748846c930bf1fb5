// The collector's own zip writer: the regular files under a directory,
// deflated (zlib), names relative to it, into an archive its owner alone
// may read. Each entry's header is written first and completed once its
// data is in (sizes and CRC patched in place).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "run.h"
#include "vsbase/fd.h"

namespace diags {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kVersion = 20;
constexpr std::size_t kChunk = 1 << 16;

struct Entry {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

class Bytes {
 public:
  Bytes& u16(std::uint32_t v) {
    b_.push_back(static_cast<char>(v & 0xff));
    b_.push_back(static_cast<char>((v >> 8) & 0xff));
    return *this;
  }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  Bytes& text(const std::string& s) {
    b_ += s;
    return *this;
  }
  const std::string& str() const { return b_; }

 private:
  std::string b_;
};

void dos_time(std::time_t t, Entry& e) {
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    e.date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  e.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  e.date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The header fields from the version to the name's length.
Bytes& common(Bytes& b, const Entry& e) {
  return b.u16(0)
      .u16(Z_DEFLATED)
      .u16(e.time)
      .u16(e.date)
      .u32(e.crc)
      .u32(e.packed)
      .u32(e.size)
      .u16(static_cast<std::uint32_t>(e.name.size()));
}

class ZipOut {
 public:
  explicit ZipOut(int fd) : fd_(fd) {}
  int add(const fs::path& file, Entry e);
  int finish();

 private:
  int deflate_file(int in, Entry& e);
  int put(const std::string& s) {
    if (pos_ + s.size() > 0xFFFFFFFFu) return EFBIG;
    if (!vsbase::write_full(fd_, s.data(), s.size())) return errno;
    pos_ += s.size();
    return 0;
  }

  int fd_;
  std::uint64_t pos_ = 0;
  std::vector<Entry> entries_;
};

int ZipOut::deflate_file(int in, Entry& e) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return ENOMEM;
  }
  std::vector<unsigned char> src(kChunk);
  std::vector<unsigned char> dst(kChunk);
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  uLong crc = crc32(0, nullptr, 0);
  int rc = 0;
  for (int flush = Z_NO_FLUSH; rc == 0 && flush != Z_FINISH;) {
    const ssize_t n = vsbase::read_full(in, src.data(), src.size());
    if (n < 0) {
      rc = errno;
      break;
    }
    size += static_cast<std::uint64_t>(n);
    crc = crc32(crc, src.data(), static_cast<uInt>(n));
    flush = static_cast<std::size_t>(n) < src.size() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = src.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = dst.data();
      z.avail_out = static_cast<uInt>(dst.size());
      deflate(&z, flush);
      const std::size_t out = dst.size() - z.avail_out;
      packed += out;
      rc = put(std::string(reinterpret_cast<char*>(dst.data()), out));
    } while (rc == 0 && z.avail_out == 0);
  }
  deflateEnd(&z);
  if (rc == 0 && (size > 0xFFFFFFFFu || packed > 0xFFFFFFFFu)) rc = EFBIG;
  e.crc = static_cast<std::uint32_t>(crc);
  e.size = static_cast<std::uint32_t>(size);
  e.packed = static_cast<std::uint32_t>(packed);
  return rc;
}

int ZipOut::add(const fs::path& file, Entry e) {
  vsbase::UniqueFd in(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (fstat(in.get(), &st) != 0) return errno;
  dos_time(st.st_mtime, e);
  e.offset = static_cast<std::uint32_t>(pos_);
  Bytes head;
  common(head.u32(kLocalSig).u16(kVersion), e).u16(0).text(e.name);
  if (const int rc = put(head.str()); rc != 0) return rc;
  if (const int rc = deflate_file(in.get(), e); rc != 0) return rc;
  Bytes sizes;
  sizes.u32(e.crc).u32(e.packed).u32(e.size);
  if (!vsbase::pwrite_full(fd_, sizes.str().data(), sizes.str().size(), e.offset + 14)) {
    return errno;
  }
  entries_.push_back(std::move(e));
  return 0;
}

int ZipOut::finish() {
  const auto start = static_cast<std::uint32_t>(pos_);
  Bytes dir;
  for (const Entry& e : entries_) {
    common(dir.u32(kCentralSig).u16(kVersion).u16(kVersion), e)
        .u16(0)
        .u16(0)
        .u16(0)
        .u16(0)
        .u32(0)
        .u32(e.offset)
        .text(e.name);
  }
  if (entries_.size() > 0xFFFF) return EFBIG;
  const auto count = static_cast<std::uint32_t>(entries_.size());
  if (const int rc = put(dir.str()); rc != 0) return rc;
  Bytes end;
  end.u32(kEndSig).u16(0).u16(0).u16(count).u16(count);
  end.u32(static_cast<std::uint32_t>(pos_ - start)).u32(start).u16(0);
  return put(end.str());
}

}  // namespace

int write_zip(const fs::path& root, const fs::path& archive) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path() != archive) {
      names.push_back(it->path().lexically_relative(root).generic_string());
    }
  }
  if (ec) return ec.value();
  std::sort(names.begin(), names.end());
  vsbase::UniqueFd fd(
      open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  if (fchmod(fd.get(), 0600) != 0) return errno;
  ZipOut zip(fd.get());
  for (const std::string& name : names) {
    Entry e;
    e.name = name;
    if (const int rc = zip.add(root / name, std::move(e)); rc != 0) return rc;
  }
  if (const int rc = zip.finish(); rc != 0) return rc;
  return fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace diags
