// The collector's zip writer, read back by Python's zipfile: sizes around
// its read chunk, sub-directories, and what it leaves out.
#include "diagsfix.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

using namespace diagsfix;

std::string bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(i % 3 == 0 ? 'a' : (seed >> 16) & 0xff);
  }
  return s;
}

TEST(ZipWrite, EveryRegularFileComesBackWhole) {
  std::map<std::string, std::string> want;
  int seed = 1;
  for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 300000u}) {
    const std::string name = "root/f" + std::to_string(n);
    want["f" + std::to_string(n)] = bytes(n, static_cast<unsigned>(seed++));
    file(name, want["f" + std::to_string(n)]);
  }
  want["sub/deeper/x.log"] = "deep\n";
  file("root/sub/deeper/x.log", "deep\n");
  file("outside.txt", "not packed\n");
  fs::create_symlink(here() + "/outside.txt", "root/link.txt");
  file("root/OLD.ZIP", "replaced\n");

  const fs::path archive = fs::path(here()) / "root/OLD.ZIP";
  ASSERT_EQ(diags::write_zip(fs::path(here()) / "root", archive), 0);
  EXPECT_EQ(unzip(archive.string()), want) << "no link, no archive inside itself";
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ZipWrite, AnEmptyDirectoryGivesAnEmptyArchive) {
  fs::create_directories("empty");
  ASSERT_EQ(diags::write_zip("empty", "E.ZIP"), 0);
  EXPECT_TRUE(unzip("E.ZIP").empty());
  EXPECT_NE(diags::write_zip("missing", "M.ZIP"), 0);
}

}  // namespace
