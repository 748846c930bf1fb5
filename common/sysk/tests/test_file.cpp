// Files: copy, search, attributes, free space, path search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sysk.h"
#include "testenv.h"
#include "vsbase/oscall.h"

namespace {

namespace fs = std::filesystem;

using vstest::read_file;

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// ---- copy ----

TEST(FileCopy, OverwriteModes) {
  put("src.txt", "new contents");
  put("dst.txt", "old");
  EXPECT_EQ(cs_file_copy("src.txt", "dst.txt", 0), CS_RC_ALREADY_EXISTS);
  EXPECT_EQ(read_file("dst.txt"), "old");
  EXPECT_EQ(cs_file_copy("src.txt", "dst.txt", 1), CS_RC_OK);
  EXPECT_EQ(read_file("dst.txt"), "new contents");
  EXPECT_EQ(cs_file_copy("src.txt", "fresh.txt", 0), CS_RC_OK);
  EXPECT_EQ(read_file("fresh.txt"), "new contents");
  // Any other mode: invalid, nothing copied, no log line.
  EXPECT_EQ(cs_file_copy("src.txt", "other.txt", 2), CS_RC_INVALID_PARAMETER);
  EXPECT_FALSE(fs::exists("other.txt"));
  EXPECT_FALSE(fs::exists("csvalx.log"));
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".cscopy"), std::string::npos);
}

TEST(FileCopy, KeepsContentModeAndTimeAcrossDirectories) {
  fs::create_directories("a/b");
  fs::create_directories("c");
  std::string data(300000, 'z');
  data[12345] = '\n';
  put("a/b/big.bin", data);
  chmod("a/b/big.bin", 0640);
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, "a/b/big.bin", times, 0);
  ASSERT_EQ(cs_file_copy("a\\b\\big.bin", "C:c\\big.bin", 0), CS_RC_OK);
  EXPECT_EQ(read_file("c/big.bin"), data);
  struct stat st {};
  ASSERT_EQ(stat("c/big.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST(FileCopy, Failures) {
  put("src.txt", "x");
  fs::create_directories("adir");
  struct Case {
    const char* src;
    const char* dst;
    uint32_t mode;
    CS_RC rc;
  } cases[] = {
      {"missing.txt", "out.txt", 1, CS_RC_NOT_FOUND},
      {"nodir/missing.txt", "out.txt", 1, CS_RC_NOT_FOUND},
      {"src.txt", "nodir/out.txt", 1, CS_RC_NOT_FOUND},
      {"src.txt", "adir", 1, CS_RC_ACCESS_DENIED},
      {"adir", "out.txt", 1, CS_RC_ACCESS_DENIED},
      {nullptr, "out.txt", 1, CS_RC_INVALID_PARAMETER},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cs_file_copy(c.src, c.dst, c.mode), c.rc)
        << (c.src ? c.src : "(null)") << " -> " << c.dst;
  EXPECT_FALSE(fs::exists("out.txt"));
}

// Names of the copy's temporary files left in the current directory.
std::vector<std::string> temporaries() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind(".cscopy.", 0) == 0) out.push_back(e.path());
  return out;
}

// A system call of the copy fails: the target stays as it was and no
// temporary file is left; renameat2 missing falls back to link.
TEST(FileCopy, SystemCallFailuresLeaveNothingBehind) {
  put("src.txt", "new");
  struct Case {
    const char* call;
    int err;
    uint32_t mode;
    CS_RC rc;
  } cases[] = {
      {"open", EACCES, 1, CS_RC_ACCESS_DENIED},       // opening the source
      {"fsync", EACCES, 1, CS_RC_ACCESS_DENIED},      // flushing the copy
      {"rename", EACCES, 1, CS_RC_ACCESS_DENIED},     // replacing the target
      {"renameat2", EACCES, 0, CS_RC_ACCESS_DENIED},  // placing beside no target
      {"renameat2", ENOSYS, 0, CS_RC_OK},             // no renameat2: placed by link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " mode " + std::to_string(c.mode));
    fs::remove("dst.txt");
    if (c.mode == 1) put("dst.txt", "old");
    ASSERT_EQ(vs_syscall_fail(c.call, c.err, 0, 1), 0);
    const CS_RC rc = cs_file_copy("src.txt", "dst.txt", c.mode);
    const int failed = vs_syscall_failed(c.call);
    vs_syscall_restore();
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(read_file("dst.txt"), c.rc == CS_RC_OK ? "new" : c.mode == 1 ? "old" : "");
    EXPECT_EQ(fs::exists("dst.txt"), c.rc == CS_RC_OK || c.mode == 1);
    EXPECT_EQ(temporaries(), std::vector<std::string>());
  }
}

TEST(FileCopy, ReadOnlyOrHiddenTargetIsNotReplaced) {
  put("src.txt", "new");
  put("ro.txt", "keep");
  ASSERT_EQ(cs_file_setattr("ro.txt", CS_ATTR_READONLY, 1), CS_RC_OK);
  EXPECT_EQ(cs_file_copy("src.txt", "ro.txt", 1), CS_RC_ACCESS_DENIED);
  EXPECT_EQ(read_file("ro.txt"), "keep");
  ASSERT_EQ(cs_file_setattr("ro.txt", CS_ATTR_READONLY, 0), CS_RC_OK);
  EXPECT_EQ(cs_file_copy("src.txt", "ro.txt", 1), CS_RC_OK);
  EXPECT_EQ(read_file("ro.txt"), "new");

  put("hid.txt", "keep");
  if (cs_file_setattr("hid.txt", CS_ATTR_HIDDEN, 1) != CS_RC_OK)
    GTEST_SKIP() << "no user attributes here";
  EXPECT_EQ(cs_file_copy("src.txt", "hid.txt", 1), CS_RC_ACCESS_DENIED);
  ASSERT_EQ(cs_file_setattr("hid.txt", CS_ATTR_HIDDEN, 0), CS_RC_OK);
  EXPECT_EQ(cs_file_copy("src.txt", "hid.txt", 1), CS_RC_OK);
}

// ---- search ----

std::vector<std::string> find_all(const char* pattern, CS_RC* first_rc = nullptr) {
  std::vector<std::string> out;
  CS_FINDHANDLE h = 0;
  char name[CS_MAX_FILENAME];
  CS_RC rc = cs_file_findfirst(pattern, &h, name, sizeof name);
  if (first_rc != nullptr) *first_rc = rc;
  if (rc != CS_RC_OK) return out;
  out.emplace_back(name);
  while ((rc = cs_file_findnext(h, name, sizeof name)) == CS_RC_OK) out.emplace_back(name);
  EXPECT_EQ(rc, CS_RC_NO_MORE_FILES);
  EXPECT_EQ(cs_file_findclose(h), CS_RC_OK);
  return out;
}

TEST(FileFind, PatternsInSortedOrder) {
  fs::create_directories("data/sub");
  for (const char* f :
       {"PARM0003.DTA", "parm0001.dta", "PARM0002.DTA", "PARM.TXT", "readme", "x.dta.bak"})
    put(std::string("data/") + f, "x");
  using V = std::vector<std::string>;
  EXPECT_EQ(find_all("data/PARM*.DTA"), (V{"parm0001.dta", "PARM0002.DTA", "PARM0003.DTA"}));
  EXPECT_EQ(find_all("data\\parm000?.dta"), (V{"parm0001.dta", "PARM0002.DTA", "PARM0003.DTA"}));
  EXPECT_EQ(find_all("data/*.TXT"), (V{"PARM.TXT"}));
  EXPECT_EQ(find_all("data/readme"), (V{"readme"}));
  EXPECT_EQ(find_all("data/readme.*"), (V{"readme"}));
  EXPECT_EQ(find_all("data/sub"), (V{"sub"}));
  auto all = find_all("data/*");
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
            (std::set<std::string>{".", "..", "PARM.TXT", "parm0001.dta", "PARM0002.DTA",
                                   "PARM0003.DTA", "readme", "sub", "x.dta.bak"}));
}

TEST(FileFind, NothingMissingAndBadHandles) {
  fs::create_directories("empty");
  CS_RC rc = 0;
  EXPECT_TRUE(find_all("empty/*.dta", &rc).empty());
  EXPECT_EQ(rc, CS_RC_NO_MORE_FILES);
  EXPECT_TRUE(find_all("nodir/*.dta", &rc).empty());
  EXPECT_EQ(rc, CS_RC_PATH_NOT_FOUND);
  EXPECT_TRUE(find_all("no*dir/x", &rc).empty());
  EXPECT_EQ(rc, CS_RC_INVALID_PARAMETER);

  char name[CS_MAX_FILENAME];
  EXPECT_EQ(cs_file_findnext(0, name, sizeof name), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_file_findnext(12345678, name, sizeof name), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_file_findclose(0), CS_RC_INVALID_HANDLE);
  put("one.txt", "x");
  CS_FINDHANDLE h = 0;
  ASSERT_EQ(cs_file_findfirst("one.txt", &h, name, sizeof name), CS_RC_OK);
  EXPECT_EQ(cs_file_findnext(h, name, sizeof name), CS_RC_NO_MORE_FILES);
  EXPECT_EQ(cs_file_findnext(h, name, sizeof name), CS_RC_NO_MORE_FILES);
  EXPECT_EQ(cs_file_findclose(h), CS_RC_OK);
  EXPECT_EQ(cs_file_findclose(h), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_file_findnext(h, name, sizeof name), CS_RC_INVALID_HANDLE);
}

TEST(FileFind, NameIsCutToTheBuffer) {
  put("a_rather_long_name.txt", "x");
  CS_FINDHANDLE h = 0;
  char name[8];
  ASSERT_EQ(cs_file_findfirst("a_rather*", &h, name, sizeof name), CS_RC_OK);
  EXPECT_STREQ(name, "a_rathe");
  cs_file_findclose(h);
}

// ---- attributes ----

TEST(FileAttr, ReadOnlyKeepsTheOtherFlags) {
  put("f.txt", "x");
  uint32_t flag = 9;
  ASSERT_EQ(cs_file_queryattr("f.txt", CS_ATTR_READONLY, &flag), CS_RC_OK);
  EXPECT_EQ(flag, 0u);
  const bool xattrs = cs_file_setattr("f.txt", CS_ATTR_HIDDEN, 1) == CS_RC_OK;
  ASSERT_EQ(cs_file_setattr("f.txt", CS_ATTR_READONLY, 1), CS_RC_OK);
  ASSERT_EQ(cs_file_queryattr("f.txt", CS_ATTR_READONLY, &flag), CS_RC_OK);
  EXPECT_EQ(flag, 1u);
  struct stat st {};
  stat("f.txt", &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  if (xattrs) {
    ASSERT_EQ(cs_file_queryattr("f.txt", CS_ATTR_HIDDEN, &flag), CS_RC_OK);
    EXPECT_EQ(flag, 1u);
    ASSERT_EQ(cs_file_setattr("f.txt", CS_ATTR_SYSTEM, 1), CS_RC_OK);
    ASSERT_EQ(cs_file_setattr("f.txt", CS_ATTR_HIDDEN, 7), CS_RC_OK);  // not 1: clears
    ASSERT_EQ(cs_file_queryattr("f.txt", CS_ATTR_HIDDEN, &flag), CS_RC_OK);
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(cs_file_queryattr("f.txt", CS_ATTR_SYSTEM, &flag), CS_RC_OK);
    EXPECT_EQ(flag, 1u);
  }
  ASSERT_EQ(cs_file_setattr("f.txt", CS_ATTR_READONLY, 0), CS_RC_OK);
  ASSERT_EQ(cs_file_queryattr("f.txt", CS_ATTR_READONLY, &flag), CS_RC_OK);
  EXPECT_EQ(flag, 0u);
  // Clearing what is not set is no failure.
  EXPECT_EQ(cs_file_setattr("f.txt", CS_ATTR_HIDDEN, 0), CS_RC_OK);
  EXPECT_EQ(cs_file_setattr("f.txt", CS_ATTR_HIDDEN, 0), CS_RC_OK);
}

TEST(FileAttr, DirectoryAndBadQueries) {
  fs::create_directories("d");
  put("f.txt", "x");
  uint32_t flag = 9;
  ASSERT_EQ(cs_file_queryattr("d", CS_ATTR_DIRECTORY, &flag), CS_RC_OK);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(cs_file_queryattr("f.txt", CS_ATTR_DIRECTORY, &flag), CS_RC_OK);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(cs_file_queryattr("f.txt", 5, &flag), CS_RC_SYSTEM);
  EXPECT_EQ(cs_file_queryattr("f.txt", 0, &flag), CS_RC_SYSTEM);
  EXPECT_EQ(cs_file_queryattr("missing.txt", CS_ATTR_HIDDEN, &flag), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_file_queryattr("nodir/missing.txt", CS_ATTR_HIDDEN, &flag), CS_RC_PATH_NOT_FOUND);
  EXPECT_EQ(cs_file_setattr("f.txt", CS_ATTR_DIRECTORY, 1), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_file_setattr("missing.txt", CS_ATTR_READONLY, 1), CS_RC_NOT_FOUND);
  EXPECT_FALSE(fs::exists("csvalx.log"));
}

// ---- free space, path search, the rest ----

TEST(FileSpace, EveryDriveIsTheCurrentFileSystem) {
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(".", &vfs), 0);
  const double expect = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  for (uint32_t drive : {0u, 3u, 26u}) {
    double free = -1;
    ASSERT_EQ(cs_file_getfreediskspace(drive, &free), CS_RC_OK);
    EXPECT_GT(free, 0);
    // Other tests write meanwhile: within 1 GiB.
    EXPECT_LT(std::fabs(free - expect), 1024.0 * 1024 * 1024) << drive;
  }
  double free = 0;
  EXPECT_EQ(cs_file_getfreediskspace(27, &free), CS_RC_DRIVE_NOT_FOUND);
  EXPECT_EQ(cs_file_getfreediskspace(0, nullptr), CS_RC_INVALID_PARAMETER);
}

TEST(FileSearchPath, ListAndDefaultOrder) {
  fs::create_directories("p1");
  fs::create_directories("p2");
  put("p2/target.cfg", "x");
  char buf[CS_MAX_FILENAME];
  ASSERT_EQ(cs_file_searchpath("p1;p2", "target.cfg", buf, sizeof buf), CS_RC_OK);
  EXPECT_EQ(std::string(buf), (fs::current_path() / "p2/target.cfg").string());
  EXPECT_EQ(cs_file_searchpath("p1", "target.cfg", buf, sizeof buf), CS_RC_NO_MORE_FILES);
  // Default order: the program's directory first.
  ASSERT_EQ(cs_file_searchpath(nullptr, "proc_child", buf, sizeof buf), CS_RC_OK);
  EXPECT_EQ(std::string(buf), vstest::bin("proc_child"));
  put("here.txt", "x");
  ASSERT_EQ(cs_file_searchpath(nullptr, "here.txt", buf, sizeof buf), CS_RC_OK);
  EXPECT_EQ(std::string(buf), (fs::current_path() / "here.txt").string());
  char small[4];
  EXPECT_EQ(cs_file_searchpath(nullptr, "here.txt", small, sizeof small), CS_RC_NO_MEMORY);
  EXPECT_EQ(cs_file_setmaxfh(1024), CS_RC_OK);
}

}  // namespace
