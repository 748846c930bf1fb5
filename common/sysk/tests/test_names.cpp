// Kernel object names, their operating-system form, error mapping and
// handle-record checks (validation off).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "internal.h"
#include "sysk.h"

namespace {

TEST(KernelName, InstanceWrittenInDecimal) {
  char out[CS_OBJNAME_BUF];
  ASSERT_EQ(sysk::build_name("t", "X", CS_MAX_OBJNAME, 0, out, sizeof out), CS_RC_OK);
  EXPECT_STREQ(out, "CS/X0");
  ASSERT_EQ(sysk::build_name("t", "X", CS_MAX_OBJNAME, 999999, out, sizeof out), CS_RC_OK);
  EXPECT_STREQ(out, "CS/X999999");
  ASSERT_EQ(sysk::build_name("t", "VS_PATHBUF", CS_MAX_OBJNAME, 12, out, sizeof out), CS_RC_OK);
  EXPECT_STREQ(out, "CS/VS_PATHBUF12");
  // Without validation nothing is checked but what cannot be built.
  EXPECT_EQ(sysk::build_name("t", "a-b\\c", CS_MAX_OBJNAME, 1000000, out, sizeof out), CS_RC_OK);
  EXPECT_STREQ(out, "CS/a-b\\c1000000");
  EXPECT_EQ(sysk::build_name("t", nullptr, CS_MAX_OBJNAME, 0, out, sizeof out),
            CS_RC_INVALID_PARAMETER);
  const std::string n247(247, 'n');
  EXPECT_EQ(sysk::build_name("t", n247.c_str(), CS_MAX_OBJNAME, 0, out, sizeof out),
            CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(sysk::build_name("t", "abc", CS_MAX_OBJNAME, 0, out, 6), CS_RC_INVALID_PARAMETER);
  struct stat st {};
  EXPECT_NE(stat("csvalx.log", &st), 0);  // no validation, no log
}

TEST(KernelName, OperatingSystemNameStaysInTheNamespace) {
  const std::string prefix = "vs." + sysk::name_space() + ".";
  const std::string longest = "CS/" + std::string(246, '%') + "4294967295";
  const char* names[] = {"CS/X0",
                         "CS/../../etc/passwd0",
                         "CS/a/b0",
                         "CS/a\\b0",
                         "CS/\x01\x7f\xff"
                         "0",
                         "CS/..0",
                         "CS/ 0",
                         "CS/a%2Fb0",
                         longest.c_str()};
  std::set<std::string> seen;
  for (const char* n : names) {
    std::string os = sysk::os_name(n);
    EXPECT_EQ(os.compare(0, prefix.size(), prefix), 0) << os;
    EXPECT_LE(os.size(), 255u) << os;
    for (char c : os.substr(prefix.size())) {
      const bool ok =
          std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '%' || c == '#';
      EXPECT_TRUE(ok) << "character " << int(c) << " in " << os;
    }
    EXPECT_TRUE(seen.insert(os).second) << "two names meet in " << os;
  }
}

// The shared objects of this process's name space. The space is named by
// the process id, and a process of an earlier test that had the same id
// may have left objects in it.
std::set<std::string> objects_inside() {
  const std::string prefix = "vs." + sysk::name_space() + ".";
  std::set<std::string> inside;
  DIR* d = opendir("/dev/shm");
  if (d == nullptr) return inside;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) inside.insert(e->d_name);
  }
  closedir(d);
  return inside;
}

TEST(KernelName, HostileNamesCreateObjectsOnlyInsideTheNamespace) {
  const std::string longest(246, '/');
  const char* names[] = {"../../../tmp/vsescape", "a/b", "/", "..", "\\x", "\n", longest.c_str()};
  // One left by a process that had this process's id.
  const std::string leftover = "/vs." + sysk::name_space() + ".left";
  const int fd = shm_open(leftover.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::set<std::string> before = objects_inside();
  void* views[7] = {};
  int i = 0;
  for (const char* n : names) {
    EXPECT_EQ(cs_shmem_create(&views[i], n, 0, 64), CS_RC_OK) << n;
    ++i;
  }
  std::size_t created = 0;
  for (const std::string& o : objects_inside()) created += before.count(o) == 0 ? 1 : 0;
  EXPECT_EQ(created, 7u);
  shm_unlink(leftover.c_str());
  struct stat st {};
  EXPECT_NE(stat("/tmp/vsescape0", &st), 0);
  // Each is reachable again by its own name, and only by it.
  for (i = 0; i < 7; ++i) {
    void* again = nullptr;
    ASSERT_EQ(cs_shmem_attach(&again, names[i], 0), CS_RC_OK) << names[i];
    EXPECT_EQ(cs_shmem_detach(again), CS_RC_OK);
    EXPECT_EQ(cs_shmem_detach(views[i]), CS_RC_OK);
  }
}

TEST(ErrorMapping, SystemErrorsToReturnCodes) {
  struct Row {
    std::uint32_t win;
    CS_RC rc;
  } rows[] = {{0, 0x8000},    {6, 0x1000},    {87, 0x1000},          {123, 0x1000},
              {487, 0x1000},  {8, 0x1100},    {112, 0x1100},         {122, 0x1100},
              {1450, 0x1100}, {1455, 0x1100}, {80, 0x1200},          {288, 0x1300},
              {2, 0x1400},    {18, 0x1400},   {126, 0x1400},         {127, 0x1400},
              {5, 0x1F00},    {26, 0x1F00},   {32, 0x1F00},          {36, 0x1F00},
              {108, 0x1F00},  {3, 0x2300},    {1460, 0x8000 + 1460}, {109, 0x8000 + 109}};
  for (const Row& r : rows) EXPECT_EQ(sysk::map_nt_error(r.win), r.rc) << r.win;

  EXPECT_EQ(sysk::map_errno(ENOENT), CS_RC_NOT_FOUND);
  EXPECT_EQ(sysk::map_errno(ENOTDIR), CS_RC_PATH_NOT_FOUND);
  EXPECT_EQ(sysk::map_errno(EACCES), CS_RC_ACCESS_DENIED);
  EXPECT_EQ(sysk::map_errno(EEXIST), CS_RC_ALREADY_EXISTS);
  EXPECT_EQ(sysk::map_errno(ENOSPC), CS_RC_NO_MEMORY);
  EXPECT_EQ(sysk::map_errno(EINVAL), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(sysk::map_errno(EPIPE), 0x8000 + 109);  // broken pipe
  EXPECT_EQ(sysk::map_errno(ENOTCONN), 0x8000 + ENOTCONN);
}

TEST(HandleRecord, TagCheckNeverFaults) {
  const char pipe_rec[16] = {'C', 'S', 'P', 'I'};
  EXPECT_TRUE(sysk::check_tag(pipe_rec, "CSPI"));
  EXPECT_FALSE(sysk::check_tag(pipe_rec, "CSMD"));
  EXPECT_FALSE(sysk::check_tag(nullptr, "CSMD"));
  EXPECT_FALSE(sysk::check_tag(reinterpret_cast<void*>(16), "CSMD"));
  EXPECT_FALSE(sysk::check_tag(reinterpret_cast<void*>(~0ull - 2), "CSMD"));
  EXPECT_TRUE(sysk::readable(pipe_rec, sizeof pipe_rec));
  EXPECT_FALSE(sysk::writable(const_cast<char*>("literal"), 4));  // read-only page
  char buf[8] = "abc";
  EXPECT_TRUE(sysk::writable(buf, sizeof buf));
  EXPECT_STREQ(buf, "abc");
}

}  // namespace
