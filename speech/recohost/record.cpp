// The utterance recording: the free space of the installation's file
// system and the recording file "SRVOICE/cccnnnnn.PCM" (channel, running
// number), owner-only since it holds a caller's speech.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "recohost.h"
#include "vsbase/oscall.h"

namespace rh {
namespace {

constexpr std::uint64_t kMinFreeBytes = 50000000;
constexpr std::int32_t kLastNumber = 99999;
constexpr const char* kRecordDir = "SRVOICE";

}  // namespace

int disk_enoughfree(Proc& p) {
  struct statvfs st {};
  if (vsbase::os::statvfs(".", &st) != 0) {
    p.trace.line(3, kSigned, "statvfs failed", errno);
    return 999;
  }
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return free < kMinFreeBytes ? 1 : 0;
}

int disk_initrecorecord(Proc& p) {
  Footprint fp(p, 470, "disk_initrecorecord");
  if (disk_enoughfree(p) != 0) {
    if (p.record.diskwarn == 0)
      logusererror(p, 5390, "disk space too small for recording", "");
    else
      p.trace.line(3, kNone, "disk space too small for recording");
    p.record.diskwarn = 1;
    return 0;
  }
  p.record.diskwarn = 0;
  struct stat st {};
  if (vsbase::os::stat(kRecordDir, &st) != 0 && vsbase::os::mkdir(kRecordDir, 0700) != 0) return 0;
  if (vsbase::os::stat(kRecordDir, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  for (std::int32_t n = p.record.last == kLastNumber ? 0 : p.record.last + 1; n != p.record.last;
       n = n == kLastNumber ? 0 : n + 1) {
    const std::string name = format("%03d%05d.PCM", p.index, n);
    const int fd = vsbase::os::open((std::string(kRecordDir) + "/" + name).c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    p.record.file.reset(fd);
    p.recordfile = utf8_to_u16(name);
    p.record.last = n;
    return 1;
  }
  return 0;
}

void disk_closerecord(Proc& p) {
  p.record.file.reset();
  p.recordfile.clear();
}

}  // namespace rh
